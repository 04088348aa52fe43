// Handles the client owns: closed through its call tables when the owner goes
// out of scope, so that no early return can leak one; and a guard for a lock.
#pragma once

#include "Client/platform/ClientPlatform.h"

template <typename Traits>
struct Owned {
    using Handle = typename Traits::Handle;

    explicit Owned(Handle handle = Traits::Invalid()) : held(handle) {}
    ~Owned() { Reset(); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;

    bool Valid() const { return held != Traits::Invalid(); }
    Handle Get() const { return held; }

    // Closes what is held and holds handle instead; safe to call twice.
    void Reset(Handle handle = Traits::Invalid())
    {
        if (Valid()) {
            Traits::Close(held);
        }
        held = handle;
    }

    Handle held;
};

// Files and pipes: CreateFileW's failure is INVALID_HANDLE_VALUE.
struct FileHandleTraits {
    using Handle = HANDLE;
    static Handle Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(Handle handle) { clientFileCalls.CloseHandle(handle); }
};

// Events and threads: their failure is a null handle.
struct KernelHandleTraits {
    using Handle = HANDLE;
    static Handle Invalid() { return nullptr; }
    static void Close(Handle handle) { clientFileCalls.CloseHandle(handle); }
};

// A service control manager or a service.
struct ServiceHandleTraits {
    using Handle = SC_HANDLE;
    static Handle Invalid() { return nullptr; }
    static void Close(Handle handle) { clientServiceCalls.CloseServiceHandle(handle); }
};

using OwnedFile = Owned<FileHandleTraits>;
using OwnedKernelHandle = Owned<KernelHandleTraits>;
using OwnedService = Owned<ServiceHandleTraits>;

// Holds an SRW lock exclusively for its scope.
struct LockGuard {
    explicit LockGuard(SRWLOCK& lock) : held(lock) { AcquireSRWLockExclusive(&held); }
    ~LockGuard() { ReleaseSRWLockExclusive(&held); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;
    SRWLOCK& held;
};
