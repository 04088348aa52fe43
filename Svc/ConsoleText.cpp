#include "Svc/ConsoleText.h"

#include <cstdio>

#include "Shared/StandardText.h"
#include "Svc/platform/Process.h"

void WriteText(const wchar_t* text, int length)
{
    std::fflush(stdout);
    // Not examined: a console command has no other channel to report on.
    WriteStandardText(processCalls, STD_OUTPUT_HANDLE, text, static_cast<std::size_t>(length));
}

void WriteErrorText(const wchar_t* text, int length)
{
    std::fflush(stdout);
    WriteStandardText(processCalls, STD_ERROR_HANDLE, text, static_cast<std::size_t>(length));
}
