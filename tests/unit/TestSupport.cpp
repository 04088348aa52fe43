#include "TestSupport.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <vector>

#include "Svc/StatusReporting.h"
#include "Svc/report/PipeServer.h"

void PlatformTest::SetUp()
{
    RestorePlatformCalls();
    ResetRunState();
}

void PlatformTest::TearDown()
{
    RestorePlatformCalls();
    ResetRunState();
}

void ResetRunState()
{
    debugMode = false;
    serviceStatus = SERVICE_STATUS{};
    statusHandle = nullptr;
    checkPoint = 1;
    lastLoggedError = 0;
    if (stopEvent != nullptr) {
        ::CloseHandle(stopEvent);
        stopEvent = nullptr;
    }
}

namespace {

// Runs action with the C runtime's descriptor fd (and with it the process's
// standard handle) pointing at a file; the bytes written there.
std::string Capture(int fd, const std::function<void()>& action)
{
    char folder[MAX_PATH];
    char path[MAX_PATH];
    ::GetTempPathA(MAX_PATH, folder);
    ::GetTempFileNameA(folder, "kvx", 0, path);

    std::fflush(stdout);
    std::fflush(stderr);
    const int saved = _dup(fd);
    // Text mode, as standard output has by default: wide output is converted
    // and line breaks translated; reading back in text mode undoes the latter.
    FILE* sink = std::fopen(path, "w");
    _dup2(_fileno(sink), fd);

    action();

    std::fflush(stdout);
    std::fflush(stderr);
    _dup2(saved, fd);
    _close(saved);
    std::fclose(sink);

    std::string bytes;
    FILE* source = std::fopen(path, "r");
    int c;
    while ((c = std::fgetc(source)) != EOF) {
        bytes.push_back(static_cast<char>(c));
    }
    std::fclose(source);
    std::remove(path);
    return bytes;
}

}  // namespace

std::string CaptureStdout(const std::function<void()>& action)
{
    return Capture(1, action);
}

std::string CaptureStderr(const std::function<void()>& action)
{
    return Capture(2, action);
}

std::string Narrow(const wchar_t* text)
{
    std::string result;
    for (; *text != L'\0'; ++text) {
        result.push_back(static_cast<char>(*text));
    }
    return result;
}

std::string SystemText(DWORD code)
{
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::string result;
    if (length >= 2) {
        text[length - 2] = L'\0';
        result = Narrow(text);
    }
    ::LocalFree(text);
    return result;
}
