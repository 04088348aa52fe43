#include "Client/Options.h"

#include "Client/TextCoding.h"

const char* const USAGE_TEXT =
    "usage: KorvexReport [SERVER] [--bytes] [--json] [--save FILE]\n"
    "       KorvexReport --file FILE [--bytes] [--json]\n"
    "       KorvexReport --help | --version\n"
    "\n"
    "Reads the drive report of the Korvex Service on SERVER (default: this machine)\n"
    "from \\\\SERVER\\pipe\\korvexsvc and prints one line a drive.\n"
    "\n"
    "  --bytes      exact byte counts instead of KiB, MiB, GiB, TiB\n"
    "  --json       one JSON document instead of the table\n"
    "  --save FILE  also write the raw 15816-byte message to FILE, after showing it\n"
    "  --file FILE  decode a saved message instead of asking the service\n"
    "  --help       this text\n"
    "  --version    the program's version\n"
    "\n"
    "Exit codes: 0 done, 2 bad argument, 3 service not running or machine not\n"
    "reachable, 4 access denied, 5 pipe busy, 6 malformed message, 7 other failure\n"
    "(the report may have been shown), 8 the pipe belongs to another account.\n";

namespace {

// Where a flag's or a value's slot was filled already.
bool TakeFlag(bool& flag, const std::wstring& argument, std::string& error)
{
    if (flag) {
        error = Utf8FromWide(argument) + " is given twice";
        return false;
    }
    flag = true;
    return true;
}

bool TakeValue(std::wstring& slot, const std::wstring& option, const wchar_t* value,
               std::string& error)
{
    if (!slot.empty()) {
        error = Utf8FromWide(option) + " is given twice";
        return false;
    }
    if (value == nullptr || value[0] == L'\0') {
        error = Utf8FromWide(option) + " needs a file name";
        return false;
    }
    if (value[0] == L'-') {
        // A file whose name starts with '-' is still reachable as .\-name.
        error = Utf8FromWide(option) + " needs a file name, not " + Utf8FromWide(value);
        return false;
    }
    slot = value;
    return true;
}

}  // namespace

bool IsServerName(const std::wstring& name)
{
    if (name.empty() || name.size() > 255) {
        return false;
    }
    for (wchar_t c : name) {
        const bool allowed = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                             (c >= L'0' && c <= L'9') || c == L'-' || c == L'_' || c == L'.';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

bool ParseOptions(int argc, const wchar_t* const* argv, ClientOptions& options, std::string& error)
{
    options = ClientOptions{};
    for (int i = 1; i < argc; ++i) {
        const std::wstring argument = argv[i];
        bool taken = true;
        if (argument == L"--help" || argument == L"-h" || argument == L"/?") {
            taken = TakeFlag(options.help, argument, error);
        } else if (argument == L"--version") {
            taken = TakeFlag(options.version, argument, error);
        } else if (argument == L"--json") {
            taken = TakeFlag(options.json, argument, error);
        } else if (argument == L"--bytes") {
            taken = TakeFlag(options.exactBytes, argument, error);
        } else if (argument == L"--save" || argument == L"--file") {
            const wchar_t* value = i + 1 < argc ? argv[++i] : nullptr;
            std::wstring& slot = argument == L"--save" ? options.saveFile : options.readFile;
            taken = TakeValue(slot, argument, value, error);
        } else if (!argument.empty() && argument[0] == L'-') {
            error = "unknown option " + Utf8FromWide(argument);
            taken = false;
        } else if (!options.server.empty()) {
            error = "only one SERVER may be named";
            taken = false;
        } else if (!IsServerName(argument)) {
            error = "not a server name: " + Utf8FromWide(argument);
            taken = false;
        } else {
            options.server = argument;
        }
        if (!taken) {
            return false;
        }
    }
    if (!options.readFile.empty() && (!options.server.empty() || !options.saveFile.empty())) {
        error = "--file reads a saved message: it takes no SERVER and no --save";
        return false;
    }
    return true;
}
