// The pipe server with the real platform in console mode: one client served
// for real, and every handle the routine opened closed again.
#include <vector>

#include "Shared/DriveReport.h"
#include "Svc/StatusReporting.h"
#include "Svc/report/PipeServer.h"
#include "TestSupport.h"

namespace {

// Both counters change only on the thread that runs ServeDriveReport: the client calls
// ::CloseHandle directly, so its own handles stay out of the tally.
int opened;
int closed;

HANDLE WINAPI CountedCreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manual, BOOL initial,
                                  LPCWSTR name)
{
    HANDLE event = ::CreateEventW(attributes, manual, initial, name);
    // Adds 1 or 0. A failed event is null, while a failed pipe is INVALID_HANDLE_VALUE, so the two
    // wrappers test different values.
    opened += event != nullptr;
    return event;
}

HANDLE WINAPI CountedCreateNamedPipeW(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD instances,
                                      DWORD outSize, DWORD inSize, DWORD timeout,
                                      LPSECURITY_ATTRIBUTES attributes)
{
    HANDLE pipe = ::CreateNamedPipeW(name, openMode, pipeMode, instances, outSize, inSize, timeout,
                                     attributes);
    opened += pipe != INVALID_HANDLE_VALUE;
    return pipe;
}

BOOL WINAPI CountedCloseHandle(HANDLE handle)
{
    // Counts the attempt, even if the close fails. The process handle count at the end of the test
    // covers that case.
    ++closed;
    return ::CloseHandle(handle);
}

struct ClientResult {
    DWORD bytes;
    BOOL read;
};

DWORD WINAPI ReadAsClient(LPVOID parameter)
{
    auto* result = static_cast<ClientResult*>(parameter);
    HANDLE pipe = INVALID_HANDLE_VALUE;
    // The client may run before the server has created the pipe, so it retries, sleeping 10 ms
    // each time: 500 attempts give about five seconds.
    for (int attempt = 0; attempt < 500 && pipe == INVALID_HANDLE_VALUE; ++attempt) {
        pipe = ::CreateFileW(REPORT_PIPE_NAME, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) {
            ::Sleep(10);
        }
    }
    if (pipe == INVALID_HANDLE_VALUE) {
        // The result keeps its initial {0, FALSE}, so the test's expectations fail.
        return 1;
    }
    // Byte mode, as a reader with GENERIC_READ alone must: up to the pipe's end.
    std::vector<unsigned char> buffer(65536);
    DWORD got = 0;
    DWORD bytes = 0;
    // Each read appends at offset got. The loop ends when a read fails or when the buffer is full,
    // before a read of zero bytes could be issued.
    while (::ReadFile(pipe, buffer.data() + got, static_cast<DWORD>(buffer.size() - got), &bytes,
                      nullptr) &&
           got + bytes < buffer.size()) {
        got += bytes;
    }
    // Must directly follow the failed read, since a later call may overwrite the last error.
    // ERROR_BROKEN_PIPE means the server closed its end.
    result->read = ::GetLastError() == ERROR_BROKEN_PIPE;
    result->bytes = got;
    ::CloseHandle(pipe);
    return 0;
}

class RealPipeTest : public PlatformTest {};

TEST_F(RealPipeTest, ServesOneClientAndLeavesNoHandleOpen)
{
    debugMode = true;
    opened = 0;
    closed = 0;
    pipeCalls.CreateEventW = CountedCreateEventW;
    pipeCalls.CreateNamedPipeW = CountedCreateNamedPipeW;
    pipeCalls.CloseHandle = CountedCloseHandle;

    // Taken before the client thread exists. The thread's handle is closed before the second
    // count, so neither adds to the difference.
    DWORD handlesBefore = 0;
    ASSERT_TRUE(::GetProcessHandleCount(::GetCurrentProcess(), &handlesBefore));
    ClientResult result = {0, FALSE};
    HANDLE client = ::CreateThread(nullptr, 0, ReadAsClient, &result, 0, nullptr);

    ServeDriveReport();

    // The client writes into this function's stack variable, so it must have finished before
    // result is read. Ten seconds outlasts its five seconds of retries.
    ASSERT_EQ(::WaitForSingleObject(client, 10000), WAIT_OBJECT_0);
    ::CloseHandle(client);
    EXPECT_TRUE(result.read);
    EXPECT_EQ(result.bytes, DRIVE_REPORT_SIZE);
    EXPECT_EQ(opened, 3) << "stop event, I/O event, pipe";
    EXPECT_EQ(closed, opened);
    EXPECT_EQ(stopEvent, nullptr);
    DWORD handlesAfter = 0;
    ASSERT_TRUE(::GetProcessHandleCount(::GetCurrentProcess(), &handlesAfter));
    EXPECT_EQ(handlesAfter, handlesBefore);
}

}  // namespace
