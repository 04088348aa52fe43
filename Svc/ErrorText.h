// The platform's text for the calling thread's last error, as the console
// commands print it.
#pragma once

constexpr unsigned ERROR_TEXT_UNITS = 256;

// The result of the most recent FormatLastError; each call overwrites it.
extern wchar_t errorText[ERROR_TEXT_UNITS];

// Describes the last error as "<system text> (0x<code>)" in errorText; an
// empty text when the system has none or it would not fit.
wchar_t* FormatLastError();
