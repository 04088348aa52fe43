// The client's command line.
#pragma once

#include <string>

struct ClientOptions {
    std::string server;    // empty: this machine
    std::string saveFile;  // --save FILE
    std::string readFile;  // --file FILE
    bool json;
    bool exactBytes;
    bool help;
};

// Fills options from the arguments after the program name; false with a
// one-line reason when they do not make sense.
bool ParseOptions(int argc, const char* const* argv, ClientOptions& options, std::string& error);

// True for a name that can stand between the two leading backslashes of a
// pipe path and nothing else: letters, digits, '-', '_' and '.'.
bool IsServerName(const std::string& name);

extern const char* const USAGE_TEXT;
