// Shared pieces of the unit tests: a fixture that restores the real platform
// calls and the process-wide run state around every test, a capture of what
// the code prints on standard output, and the system's own error texts.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Svc/platform/Platform.h"

class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// Puts the run state back to what a new process has.
void ResetRunState();

// Runs action and returns the bytes it wrote to standard output.
std::string CaptureStdout(const std::function<void()>& action);

// The same for standard error.
std::string CaptureStderr(const std::function<void()>& action);

// The system's message for code with its line break cut, as 8-bit text, the
// way the console commands print it.
std::string SystemText(DWORD code);

// 8-bit text of a UTF-16 string holding only ASCII.
std::string Narrow(const wchar_t* text);
