// Text for people on a standard handle, the one way both programs write it:
// a console gets UTF-16 through WriteConsoleW, so every character shows as
// itself whatever the console's code page; a file or a pipe gets UTF-8, a
// lone surrogate as U+FFFD. Line breaks are written as given. A short write
// is continued. Calls is a call table with GetStdHandle, GetConsoleMode,
// WriteConsoleW and WriteFile, so that tests see what is written. Nothing
// here allocates: the service stays free of the C++ library's strings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Shared/Utf16Text.h"
#include "Shared/WinApi.h"

// Largest piece handed to one write call.
constexpr std::size_t STANDARD_WRITE_PIECE = 16384;

// Hands count units to write until all are taken; false at the first call
// that is refused or takes nothing.
template <typename Unit, typename Write>
bool WriteAllUnits(const Unit* units, std::size_t count, Write write)
{
    std::size_t done = 0;
    while (done < count) {
        const std::size_t rest = count - done;
        DWORD written = 0;
        if (!write(units + done,
                   static_cast<DWORD>(rest < STANDARD_WRITE_PIECE ? rest : STANDARD_WRITE_PIECE),
                   &written) ||
            written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

// Whether handle is a console, asked of the platform once per handle (and
// per GetConsoleMode in the table, so that a test's double is asked anew):
// the question is a round trip to the console's server, and a run that
// reports a hundred thousand failing machines writes as many lines.
template <typename Calls>
bool IsConsoleHandle(const Calls& calls, DWORD which, HANDLE handle)
{
    struct Known {
        HANDLE handle;
        decltype(calls.GetConsoleMode) ask;
        bool console;
    };
    static Known known[2] = {};  // standard output, standard error
    static SRWLOCK lock = SRWLOCK_INIT;
    Known& entry = known[which == STD_ERROR_HANDLE ? 1 : 0];
    AcquireSRWLockExclusive(&lock);
    const bool asked = entry.handle == handle && entry.ask == calls.GetConsoleMode;
    bool console = entry.console;
    ReleaseSRWLockExclusive(&lock);
    if (!asked) {
        DWORD mode = 0;
        console = calls.GetConsoleMode(handle, &mode) != FALSE;
        AcquireSRWLockExclusive(&lock);
        entry = Known{handle, calls.GetConsoleMode, console};
        ReleaseSRWLockExclusive(&lock);
    }
    return console;
}

// Writes length units of text to the standard handle which (for example
// STD_OUTPUT_HANDLE); false when it could not be written whole.
template <typename Calls>
bool WriteStandardText(const Calls& calls, DWORD which, const wchar_t* text, std::size_t length)
{
    HANDLE handle = calls.GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    if (IsConsoleHandle(calls, which, handle)) {
        return WriteAllUnits(text, length, [&](const wchar_t* units, DWORD count, DWORD* written) {
            return calls.WriteConsoleW(handle, units, count, written, nullptr) != FALSE;
        });
    }
    const auto writeBytes = [&](const char* bytes, DWORD count, DWORD* written) {
        return calls.WriteFile(handle, bytes, count, written, nullptr) != FALSE;
    };
    // UTF-8 a piece at a time, in a buffer of the frame.
    char piece[1024];
    std::size_t filled = 0;
    for (std::size_t i = 0; i < length;) {
        filled += EncodeUtf8(NextUtf16(text, length, i), piece + filled);
        if (filled + 4 > sizeof piece || i == length) {
            if (!WriteAllUnits(piece, filled, writeBytes)) {
                return false;
            }
            filled = 0;
        }
    }
    return true;
}
