// The client's standard output and standard error. Text is UTF-8; a console
// gets it as UTF-16, so labels in any script show whatever its code page.
#pragma once

#include <string>

#include "Shared/WinApi.h"

// Writes the whole text to standard output; false when it could not be
// written whole (no output, a full disk, a closed pipe).
bool WriteOutput(const std::string& text);

// One line "KorvexReport: message" on standard error, control characters
// shown as U+FFFD. A failure to write it is not examined: there is no
// channel left to report it on.
void WriteErrorLine(const std::string& message);

// Text on standard error as it stands (UTF-8); not examined, as above.
void WriteErrorText(const std::string& text);

// True when standard error is a console, where a person watches.
bool ErrorIsConsole();

// The platform's text for an error code, without its closing line break;
// "error N" when the platform has no text for it.
std::string SystemErrorText(DWORD error);
