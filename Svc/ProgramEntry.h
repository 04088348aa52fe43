// The program entry: runs a console command named by the first argument, or
// hands the process to the service control dispatcher.
#pragma once

// Receives the console entry's 8-bit arguments; returns the exit code, 0.
int RunProgram(int argc, char** argv);
