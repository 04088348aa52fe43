/*
 * Plays the Windows calls of the report client from a script, so that tests run the whole client
 * without a pipe or a service. UsePipeDouble resets the state and puts the doubles into the
 * client's call tables; each double then finds the script of its machine through the name or the
 * handle it is given. Worker threads share the handle maps, the counters and the captured output
 * under one lock. Time is a counter that waits and sleeps move forward, until UseRealClock, called
 * after UsePipeDouble, switches to real time.
 */
#include "PipeDouble.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "../RecordText.h"
#include "Client/ClientMain.h"
#include "Client/FleetRun.h"
#include "Shared/DriveReport.h"

// Has two roles: the script of every machine without an entry in machineScripts, and the record of
// the whole run, with its output, refused calls, open handles and clock.
ClientPipeScript clientPipe;
std::map<std::wstring, ClientPipeScript> machineScripts;

namespace {

// Addresses that stand in for handles; never dereferenced.
char outputTag;
char errorTag;
// Two different addresses, neither of them in handleSlots, so that output, error and pipe handles
// can be told apart by comparison.
HANDLE const OUTPUT_HANDLE = &outputTag;
HANDLE const ERROR_HANDLE = &errorTag;
// Handles are handed out in rotation, so an address comes round again after 8192 of them. None may
// stay open that long, or its map entry would be overwritten.
constexpr std::size_t HANDLE_SLOTS = 8192;
char handleSlots[HANDLE_SLOTS];

// STATUS_CANCELLED, as a cancelled read leaves it in Internal.
constexpr ULONG_PTR CANCELLED = 0xC0000120;

// One open pipe. Its read position is its own, so a second open of the same machine reads the
// message from the start, while the script and its counters are shared.
struct PipeHandle {
    ClientPipeScript* script;
    DWORD access;  // the rights granted, generic ones mapped
    std::size_t position;
    LPOVERLAPPED pending;  // a read that waits for its cancel
    bool answered;         // the first read took its time
};

// Manager and service handles share one map. A service takes over the script of the manager it was
// opened from.
struct ServiceHandle {
    ClientPipeScript* script;
    bool isService;
};

// Worker threads of a run call in at once: one lock keeps the record whole.
SRWLOCK doubleLock = SRWLOCK_INIT;
std::map<HANDLE, PipeHandle> pipeHandles;
std::map<SC_HANDLE, ServiceHandle> serviceHandles;
std::size_t nextHandle = 0;
bool realClock = false;

// An SRW lock cannot be taken twice by one thread, so code that holds this must not call BlockFor
// or another double that takes it.
struct Locked {
    Locked() { AcquireSRWLockExclusive(&doubleLock); }
    ~Locked() { ReleaseSRWLockExclusive(&doubleLock); }
};

// The cancel events of threads blocked in a call, by thread id.
std::map<DWORD, HANDLE> cancelEvents;

// Takes no lock itself; the callers hold it, which keeps now steady while it is read.
ULONGLONG ClockNow()
{
    return realClock ? ::GetTickCount64() : clientPipe.now;
}

// Blocks the calling thread for ms of real time, the way a call into a
// machine that is down blocks; true when CancelSynchronousIo ended it first.
bool BlockFor(DWORD ms, bool cancellable)
{
    // A manual-reset event stays set, so a cancel that comes between the registration and the wait
    // is not lost.
    HANDLE cancel = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        Locked lock;
        // A thread that is not registered cannot be found by DoubleCancelSynchronousIo, so its
        // wait runs for the full time.
        if (cancellable) {
            cancelEvents[::GetCurrentThreadId()] = cancel;
        }
        // Counts this thread first and then takes the maximum, so mostBlocked is the largest
        // number of threads blocked at the same time.
        clientPipe.mostBlocked = std::max(clientPipe.mostBlocked, ++clientPipe.blockedNow);
    }
    const bool cancelled = ::WaitForSingleObject(cancel, ms) == WAIT_OBJECT_0;
    // The canceller sets the event under this same lock. Removing the entry and closing the event
    // before the lock is released keeps it from setting a closed handle.
    Locked lock;
    cancelEvents.erase(::GetCurrentThreadId());
    --clientPipe.blockedNow;
    ::CloseHandle(cancel);
    return cancelled;
}

// The caller must hold the lock, since nextHandle is shared.
void* NewHandle()
{
    return &handleSlots[nextHandle++ % HANDLE_SLOTS];
}

// Turns generic rights into the specific bits of a file, as the platform does on open:
// GENERIC_READ becomes FILE_GENERIC_READ, which includes FILE_READ_DATA and READ_CONTROL.
// HasRights tests those bits.
DWORD MapGeneric(DWORD access)
{
    GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                               FILE_ALL_ACCESS};
    ::MapGenericMask(&access, &mapping);
    return access;
}

// True for \\NAME\pipe\korvexsvc, with NAME in machine; false for a path of no pipe.
bool PipeMachine(LPCWSTR name, std::wstring& machine)
{
    if (std::wcsncmp(name, L"\\\\", 2) != 0) {
        return false;
    }
    // The search starts behind the two backslashes, and what lies before the match is the machine:
    // \\alpha\pipe\korvexsvc gives alpha, and a dot gives this machine.
    const wchar_t* end = std::wcsstr(name + 2, L"\\pipe\\korvexsvc");
    if (end == nullptr) {
        return false;
    }
    machine.assign(name + 2, end);
    return true;
}

// Returns the live script and not a copy, so the caller must hold the lock as long as it uses the
// reference. Names are matched exactly, case included.
ClientPipeScript& ScriptOf(const std::wstring& machine)
{
    const auto found = machineScripts.find(machine);
    return found == machineScripts.end() ? clientPipe : found->second;
}

// True when the handle holds every right in needed; refuses the call otherwise.
bool HasRights(const PipeHandle& handle, DWORD needed, const char* call)
{
    // Every bit in needed must be present; a part of them is not enough. The call's name is kept
    // in refused so that a test can see which right was lacking.
    if ((handle.access & needed) != needed) {
        clientPipe.refused.emplace_back(call);
        ::SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

// Picks the value for the nth call, counted from 1, and repeats the last one after that. With the
// states pending and running, query 1 gives pending and queries 2, 3 and later give running. An
// empty list gives the fallback.
template <typename T>
T InTurn(const std::vector<T>& values, int number, T fallback)
{
    if (values.empty()) {
        return fallback;
    }
    return values[std::min(static_cast<std::size_t>(number - 1), values.size() - 1)];
}

HANDLE WINAPI DoubleCreateFileW(LPCWSTR name, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES attributes, DWORD disposition, DWORD flags,
                                HANDLE templateFile)
{
    {
        Locked lock;
        // Counts every open, those of ordinary files included; script.opens counts only pipe opens
        // that got past the blocking.
        ++clientPipe.allOpens;
    }
    std::wstring machine;
    if (!PipeMachine(name, machine)) {
        return ::CreateFileW(name, access, share, attributes, disposition, flags, templateFile);
    }
    // The settings are copied out under the lock and used after its release, because BlockFor
    // takes the lock itself and other machines must go on meanwhile.
    DWORD blockMs = 0;
    bool cancellable = false;
    {
        Locked lock;
        blockMs = ScriptOf(machine).openBlockMs;
        cancellable = !ScriptOf(machine).openIgnoresCancel;
    }
    // A cancelled open ends here, before it is counted and before it uses up one of the scripted
    // errors.
    if (blockMs != 0 && BlockFor(blockMs, cancellable)) {
        ::SetLastError(ERROR_OPERATION_ABORTED);
        return INVALID_HANDLE_VALUE;
    }
    Locked lock;
    ClientPipeScript& script = ScriptOf(machine);
    // Raised before InTurn is asked, which counts from 1.
    ++script.opens;
    if (script.opens == 1) {
        script.firstOpenAt = ClockNow();
    }
    script.openAccess = access;
    script.openFlags = flags;
    script.openShare = share;
    const DWORD error = InTurn(script.openErrors, script.opens, DWORD{0});
    if (error != 0) {
        ::SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    const DWORD wanted = MapGeneric(access);
    // Refuses a client that asks for any right beyond ADMINISTRATOR_GRANT, even if it would never
    // use it.
    if ((wanted & ~ADMINISTRATOR_GRANT) != 0) {
        clientPipe.refused.emplace_back("CreateFileW");
        ::SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = NewHandle();
    pipeHandles[handle] = PipeHandle{&script, wanted, 0, nullptr, false};
    ++clientPipe.handlesOpen;
    return handle;
}

// Completes an overlapped read at once, the way the platform may. The event
// is left alone: a caller told of the completion has no reason to wait.
BOOL Completed(LPOVERLAPPED overlapped, LPDWORD read, std::size_t bytes)
{
    if (read != nullptr) {
        *read = static_cast<DWORD>(bytes);
    }
    if (overlapped != nullptr) {
        // Zero is the success status. DoubleGetOverlappedResult reads these two fields later, so
        // they must be filled in even when the count is also returned directly.
        overlapped->Internal = 0;
        overlapped->InternalHigh = bytes;
    }
    return TRUE;
}

// Checks the rights, lets the machine take its time on the first read, then hangs, fails, ends or
// hands over the next piece of the message, in that order.
BOOL WINAPI DoubleReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read,
                           LPOVERLAPPED overlapped)
{
    DWORD answerMs = 0;
    {
        Locked lock;
        const auto found = pipeHandles.find(file);
        if (found == pipeHandles.end()) {
            return ::ReadFile(file, buffer, size, read, overlapped);
        }
        PipeHandle& handle = found->second;
        if (read != nullptr) {
            *read = 0;
        }
        if (!HasRights(handle, FILE_READ_DATA, "ReadFile")) {
            return FALSE;
        }
        // Only the first read of a handle is slow, and only on the real clock. answered is set
        // under the same lock.
        if (!handle.answered && realClock) {
            answerMs = handle.script->answerMs;
        }
        handle.answered = true;
    }
    if (answerMs != 0) {
        {
            Locked lock;
            // The largest number of machines answering at once, by which a test can check the
            // limit on parallel work.
            clientPipe.mostInFlight = std::max(clientPipe.mostInFlight, ++clientPipe.inFlight);
        }
        ::Sleep(answerMs);  // the survey of a slow machine, outside the lock
        Locked lock;
        --clientPipe.inFlight;
    }
    Locked lock;
    // Looked up afresh, since the lock was free during the sleep. The caller must not have closed
    // the handle meanwhile: operator[] would make an empty entry with a null script.
    PipeHandle& handle = pipeHandles[file];
    ClientPipeScript& script = *handle.script;
    ++script.reads;
    // Hanging and failing need the position to match exactly, so a piece must end there. With
    // pieces of 10 bytes, 20 is reached but 15 is passed over.
    if (handle.position == script.hangAt) {
        EXPECT_NE(overlapped, nullptr) << "only an overlapped read can be given up";
        handle.pending = overlapped;
        // Leaves the read unfinished: the event is unset, and pending is kept until
        // DoubleCancelIoEx ends the read. The caller's OVERLAPPED must stay alive until then.
        overlapped->Internal = STATUS_PENDING;
        ::ResetEvent(overlapped->hEvent);
        ::SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    if (handle.position == script.failAt) {
        ::SetLastError(script.readError);
        return FALSE;
    }
    // Past the last byte the scripted error tells the end. With ERROR_BROKEN_PIPE it looks like a
    // server that closed its side.
    if (handle.position >= script.message.size()) {
        ::SetLastError(script.endError);
        return FALSE;
    }
    // The piece is the smallest of the buffer, the rest of the message and the scripted chunk: a
    // buffer of 64, 30 bytes left and a chunk of 20 give 20. Without chunks the first two decide.
    std::size_t piece = std::min<std::size_t>(size, script.message.size() - handle.position);
    piece = std::min(piece, InTurn(script.chunks, script.reads, piece));
    std::memcpy(buffer, script.message.data() + handle.position, piece);
    handle.position += piece;
    return Completed(overlapped, read, piece);
}

BOOL WINAPI DoubleGetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytes,
                                      BOOL wait)
{
    Locked lock;
    const auto found = pipeHandles.find(file);
    if (found == pipeHandles.end()) {
        return ::GetOverlappedResult(file, overlapped, bytes, wait);
    }
    *bytes = 0;
    // The state is read from Internal, where the read or its cancel left it: pending, cancelled or
    // complete.
    if (overlapped->Internal == STATUS_PENDING) {
        EXPECT_FALSE(wait) << "waiting for a read nobody cancelled would hang";
        ::SetLastError(ERROR_IO_INCOMPLETE);
        return FALSE;
    }
    if (overlapped->Internal == CANCELLED) {
        ::SetLastError(ERROR_OPERATION_ABORTED);
        return FALSE;
    }
    *bytes = static_cast<DWORD>(overlapped->InternalHigh);
    return TRUE;
}

BOOL WINAPI DoubleCancelIoEx(HANDLE file, LPOVERLAPPED overlapped)
{
    Locked lock;
    const auto found = pipeHandles.find(file);
    // With nothing pending there is nothing to cancel, and the client gets the platform's error
    // for that.
    if (found == pipeHandles.end() || found->second.pending == nullptr) {
        ::SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }
    EXPECT_EQ(found->second.pending, overlapped);
    // Marks the read as cancelled before setting the event, so that a woken waiter finds the final
    // state. Clearing pending then lets DoubleCloseHandle accept the handle.
    overlapped->Internal = CANCELLED;
    overlapped->InternalHigh = 0;
    ::SetEvent(overlapped->hEvent);
    found->second.pending = nullptr;
    return TRUE;
}

DWORD WINAPI DoubleWaitForSingleObject(HANDLE object, DWORD timeout)
{
    {
        Locked lock;
        // On the scripted clock a wait for a hung read ends at once as a timeout and moves the
        // clock by the full wait. Other objects, and all waits on the real clock, go to the
        // platform.
        for (const auto& handle : pipeHandles) {
            if (handle.second.pending != nullptr && handle.second.pending->hEvent == object &&
                !realClock) {
                clientPipe.now += timeout;  // the read never completes
                return WAIT_TIMEOUT;
            }
        }
    }
    return ::WaitForSingleObject(object, timeout);
}

BOOL WINAPI DoubleWriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written,
                            LPOVERLAPPED overlapped)
{
    Locked lock;
    if (file == OUTPUT_HANDLE || file == ERROR_HANDLE) {
        *written = 0;
        if (file == OUTPUT_HANDLE && clientPipe.outputFails) {
            ::SetLastError(ERROR_NO_DATA);
            return FALSE;
        }
        DWORD taken = size;
        // Takes only part of a large write, to show whether the client goes on with the rest: with
        // a piece of 10, 25 bytes need writes of 10, 10 and 5.
        if (file == OUTPUT_HANDLE && clientPipe.outputPiece != 0) {
            taken = static_cast<DWORD>(std::min<std::size_t>(size, clientPipe.outputPiece));
        }
        (file == OUTPUT_HANDLE ? clientPipe.out : clientPipe.err)
            .append(static_cast<const char*>(buffer), taken);
        *written = taken;
        return TRUE;
    }
    const auto found = pipeHandles.find(file);
    if (found == pipeHandles.end()) {
        return ::WriteFile(file, buffer, size, written, overlapped);
    }
    *written = 0;
    HasRights(found->second, FILE_WRITE_DATA, "WriteFile");
    return FALSE;  // outbound: even a handle with the right could not write
}

BOOL WINAPI DoubleCloseHandle(HANDLE handle)
{
    {
        // The lock is released before the real CloseHandle is called for handles that are not the
        // double's.
        Locked lock;
        const auto found = pipeHandles.find(handle);
        if (found != pipeHandles.end()) {
            EXPECT_EQ(found->second.pending, nullptr) << "a read still owns its buffer";
            pipeHandles.erase(found);
            ++clientPipe.closes;
            // Pipe and service handles share this count, so a value above zero after a run means
            // that one of them was left open.
            --clientPipe.handlesOpen;
            return TRUE;
        }
    }
    return ::CloseHandle(handle);
}

BOOL WINAPI DoubleSetNamedPipeHandleState(HANDLE pipe, LPDWORD mode, LPDWORD, LPDWORD)
{
    Locked lock;
    const auto found = pipeHandles.find(pipe);
    // A client handle of an outbound pipe needs FILE_WRITE_ATTRIBUTES too.
    if (found == pipeHandles.end() ||
        !HasRights(found->second, FILE_READ_DATA | FILE_WRITE_ATTRIBUTES,
                   "SetNamedPipeHandleState")) {
        return FALSE;
    }
    return mode != nullptr;
}

BOOL WINAPI DoubleWaitNamedPipeW(LPCWSTR name, DWORD timeout)
{
    std::wstring machine;
    EXPECT_TRUE(PipeMachine(name, machine));
    EXPECT_NE(timeout, 0U) << "0 would mean the server's default wait";
    DWORD error = 0;
    // What the wait costs: 1 ms when the pipe becomes free, the whole timeout for
    // ERROR_SEM_TIMEOUT, and at most 10 ms for other errors, which come early.
    DWORD took = 1;
    {
        Locked lock;
        ClientPipeScript& script = ScriptOf(machine);
        ++script.waits;
        script.longestWaitMs = std::max(script.longestWaitMs, timeout);
        error = InTurn(script.waitErrors, script.waits, DWORD{0});
        if (error != 0) {
            took = error == ERROR_SEM_TIMEOUT ? timeout : std::min<DWORD>(timeout, 10);
        }
        if (!realClock) {
            clientPipe.now += took;
        }
    }
    // Sleeps after the lock is released, so that other machines' calls can go on.
    if (realClock) {
        ::Sleep(took);
    }
    if (error == 0) {
        return TRUE;
    }
    ::SetLastError(error);
    return FALSE;
}

// Checks that the owner alone is asked for, then gives the scripted one. The error is the return
// value here, not the last error.
DWORD WINAPI DoubleGetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION what,
                                   PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                                   PSECURITY_DESCRIPTOR* descriptor)
{
    EXPECT_EQ(type, SE_KERNEL_OBJECT);
    EXPECT_EQ(what, static_cast<SECURITY_INFORMATION>(OWNER_SECURITY_INFORMATION));
    EXPECT_EQ(group, nullptr);
    EXPECT_EQ(dacl, nullptr);
    EXPECT_EQ(sacl, nullptr);
    Locked lock;
    const auto found = pipeHandles.find(handle);
    if (found == pipeHandles.end()) {
        return ERROR_INVALID_HANDLE;
    }
    if (!HasRights(found->second, READ_CONTROL, "GetSecurityInfo")) {
        return ERROR_ACCESS_DENIED;
    }
    const wchar_t* sid = nullptr;
    switch (found->second.script->owner) {
    case PipeOwner::LocalSystem:
        sid = L"S-1-5-18";
        break;
    case PipeOwner::Administrators:
        sid = L"S-1-5-32-544";
        break;
    // Both have the same SID; they differ in DoubleLookupAccountSidW, which finds a name only for
    // OtherUser.
    case PipeOwner::OtherUser:
    case PipeOwner::UnnamedUser:
        sid = L"S-1-5-21-1111-2222-3333-1001";
        break;
    case PipeOwner::Users:
        sid = L"S-1-5-32-545";
        break;
    case PipeOwner::Everyone:
        sid = L"S-1-1-0";
        break;
    case PipeOwner::AuthenticatedUsers:
        sid = L"S-1-5-11";
        break;
    // The query succeeds but there is no owner. A descriptor is still allocated, since the caller
    // frees it as in the other cases.
    case PipeOwner::None:
        *owner = nullptr;
        *descriptor = ::LocalAlloc(LMEM_FIXED, 20);
        return ERROR_SUCCESS;
    case PipeOwner::QueryFails:
        return ERROR_NOT_SUPPORTED;
    }
    // The SID comes from LocalAlloc, so the LocalFree that a caller uses for a real descriptor
    // fits this block too.
    PSID made = nullptr;
    EXPECT_TRUE(::ConvertStringSidToSidW(sid, &made));
    // The SID's own block stands in for the descriptor the caller frees.
    *owner = made;
    *descriptor = made;
    return ERROR_SUCCESS;
}

BOOL WINAPI DoubleLookupAccountSidW(LPCWSTR system, PSID, LPWSTR name, LPDWORD nameUnits,
                                    LPWSTR domain, LPDWORD domainUnits, PSID_NAME_USE use)
{
    Locked lock;
    clientPipe.lookupSystem = system == nullptr ? L"(this machine)" : system;
    // The call carries no pipe handle, so the owner is taken from clientPipe and not from the
    // script of one machine.
    if (clientPipe.owner != PipeOwner::OtherUser) {
        ::SetLastError(ERROR_NONE_MAPPED);
        return FALSE;
    }
    // On success the lengths leave out the closing zero: 7 and 10 characters.
    std::wcscpy(name, L"mallory");
    *nameUnits = 7;
    std::wcscpy(domain, L"MALLORY-PC");
    *domainUnits = 10;
    *use = SidTypeUser;
    return TRUE;
}

SC_HANDLE WINAPI DoubleOpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD access)
{
    EXPECT_EQ(database, nullptr);
    EXPECT_EQ(access, static_cast<DWORD>(SC_MANAGER_CONNECT)) << "no more than it needs";
    // A null machine means the local one, whose script goes by the name of a dot. Other names come
    // with two leading backslashes, which are cut off for the lookup.
    std::wstring name = L".";
    if (machine != nullptr) {
        EXPECT_EQ(std::wcsncmp(machine, L"\\\\", 2), 0);
        name = machine + 2;
    }
    DWORD blockMs = 0;
    {
        Locked lock;
        blockMs = ScriptOf(name).managerBlockMs;
    }
    if (blockMs != 0) {
        BlockFor(blockMs, false);  // an RPC: no synchronous I/O to cancel
    }
    Locked lock;
    ClientPipeScript& script = ScriptOf(name);
    script.managerName = machine == nullptr ? L"(null)" : machine;
    if (script.managerError != 0) {
        ::SetLastError(script.managerError);
        return nullptr;
    }
    auto* handle = static_cast<SC_HANDLE>(NewHandle());
    serviceHandles[handle] = ServiceHandle{&script, false};
    ++clientPipe.handlesOpen;
    return handle;
}

SC_HANDLE WINAPI DoubleOpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD access)
{
    EXPECT_STREQ(name, L"KORVEXSVC");
    Locked lock;
    ClientPipeScript& script = *serviceHandles.at(manager).script;
    // Kept for the later calls: starting needs SERVICE_START and querying needs
    // SERVICE_QUERY_STATUS in it.
    script.serviceAccess = access;
    if (script.openServiceError != 0) {
        ::SetLastError(script.openServiceError);
        return nullptr;
    }
    auto* handle = static_cast<SC_HANDLE>(NewHandle());
    serviceHandles[handle] = ServiceHandle{&script, true};
    ++clientPipe.handlesOpen;
    return handle;
}

BOOL WINAPI DoubleStartServiceW(SC_HANDLE service, DWORD count, LPCWSTR* arguments)
{
    EXPECT_EQ(count, 0U);
    EXPECT_EQ(arguments, nullptr);
    Locked lock;
    ClientPipeScript& script = *serviceHandles.at(service).script;
    // Counts every attempt, the refused and the failed ones too.
    ++script.starts;
    if ((script.serviceAccess & SERVICE_START) == 0) {
        clientPipe.refused.emplace_back("StartServiceW");
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (script.startError != 0) {
        ::SetLastError(script.startError);
        return FALSE;
    }
    // The moment from which DoubleQueryServiceStatus measures runningAfterMs.
    script.startedAt = ClockNow();
    return TRUE;
}

BOOL WINAPI DoubleQueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status)
{
    Locked lock;
    ClientPipeScript& script = *serviceHandles.at(service).script;
    if ((script.serviceAccess & SERVICE_QUERY_STATUS) == 0) {
        clientPipe.refused.emplace_back("QueryServiceStatus");
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    ++script.queries;
    *status = SERVICE_STATUS{};
    status->dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status->dwCurrentState = InTurn(script.states, script.queries, DWORD{SERVICE_RUNNING});
    // A start time overrules the list of states: with 300, a query 299 ms after the start says
    // pending, and one at 300 ms says running.
    if (script.runningAfterMs != 0) {
        status->dwCurrentState = ClockNow() - script.startedAt >= script.runningAfterMs
                                     ? SERVICE_RUNNING
                                     : SERVICE_START_PENDING;
    }
    // The scripted exit code appears only on a stopped service.
    status->dwWin32ExitCode =
        status->dwCurrentState == SERVICE_STOPPED ? script.stoppedExitCode : NO_ERROR;
    return TRUE;
}

BOOL WINAPI DoubleCloseServiceHandle(SC_HANDLE handle)
{
    Locked lock;
    // Erasing nothing means that the handle was closed twice or never opened.
    EXPECT_EQ(serviceHandles.erase(handle), 1U);
    --clientPipe.handlesOpen;
    return TRUE;
}

ULONGLONG WINAPI DoubleGetTickCount64()
{
    Locked lock;
    return clientPipe.now;
}

void WINAPI DoubleSleep(DWORD ms)
{
    Locked lock;
    // Returns at once and only moves the clock, so long retry loops cost no test time. The list
    // keeps each length for tests of the pauses.
    clientPipe.now += ms;
    clientPipe.sleeps.push_back(ms);
}

BOOL WINAPI DoubleCancelSynchronousIo(HANDLE thread)
{
    Locked lock;
    // Succeeds only while the thread is inside a cancellable BlockFor; before and after, the
    // answer is ERROR_NOT_FOUND.
    const auto found = cancelEvents.find(::GetThreadId(thread));
    if (found == cancelEvents.end()) {
        ::SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }
    ::SetEvent(found->second);
    return TRUE;
}

HANDLE WINAPI DoubleGetStdHandle(DWORD which)
{
    return which == STD_OUTPUT_HANDLE ? OUTPUT_HANDLE : ERROR_HANDLE;
}

BOOL WINAPI DoubleGetConsoleMode(HANDLE handle, LPDWORD mode)
{
    if (handle == OUTPUT_HANDLE || handle == ERROR_HANDLE) {
        *mode = 0;
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;  // a file or a pipe, not a console
    }
    return ::GetConsoleMode(handle, mode);
}

}  // namespace

// Runs the client in this process and returns its exit code, with the program name put in front as
// argument 0.
int RunClient(std::vector<const wchar_t*> arguments)
{
    arguments.insert(arguments.begin(), L"KorvexReport");
    return RunReportClient(static_cast<int>(arguments.size()), arguments.data());
}

// Polls in real time for up to 2000 times 10 ms, about 20 seconds, until no worker is left. False
// means that one is still running.
bool WorkersEnded()
{
    for (int i = 0; i < 2000; ++i) {
        if (WorkerThreadsAlive() == 0) {
            return true;
        }
        ::Sleep(10);
    }
    return false;
}

std::vector<unsigned char> SampleReport()
{
    DriveReport report = {};
    report.driveMask = 1U << 2;
    report.drives[2].driveType = 3;
    SetText(report.drives[2].fileSystemName, L"NTFS");
    report.drives[2].totalBytes = 1ULL << 30;
    report.drives[2].totalFreeBytes = 1ULL << 29;
    // The message is the bare bytes of the structure, exactly sizeof report long.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&report);
    return std::vector<unsigned char>(bytes, bytes + sizeof report);
}

// A machine where all goes well: the pipe belongs to LocalSystem, the whole message arrives and
// the pipe then breaks as it does at its end. Tests change single fields of this.
ClientPipeScript MachineScript()
{
    ClientPipeScript script = {};
    script.owner = PipeOwner::LocalSystem;
    script.message = SampleReport();
    script.endError = ERROR_BROKEN_PIPE;
    // No read position reaches SIZE_MAX, so neither the failure nor the hang happens unless a test
    // sets it.
    script.failAt = SIZE_MAX;
    script.hangAt = SIZE_MAX;
    script.states = {SERVICE_START_PENDING, SERVICE_RUNNING};
    return script;
}

// Call it first in a test. It takes no lock, so no worker of an earlier run may still be alive,
// and it wipes machineScripts, so machines are added after it.
void UsePipeDouble()
{
    RestoreClientCalls();
    pipeHandles.clear();
    serviceHandles.clear();
    machineScripts.clear();
    realClock = false;
    // Replacing the whole script also clears the output, the counters and the refused calls of the
    // test before.
    clientPipe = MachineScript();
    clientPipe.now = 1000000;

    clientFileCalls.CreateFileW = DoubleCreateFileW;
    clientFileCalls.ReadFile = DoubleReadFile;
    clientFileCalls.WriteFile = DoubleWriteFile;
    clientFileCalls.CloseHandle = DoubleCloseHandle;
    clientFileCalls.CancelIoEx = DoubleCancelIoEx;
    clientFileCalls.GetOverlappedResult = DoubleGetOverlappedResult;
    clientFileCalls.SetNamedPipeHandleState = DoubleSetNamedPipeHandleState;
    clientFileCalls.WaitNamedPipeW = DoubleWaitNamedPipeW;
    clientFileCalls.GetStdHandle = DoubleGetStdHandle;
    clientFileCalls.GetConsoleMode = DoubleGetConsoleMode;
    clientSecurityCalls.GetSecurityInfo = DoubleGetSecurityInfo;
    clientSecurityCalls.LookupAccountSidW = DoubleLookupAccountSidW;
    clientServiceCalls.OpenSCManagerW = DoubleOpenSCManagerW;
    clientServiceCalls.OpenServiceW = DoubleOpenServiceW;
    clientServiceCalls.StartServiceW = DoubleStartServiceW;
    clientServiceCalls.QueryServiceStatus = DoubleQueryServiceStatus;
    clientServiceCalls.CloseServiceHandle = DoubleCloseServiceHandle;
    clientProcessCalls.GetTickCount64 = DoubleGetTickCount64;
    clientProcessCalls.Sleep = DoubleSleep;
    clientProcessCalls.WaitForSingleObject = DoubleWaitForSingleObject;
    clientProcessCalls.CancelSynchronousIo = DoubleCancelSynchronousIo;
}

// Call it after UsePipeDouble, which sets the scripted clock again. It is needed where threads
// must truly overlap, since answerMs has no effect otherwise.
void UseRealClock()
{
    realClock = true;
    clientProcessCalls.GetTickCount64 = ::GetTickCount64;
    clientProcessCalls.Sleep = ::Sleep;
}
