/*
 * Sends the client's text to its standard streams and words platform errors. Output and error text
 * take one path: UTF-8 is widened to UTF-16 and handed to WriteStandardText with the stream's id.
 */
#include "Client/ClientOutput.h"

#include "Client/TextCoding.h"
#include "Client/platform/ClientPlatform.h"
#include "Shared/StandardText.h"

namespace {

bool WriteTo(DWORD which, const std::string& text)
{
    const std::wstring wide = WideFromUtf8(text);
    return WriteStandardText(clientFileCalls, which, wide.data(), wide.size());
}

}  // namespace

bool WriteOutput(const std::string& text)
{
    return WriteTo(STD_OUTPUT_HANDLE, text);
}

void WriteErrorLine(const std::string& message)
{
    WriteTo(STD_ERROR_HANDLE, "KorvexReport: " + WithoutControls(message) + "\n");
}

void WriteErrorText(const std::string& text)
{
    WriteTo(STD_ERROR_HANDLE, text);
}

bool ErrorIsConsole()
{
    // A process may have no standard error at all, which shows as a null or invalid handle and
    // counts as no console.
    HANDLE handle = clientFileCalls.GetStdHandle(STD_ERROR_HANDLE);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           IsConsoleHandle(clientFileCalls, STD_ERROR_HANDLE, handle);
}

std::string SystemErrorText(DWORD error)
{
    // No insert arguments are passed, so placeholders such as %1 must be left unexpanded.
    constexpr DWORD FLAGS =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the platform stores a new buffer's address in text, hence the cast;
    // LocalFree below releases it.
    const DWORD length = clientProcessCalls.FormatMessageW(
        FLAGS, nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::string result = "error " + std::to_string(error);
    if (length != 0 && text != nullptr) {
        std::wstring message(text, length);
        while (!message.empty() &&
               (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
            message.pop_back();
        }
        if (!message.empty()) {
            result = Utf8FromWide(message);
        }
    }
    if (text != nullptr) {
        clientProcessCalls.LocalFree(text);
    }
    return result;
}
