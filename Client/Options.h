// The client's command line, as the platform hands it over in UTF-16.
#pragma once

#include <string>

struct ClientOptions {
    std::wstring server;    // empty: this machine
    std::wstring saveFile;  // --save FILE
    std::wstring readFile;  // --file FILE
    bool json;
    bool exactBytes;
    bool help;
    bool version;
};

// Fills options from the arguments after the program name; false with a
// one-line reason (UTF-8) when they do not make sense. Nothing is opened.
bool ParseOptions(int argc, const wchar_t* const* argv, ClientOptions& options, std::string& error);

// True for a name that can stand between the two leading backslashes of a
// pipe path and nothing else: ASCII letters, digits, '-', '_' and '.'.
bool IsServerName(const std::wstring& name);

extern const char* const USAGE_TEXT;
