#include "Client/Options.h"

#include <cstring>

const char* const USAGE_TEXT =
    "usage: KorvexReport [SERVER] [--bytes] [--json] [--save FILE]\n"
    "       KorvexReport --file FILE [--bytes] [--json]\n"
    "\n"
    "Reads the drive report of the Korvex Service on SERVER (default: this machine)\n"
    "from \\\\SERVER\\pipe\\korvexsvc and prints one line a drive.\n"
    "\n"
    "  --bytes      exact byte counts instead of KiB, MiB, GiB, TiB\n"
    "  --json       one JSON document instead of the table\n"
    "  --save FILE  also write the raw 15816-byte message to FILE\n"
    "  --file FILE  decode a saved message instead of asking the service\n"
    "  --help       this text\n"
    "\n"
    "Exit codes: 0 done, 2 bad argument, 3 service not running, 4 access denied,\n"
    "5 pipe busy, 6 malformed message, 7 other failure.\n";

bool IsServerName(const std::string& name)
{
    if (name.empty() || name.size() > 255) {
        return false;
    }
    for (char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

bool ParseOptions(int argc, const char* const* argv, ClientOptions& options, std::string& error)
{
    options = ClientOptions{};
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool takesValue = argument == "--save" || argument == "--file";
        if (takesValue && i + 1 >= argc) {
            error = argument + " needs a file name";
            return false;
        }
        if (argument == "--help" || argument == "-h" || argument == "/?") {
            options.help = true;
        } else if (argument == "--json") {
            options.json = true;
        } else if (argument == "--bytes") {
            options.exactBytes = true;
        } else if (argument == "--save") {
            options.saveFile = argv[++i];
        } else if (argument == "--file") {
            options.readFile = argv[++i];
        } else if (argument.rfind('-', 0) == 0) {
            error = "unknown option " + argument;
            return false;
        } else if (!options.server.empty()) {
            error = "only one SERVER may be named";
            return false;
        } else if (!IsServerName(argument)) {
            error = "not a server name: " + argument;
            return false;
        } else {
            options.server = argument;
        }
    }
    if (!options.readFile.empty() && (!options.server.empty() || !options.saveFile.empty())) {
        error = "--file reads a saved message: it takes no SERVER and no --save";
        return false;
    }
    return true;
}
