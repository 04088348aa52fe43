// One model of a drive for every output: a row for each present drive of a
// machine that answered, with its type in words for people and as a label
// for machines. The renderers take these rows, never the wire record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Client/MachineResult.h"

struct DriveRow {
    char letter;               // 'A' to 'Z'
    std::uint32_t driveType;   // the value of GetDriveTypeW
    const char* typeWord;      // for people: "fixed", "network", "CD-ROM" ...
    const char* typeLabel;     // for machines: "fixed", "remote", "cdrom" ...
    std::string label;         // UTF-8, as the machine sent it
    std::string fileSystem;    // UTF-8, as the machine sent it
    std::uint64_t totalBytes;  // 0 for a drive without a medium
    std::uint64_t freeBytes;
};

// The drive type in words: removable, fixed, network, CD-ROM, RAM disk, no root, unknown.
const char* DriveTypeName(std::uint32_t driveType);

// The drive type as windows_exporter's logical_disk collector and Zabbix name
// it: unknown, norootdir, removable, fixed, remote, cdrom, ramdisk.
const char* DriveTypeLabel(std::uint32_t driveType);

// One pass over the machine's drive mask: a row for each present drive, in
// letter order; none for a machine that failed.
std::vector<DriveRow> DriveRows(const MachineResult& result);
