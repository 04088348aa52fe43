// The one way the client carries a failure from where it happens to where it
// is shown: the exit code it ends a run with (EXIT_DONE when nothing failed),
// the platform's error where one caused it, and the one line that says it.
// The reader of the pipe and the start of the service report typed outcomes
// of their own; MachineRequest turns those into this. No platform header: the
// error is the platform's number, 0 when no platform call failed.
#pragma once

#include <cstdint>
#include <string>

#include "Client/ExitCodes.h"

struct Failure {
    int code;
    std::uint32_t platformError;  // 0 when no platform call failed
    std::string message;          // UTF-8; empty when nothing failed
};

inline Failure NoFailure()
{
    return Failure{EXIT_DONE, 0, std::string()};
}

inline bool Failed(const Failure& failure)
{
    return failure.code != EXIT_DONE;
}

inline Failure BadArgument(const std::string& message)
{
    return Failure{EXIT_BAD_ARGUMENT, 0, message};
}
