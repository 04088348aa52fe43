#include "Client/ClientOutput.h"

#include <algorithm>

#include "Client/TextCoding.h"
#include "Client/platform/ClientPlatform.h"

namespace {

// Largest piece handed to one write call.
constexpr std::size_t WRITE_CHUNK = 16384;

// Hands text to write in pieces until all of it is taken; false at the
// first piece that is refused or taken by nothing.
template <typename Unit, typename Write>
bool WriteAll(const std::basic_string<Unit>& text, Write write)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const std::size_t piece = std::min(text.size() - done, WRITE_CHUNK);
        DWORD written = 0;
        if (!write(text.data() + done, static_cast<DWORD>(piece), &written) || written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

bool WriteTo(DWORD which, const std::string& text)
{
    HANDLE handle = clientFileCalls.GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD mode = 0;
    if (clientFileCalls.GetConsoleMode(handle, &mode)) {
        return WriteAll(WideFromUtf8(text), [&](const wchar_t* units, DWORD count, DWORD* written) {
            return clientFileCalls.WriteConsoleW(handle, units, count, written, nullptr) != FALSE;
        });
    }
    return WriteAll(text, [&](const char* bytes, DWORD count, DWORD* written) {
        return clientFileCalls.WriteFile(handle, bytes, count, written, nullptr) != FALSE;
    });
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

std::string SystemErrorText(DWORD error)
{
    constexpr DWORD FLAGS =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    wchar_t* text = nullptr;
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
