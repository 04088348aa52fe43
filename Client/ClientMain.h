// KorvexReport's whole run, from the UTF-16 arguments to the exit code.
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

int RunReportClient(int argc, const wchar_t* const* argv);
