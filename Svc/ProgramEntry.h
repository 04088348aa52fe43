// The program entry: runs a console command named by the first argument, or
// hands the process to the service control dispatcher.
#pragma once

// Receives the console entry's UTF-16 arguments; returns the exit code, 0.
int RunProgram(int argc, wchar_t** argv);
