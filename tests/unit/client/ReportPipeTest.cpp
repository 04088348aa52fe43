// The shared reader against a pipe double that refuses what Windows refuses.
#include <gtest/gtest.h>

#include "Client/ReportPipe.h"
#include "PipeDouble.h"
#include "Shared/DriveReport.h"

namespace {

// The time limit given to every Read(). It runs on the double's scripted clock, so a test that
// uses up all 5000 ms takes no such time in reality.
constexpr DWORD WAIT_MS = 5000;

// Gives each test a fresh double and afterwards checks that the reader left no handle open and
// asked for nothing its rights do not cover. A test that provokes refusals on purpose cannot use
// this fixture.
class ReportPipeTest : public ::testing::Test {
protected:
    void SetUp() override { UsePipeDouble(); }
    void TearDown() override
    {
        EXPECT_EQ(clientPipe.handlesOpen, 0) << "every pipe handle is closed";
        // The message is evaluated only when the check fails, that is when refused has an entry,
        // so front() is never called on an empty vector. Both checks are EXPECT, so the calls are
        // restored even after a failure.
        EXPECT_TRUE(clientPipe.refused.empty()) << clientPipe.refused.front();
        RestoreClientCalls();
    }

    // An empty server name means this machine. The outcome is returned, while the message itself
    // lands in the bytes member.
    PipeRead Read(const std::wstring& server = std::wstring())
    {
        return ReadReportPipe(server, WAIT_MS, bytes);
    }

    // Shared by repeated Read() calls within one test. The tables below rely on each call
    // replacing the content, since they compare its size, or its emptiness, after earlier cases
    // have filled it.
    std::vector<unsigned char> bytes;
};

// Tests the double itself, since the other tests prove little if it grants too much. It stands
// outside the fixture because its refusals would fail TearDown.
TEST(PipeDoubleTest, RefusesWhatWindowsRefusesAReadOnlyClient)
{
    // Declared before the calls are patched, so the ASSERT below can leave the function early and
    // the tables are still put back.
    const RestoredClientCalls restored;
    UsePipeDouble();
    const wchar_t* path = L"\\\\.\\pipe\\korvexsvc";
    HANDLE reader = clientFileCalls.CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                                REPORT_PIPE_OPEN_FLAGS, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // The message-mode switch of a reader with GENERIC_READ alone: error 5.
    DWORD mode = PIPE_READMODE_MESSAGE;
    // Changing the read mode needs FILE_WRITE_ATTRIBUTES, which GENERIC_READ does not include.
    // That is why the reader has to work in byte mode.
    EXPECT_FALSE(clientFileCalls.SetNamedPipeHandleState(reader, &mode, nullptr, nullptr));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    DWORD count = 0;
    EXPECT_FALSE(clientFileCalls.WriteFile(reader, "x", 1, &count, nullptr));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    unsigned char byte = 0;
    EXPECT_TRUE(clientFileCalls.ReadFile(reader, &byte, 1, &count, nullptr));
    clientFileCalls.CloseHandle(reader);

    // Asking for more than the DACL grants Administrators fails at the open.
    for (DWORD access : {static_cast<DWORD>(GENERIC_READ | FILE_WRITE_ATTRIBUTES),
                         static_cast<DWORD>(GENERIC_WRITE), static_cast<DWORD>(GENERIC_ALL)}) {
        // The first of these accesses is just what the mode switch would need, so asking for it up
        // front is no way round. A refused open yields no handle, so there is nothing to close.
        EXPECT_EQ(clientFileCalls.CreateFileW(path, access, 0, nullptr, OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << access;
    }
    // A handle without READ_CONTROL cannot ask for the owner.
    HANDLE bare =
        clientFileCalls.CreateFileW(path, FILE_READ_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // FILE_READ_DATA is within the grant, so the open succeeds and the refusal comes only here.
    // GetSecurityInfo returns its error instead of setting the last error, hence the direct
    // comparison.
    EXPECT_EQ(clientSecurityCalls.GetSecurityInfo(bare, SE_KERNEL_OBJECT,
                                                  OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                                  nullptr, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_ACCESS_DENIED));
    clientFileCalls.CloseHandle(bare);
    // One for the mode switch, one for the write, three for the opens and one for the owner query.
    EXPECT_EQ(clientPipe.refused.size(), 6U);
}

TEST_F(ReportPipeTest, OpensForReadingOnlyAtTheIdentificationLevel)
{
    const PipeRead read = Read();
    EXPECT_EQ(read.outcome, PipeOutcome::Read);
    EXPECT_EQ(clientPipe.openAccess, static_cast<DWORD>(GENERIC_READ));
    // Without SECURITY_SQOS_PRESENT Windows ignores the level given beside it. Identification lets
    // the pipe's server learn who the client is, but not act in its name.
    EXPECT_EQ(
        clientPipe.openFlags,
        static_cast<DWORD>(SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION | FILE_FLAG_OVERLAPPED));
    EXPECT_EQ(clientPipe.openShare, 0U);
    EXPECT_EQ(bytes, SampleReport());
}

TEST_F(ReportPipeTest, ReadsInByteModeInPiecesOfAnySizeUpToThePipesEnd)
{
    struct Case {
        std::size_t messageSize;
        std::size_t chunk;
        DWORD endError;
        PipeOutcome outcome;
        std::size_t size;
    };
    // With 4096 bytes a read, a report of 15816 bytes takes three full reads and one of 3528; only
    // the next read, ending in ERROR_BROKEN_PIPE, shows that nothing follows. A message of 100000
    // bytes is given up at one byte over, enough to know that it is too long.
    const Case cases[] = {
        {DRIVE_REPORT_SIZE, 1, ERROR_BROKEN_PIPE, PipeOutcome::Read, DRIVE_REPORT_SIZE},
        {DRIVE_REPORT_SIZE, 4096, ERROR_BROKEN_PIPE, PipeOutcome::Read, DRIVE_REPORT_SIZE},
        {DRIVE_REPORT_SIZE, 65536, ERROR_BROKEN_PIPE, PipeOutcome::Read, DRIVE_REPORT_SIZE},
        {DRIVE_REPORT_SIZE - 1, 4096, ERROR_BROKEN_PIPE, PipeOutcome::WrongSize,
         DRIVE_REPORT_SIZE - 1},
        // Reading stops one byte past a report: more than that is never taken.
        {DRIVE_REPORT_SIZE + 1, 4096, ERROR_BROKEN_PIPE, PipeOutcome::WrongSize,
         DRIVE_REPORT_SIZE + 1},
        {100000, 4096, ERROR_BROKEN_PIPE, PipeOutcome::WrongSize, DRIVE_REPORT_SIZE + 1},
        {0, 4096, ERROR_BROKEN_PIPE, PipeOutcome::WrongSize, 0},
        // Any other end is a failed read, however much came.
        {DRIVE_REPORT_SIZE, 4096, ERROR_NETNAME_DELETED, PipeOutcome::ReadFailed,
         DRIVE_REPORT_SIZE},
    };
    for (const Case& c : cases) {
        UsePipeDouble();
        // These bytes would not pass CheckReport: the reader judges the size and the way the pipe
        // ended, not the content.
        clientPipe.message.assign(c.messageSize, 0x5A);
        clientPipe.chunks = {c.chunk};
        clientPipe.endError = c.endError;
        const PipeRead read = Read();
        EXPECT_EQ(read.outcome, c.outcome) << c.messageSize << " in " << c.chunk;
        EXPECT_EQ(read.size, c.size) << c.messageSize << " in " << c.chunk;
        EXPECT_EQ(bytes.size(), c.size);
        if (c.outcome == PipeOutcome::ReadFailed) {
            EXPECT_EQ(read.error, c.endError);
        }
        // Checked in every case, because the next UsePipeDouble starts a new record and TearDown
        // sees only the last one.
        EXPECT_EQ(clientPipe.handlesOpen, 0);
    }
}

TEST_F(ReportPipeTest, PiecesOfChangingSizeMakeTheSameMessage)
{
    clientPipe.message = SampleReport();
    // The first five pieces come to at most 15107 bytes; the last size then repeats, so the rest
    // arrives byte by byte.
    clientPipe.chunks = {1, 7, 4096, 3, 11000, 1};
    EXPECT_EQ(Read().outcome, PipeOutcome::Read);
    EXPECT_EQ(bytes, clientPipe.message);
}

TEST_F(ReportPipeTest, AReadErrorMidwayIsAFailedRead)
{
    clientPipe.chunks = {4096};
    // Two reads of 4096 succeed and the third, at offset 8192, fails. The size reported is what
    // had come by then.
    clientPipe.failAt = 8192;
    clientPipe.readError = ERROR_UNEXP_NET_ERR;
    const PipeRead read = Read();
    EXPECT_EQ(read.outcome, PipeOutcome::ReadFailed);
    EXPECT_EQ(read.error, static_cast<DWORD>(ERROR_UNEXP_NET_ERR));
    EXPECT_EQ(read.size, 8192U);
}

// ERROR_PIPE_BUSY is missing from the table because it alone leads to a wait. ERROR_FILE_NOT_FOUND
// is final here, on the first open, but is retried once the pipe has been seen busy.
TEST_F(ReportPipeTest, EachOpenErrorHasItsOutcomeAndNoneWaits)
{
    const struct {
        DWORD error;
        PipeOutcome outcome;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, PipeOutcome::NotRunning},
        {ERROR_BAD_NETPATH, PipeOutcome::Unreachable},
        {ERROR_BAD_NET_NAME, PipeOutcome::Unreachable},
        {ERROR_NETNAME_DELETED, PipeOutcome::Unreachable},
        {ERROR_SEM_TIMEOUT, PipeOutcome::Unreachable},
        {ERROR_NETWORK_UNREACHABLE, PipeOutcome::Unreachable},
        {ERROR_HOST_UNREACHABLE, PipeOutcome::Unreachable},
        {ERROR_ACCESS_DENIED, PipeOutcome::AccessDenied},
        {ERROR_PATH_NOT_FOUND, PipeOutcome::OpenFailed},
        {ERROR_LOGON_FAILURE, PipeOutcome::AccessDenied},
        {ERROR_NETWORK_ACCESS_DENIED, PipeOutcome::AccessDenied},
    };
    for (const auto& c : cases) {
        UsePipeDouble();
        // The last scripted error repeats, so a second try would fail the same way and show up in
        // the count of opens.
        clientPipe.openErrors = {c.error};
        const PipeRead read = Read();
        EXPECT_EQ(read.outcome, c.outcome) << c.error;
        EXPECT_EQ(read.error, c.error);
        EXPECT_EQ(clientPipe.opens, 1) << "tried once: " << c.error;
        EXPECT_EQ(clientPipe.waits, 0);
        EXPECT_EQ(clientPipe.reads, 0);
    }
}

TEST_F(ReportPipeTest, ABusyPipeIsWaitedForAndThenRead)
{
    // Open, wait, open, wait, open: each busy answer costs one wait, and the third open succeeds.
    clientPipe.openErrors = {ERROR_PIPE_BUSY, ERROR_PIPE_BUSY, 0};
    const PipeRead read = Read();
    EXPECT_EQ(read.outcome, PipeOutcome::Read);
    EXPECT_EQ(clientPipe.opens, 3);
    EXPECT_EQ(clientPipe.waits, 2);
}

TEST_F(ReportPipeTest, APipeBusyPastTheDeadlineIsBusy)
{
    const ULONGLONG begun = clientPipe.now;
    clientPipe.openErrors = {ERROR_PIPE_BUSY};
    clientPipe.waitErrors = {ERROR_SEM_TIMEOUT};
    const PipeRead read = Read();
    EXPECT_EQ(read.outcome, PipeOutcome::Busy);
    // The error kept is that of the open, not the ERROR_SEM_TIMEOUT of the wait.
    EXPECT_EQ(read.error, static_cast<DWORD>(ERROR_PIPE_BUSY));
    // Together the two bounds pin the elapsed time to exactly 5000 ms.
    EXPECT_GE(clientPipe.now - begun, WAIT_MS) << "waited the whole time";
    EXPECT_LE(clientPipe.now - begun, WAIT_MS) << "and no pause after a wait that used it all";
}

// A pipe busy at every open whose wait keeps ending at once (it vanished):
// one open a pause at most, never a tight loop.
TEST_F(ReportPipeTest, ABusyPipeWhoseWaitEndsEarlyIsOpenedOnceAPause)
{
    clientPipe.openErrors = {ERROR_PIPE_BUSY};
    clientPipe.waitErrors = {ERROR_FILE_NOT_FOUND};
    EXPECT_EQ(Read().outcome, PipeOutcome::Busy);
    EXPECT_GT(clientPipe.opens, 2);
    // 5000 / 50 + 2 = 102: one open for each 50 ms of the limit, with two to spare for the ends. A
    // loop without a pause would go far beyond it.
    EXPECT_LE(clientPipe.opens, static_cast<int>(WAIT_MS / 50 + 2));
}

TEST_F(ReportPipeTest, APipeThatVanishesWhileWaitedForIsTriedUntilTheDeadline)
{
    // Windows says 2, Wine 676 when the pipe goes away during the wait.
    for (DWORD vanished : {DWORD{ERROR_FILE_NOT_FOUND}, DWORD{676}}) {
        UsePipeDouble();
        const ULONGLONG begun = clientPipe.now;
        // Busy once, then gone for good. Having been busy, the pipe did exist, so its absence is
        // retried until the time is up, and the last open's error decides the outcome: NotRunning,
        // not Busy.
        clientPipe.openErrors = {ERROR_PIPE_BUSY, ERROR_FILE_NOT_FOUND};
        clientPipe.waitErrors = {vanished};
        const PipeRead read = Read();
        EXPECT_EQ(read.outcome, PipeOutcome::NotRunning) << vanished;
        EXPECT_GE(clientPipe.now - begun, WAIT_MS) << vanished;
        EXPECT_GT(clientPipe.opens, 2) << "tried again: " << vanished;
    }
}

TEST_F(ReportPipeTest, APipeThatComesBackAfterVanishingIsRead)
{
    // The first open finds the pipe busy and the wait ends early; two opens find it gone and the
    // fourth succeeds, well before the deadline.
    clientPipe.openErrors = {ERROR_PIPE_BUSY, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND, 0};
    clientPipe.waitErrors = {ERROR_FILE_NOT_FOUND};
    EXPECT_EQ(Read().outcome, PipeOutcome::Read);
    EXPECT_EQ(clientPipe.opens, 4);
}

// The owner is looked at after the open and before the first read, so a pipe of the wrong owner
// costs an open but delivers no bytes. An owner without a name is reported by its SID, and a
// failed query counts as a refusal.
TEST_F(ReportPipeTest, OnlyLocalSystemAndAdministratorsMayOwnThePipe)
{
    const struct {
        PipeOwner owner;
        PipeOutcome outcome;
        const wchar_t* named;
    } cases[] = {
        {PipeOwner::LocalSystem, PipeOutcome::Read, L""},
        {PipeOwner::Administrators, PipeOutcome::Read, L""},
        // Wine answers no owner for a pipe made without a descriptor; Windows
        // never does: no owner is no sign of a stranger.
        {PipeOwner::None, PipeOutcome::Read, L""},
        {PipeOwner::OtherUser, PipeOutcome::NotTrusted, L"MALLORY-PC\\mallory"},
        {PipeOwner::UnnamedUser, PipeOutcome::NotTrusted, L"S-1-5-21-1111-2222-3333-1001"},
        // Groups any user is in may never own it.
        {PipeOwner::Users, PipeOutcome::NotTrusted, L"S-1-5-32-545"},
        {PipeOwner::Everyone, PipeOutcome::NotTrusted, L"S-1-1-0"},
        {PipeOwner::AuthenticatedUsers, PipeOutcome::NotTrusted, L"S-1-5-11"},
        {PipeOwner::QueryFails, PipeOutcome::OwnerUnknown, L""},
    };
    for (const auto& c : cases) {
        UsePipeDouble();
        clientPipe.owner = c.owner;
        // A named server makes visible where the owner's name is looked up: an account local to
        // that machine may be unknown on this one.
        const PipeRead read = Read(L"fileserver");
        EXPECT_EQ(read.outcome, c.outcome) << c.named;
        EXPECT_EQ(read.owner, c.named);
        if (c.outcome != PipeOutcome::Read) {
            EXPECT_EQ(clientPipe.reads, 0) << "nothing is read from a stranger's pipe";
            EXPECT_TRUE(bytes.empty());
        }
        if (c.owner == PipeOwner::OtherUser) {
            EXPECT_EQ(clientPipe.lookupSystem, L"fileserver") << "named as that machine knows it";
        }
        if (c.owner == PipeOwner::QueryFails) {
            EXPECT_EQ(read.error, static_cast<DWORD>(ERROR_NOT_SUPPORTED));
        }
        EXPECT_EQ(clientPipe.handlesOpen, 0);
    }
}

// Needs no double, as it only compares strings. An empty name becomes the dot that stands for this
// machine.
TEST(ReportPipePath, IsBuiltFromTheServerName)
{
    EXPECT_EQ(ReportPipePath(L""), L"\\\\.\\pipe\\korvexsvc");
    EXPECT_EQ(ReportPipePath(L"fileserver"), L"\\\\fileserver\\pipe\\korvexsvc");
}

}  // namespace
