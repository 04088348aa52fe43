// Formatted UTF-16 output on standard output, for the console commands.
#pragma once

// Formats like swprintf (%ls for a UTF-16 string) and writes the result in
// the runtime's default locale; a character that locale cannot convert is
// written as a question mark, not dropped. Standard output is flushed, so a
// line shows at once even when it has no line break.
void PrintText(const wchar_t* format, ...);
