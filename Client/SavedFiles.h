// Saved messages on disk: names that are no regular file are refused before
// the service is asked, a saved message is read back, and a new one replaces
// an existing file only once it is complete.
#pragma once

#include <string>
#include <vector>

#include "Client/Failure.h"
#include "Shared/WinApi.h"

// A failure here is EXIT_BAD_ARGUMENT for a name or file that is no file for
// the option (a folder, a device, a pipe, a list that is no list), and
// EXIT_FAILED when the file cannot be opened, read or written.

// For a file option (option names which), before anything is opened: device
// paths (\\.\ and \\?\ other than \\?\X:\ and \\?\UNC\), pipes (\\*\pipe\...),
// reserved device names and folders are refused. A file that does not exist
// yet is fine, and so is a missing folder, which opening or saving reports.
Failure CheckFileName(const std::wstring& path, const char* option);

// True when both names are one file. Two files that exist are one when the
// volume and the file index agree; otherwise their folders are compared by
// identity (so an alias, a long-path form or a drive substituted for a
// folder is the same folder) and their names as the file system compares
// them (case folded beyond ASCII). Opens them for their identity only.
bool SameFile(const std::wstring& first, const std::wstring& second);

// Reads at most limit bytes from the start of a regular file (option names
// it when it is none), sharing it with readers and writers.
Failure ReadFileStart(const std::wstring& path, const char* option, std::size_t limit,
                      std::vector<unsigned char>& bytes);

// For --file, once CheckFileName has passed it: at most one byte more than a
// report.
Failure ReadSavedMessage(const std::wstring& path, std::vector<unsigned char>& bytes);

// An output made ready before any machine is asked: a new temporary file
// beside the target, with a name nobody can guess, kept open until the
// output is known. It owns the temporary file: going out of scope without
// CommitFile removes it, and the target is as it was.
struct PreparedFile {
    PreparedFile() = default;
    ~PreparedFile();
    PreparedFile(const PreparedFile&) = delete;
    PreparedFile& operator=(const PreparedFile&) = delete;

    std::wstring path;  // the target; empty: nothing prepared
    std::wstring temporary;
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::string what;  // "cannot write the output to \"...\"", for its failures
};

// Creates the temporary file for path (option names it in a refusal). A
// folder that is missing or cannot be written is EXIT_BAD_ARGUMENT naming
// the folder, so that nobody is asked for a report that could not be kept.
Failure PrepareFile(const std::wstring& path, const char* option, const std::string& what,
                    PreparedFile& file);

// Writes size bytes to the prepared file, flushes it and renames it over the
// target (waiting a few seconds for a reader that holds the target). On
// failure the target is as it was and the temporary file is gone.
Failure CommitFile(PreparedFile& file, const void* data, std::size_t size);

// Closes and removes the temporary file, leaving the target alone; safe to
// call twice.
void AbandonFile(PreparedFile& file);
