// Pieces the probe and the benchmarks share: ASCII arguments in UTF-16 and a
// clock in seconds.
#pragma once

#include <string>

#include "Shared/WinApi.h"

// UTF-16 of an ASCII argument.
inline std::wstring Widen(const char* text)
{
    std::wstring wide;
    for (; *text != '\0'; ++text) {
        wide.push_back(static_cast<unsigned char>(*text));
    }
    return wide;
}

// Seconds on the performance counter.
inline double Now()
{
    LARGE_INTEGER counter;
    LARGE_INTEGER frequency;
    ::QueryPerformanceCounter(&counter);
    ::QueryPerformanceFrequency(&frequency);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}
