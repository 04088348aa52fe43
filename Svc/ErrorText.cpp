#include "Svc/ErrorText.h"

#include <cwchar>

#include "Svc/platform/Process.h"

wchar_t errorText[ERROR_TEXT_UNITS];

namespace {

// Room the suffix " (0x" + eight hex digits + ")" and the terminator need.
constexpr unsigned SUFFIX_UNITS = 14;

// System text, allocated by the platform; insert markers such as %1 are kept
// as they stand rather than read from an argument array that does not exist.
constexpr DWORD FORMAT_FLAGS = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_IGNORE_INSERTS;

}  // namespace

wchar_t* FormatLastError()
{
    const DWORD error = processCalls.GetLastError();

    wchar_t* text = nullptr;
    const DWORD length = processCalls.FormatMessageW(FORMAT_FLAGS, nullptr, error, LANG_NEUTRAL,
                                                     reinterpret_cast<LPWSTR>(&text), 0, nullptr);

    if (length == 0 || text == nullptr || length + SUFFIX_UNITS > ERROR_TEXT_UNITS) {
        errorText[0] = L'\0';
    } else {
        // The system's messages end in a carriage return and line feed.
        if (length >= 2) {
            text[length - 2] = L'\0';
        }
        std::swprintf(errorText, ERROR_TEXT_UNITS, L"%ls (0x%x)", text,
                      static_cast<unsigned>(error));
    }

    if (text != nullptr) {
        processCalls.LocalFree(text);
    }
    return errorText;
}
