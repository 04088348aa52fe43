/*
 * Decides whether received bytes form a well-formed drive report and names the first rule they
 * break. CheckReport copies them into a local record and goes through the drives in letter order,
 * with helpers for zero bytes and text fields. The caller's report is written only when everything
 * has passed.
 */
#include "Client/ReportCheck.h"

#include <cstring>

namespace {

bool AllZero(const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

// A text field holds a terminator, and nothing but zeros after it.
bool TextFieldIsClean(const char16_t* field, std::size_t units)
{
    std::size_t length = 0;
    while (length < units && field[length] != u'\0') {
        ++length;
    }
    // Without a terminator length reaches units and the field is refused. For 4 units holding A,
    // B, 0, 0, length is 2 and the last 4 bytes must be zero.
    return length < units && AllZero(field + length, (units - length) * sizeof(char16_t));
}

std::string Drive(std::size_t n)
{
    return std::string(1, DriveLetter(n)) + ":";
}

}  // namespace

bool CheckReport(const unsigned char* bytes, std::size_t size, DriveReport& report,
                 std::string& problem)
{
    if (size != DRIVE_REPORT_SIZE) {
        problem = "the message is " + std::to_string(size) + " bytes, not " +
                  std::to_string(DRIVE_REPORT_SIZE);
        return false;
    }
    DriveReport candidate;
    // The size test has to come first: this copies sizeof candidate bytes whatever size says.
    std::memcpy(&candidate, bytes, sizeof candidate);

    if (candidate.reserved != 0) {
        problem = "the reserved bytes 4 to 7 are not zero";
        return false;
    }
    for (std::size_t n = 0; n < DRIVE_LETTER_COUNT; ++n) {
        const DriveEntry& entry = candidate.drives[n];
        if (!DrivePresent(candidate.driveMask, n)) {
            // RebuildReport puts zeros in absent entries, so it can restore the message exactly
            // only because stray bytes are refused here.
            if (!AllZero(&entry, sizeof entry)) {
                problem = "the entry of absent drive " + Drive(n) + " is not all zero";
                return false;
            }
            continue;
        }
        if (entry.reserved != 0) {
            problem = "the reserved bytes of drive " + Drive(n) + " are not zero";
            return false;
        }
        if (!TextFieldIsClean(entry.volumeName, VOLUME_NAME_UNITS)) {
            problem = "the label of drive " + Drive(n) + " is not a terminated text";
            return false;
        }
        if (!TextFieldIsClean(entry.fileSystemName, FILE_SYSTEM_NAME_UNITS)) {
            problem = "the file system of drive " + Drive(n) + " is not a terminated text";
            return false;
        }
    }
    report = candidate;
    return true;
}
