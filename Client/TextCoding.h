// Conversions between the UTF-16 of the platform and the UTF-8 the client
// writes, and the guard that keeps text from the pipe from steering a terminal.
#pragma once

#include <cstddef>
#include <string>

// UTF-8 of a UTF-16 text of at most units code units, ending early at a
// terminator; a lone surrogate becomes U+FFFD.
std::string Utf8FromUtf16(const char16_t* text, std::size_t units);

// UTF-8 of a whole UTF-16 string.
std::string Utf8FromWide(const std::wstring& text);

// UTF-16 of UTF-8 text; a malformed sequence becomes U+FFFD.
std::wstring WideFromUtf8(const std::string& text);

// True when text is well-formed UTF-8 (no overlong forms, surrogates or
// values past U+10FFFF); otherwise badAt is the offset of the first
// malformed sequence.
bool IsValidUtf8(const std::string& text, std::size_t& badAt);

// The first count characters of UTF-8 text, with an ellipsis when it was
// longer.
std::string FirstCharacters(const std::string& utf8, std::size_t count);

// The text with every control character (C0, DEL and C1, line breaks too)
// replaced by U+FFFD, so that it cannot move a cursor or start an escape.
std::string WithoutControls(const std::string& utf8);
