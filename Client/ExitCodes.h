// KorvexReport's exit codes, one list for every part of the client that
// decides or compares them.
#pragma once

enum ClientExitCode {
    EXIT_DONE = 0,
    EXIT_BAD_ARGUMENT = 2,
    EXIT_NOT_RUNNING = 3,  // also: the machine cannot be reached
    EXIT_ACCESS_DENIED = 4,
    EXIT_BUSY = 5,
    EXIT_MALFORMED = 6,
    EXIT_FAILED = 7,
    EXIT_NOT_TRUSTED = 8,  // another account owns the pipe name
    EXIT_SOME_FAILED = 9,  // several machines, not all of which answered
    EXIT_NOT_INSTALLED = 10,
    EXIT_TIMED_OUT = 11,
};
