#include "Client/Options.h"

#include "Client/MachineNames.h"
#include "Client/TextCoding.h"

const char* const USAGE_TEXT =
    "usage: KorvexReport [--start] [--timeout SECONDS] [--table|--json|--csv|--prometheus]\n"
    "                    [--output FILE] [--bytes] [SERVER...] [--servers-from FILE]\n"
    "       KorvexReport [SERVER] --save FILE [options]\n"
    "       KorvexReport --file FILE [--bytes] [--table|--json|--csv|--prometheus]\n"
    "       KorvexReport --help | --version\n"
    "\n"
    "Reads the drive report of the Korvex Service on each SERVER (default: this machine,\n"
    "also written \".\") from \\\\SERVER\\pipe\\korvexsvc, at most 32 machines at a time.\n"
    "\n"
    "  --start              start KORVEXSVC on each machine first and wait until it runs\n"
    "  --timeout SECONDS    how long each machine may take in all (default 30)\n"
    "  --table              one line a drive (the default)\n"
    "  --json               JSON: one document, or an array for several machines\n"
    "  --csv                CSV (RFC 4180): one row a drive, exact bytes\n"
    "  --prometheus         the Prometheus text format, for a textfile collector\n"
    "  --output FILE        write the output to FILE, replacing it only once complete\n"
    "  --bytes              exact byte counts instead of KiB, MiB, GiB, TiB in the table\n"
    "  --servers-from FILE  more machines, one a line; blank lines and # comments skipped\n"
    "  --save FILE          one machine: also write the raw 15816-byte message to FILE\n"
    "  --file FILE          decode a saved message instead of asking a service\n"
    "  --help               this text\n"
    "  --version            the program's version\n"
    "\n"
    "Exit codes with one machine: 0 done, 2 bad argument, 3 service not running or\n"
    "machine not reachable, 4 access denied, 5 pipe busy, 6 malformed message, 7 other\n"
    "failure (the report may have been shown), 8 the pipe belongs to another account,\n"
    "10 the service is not installed (--start), 11 the machine took longer than --timeout.\n"
    "With several machines: 0 when every machine answered, 9 when some failed (one line\n"
    "each on standard error), 2 and 7 as above.\n";

namespace {

constexpr unsigned long MAX_TIMEOUT_SECONDS = 86400;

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

bool TakeFormat(ClientOptions& options, OutputFormat format, std::string& error)
{
    if (options.formatGiven) {
        error = "only one of --table, --json, --csv and --prometheus may be given";
        return false;
    }
    options.format = format;
    options.formatGiven = true;
    return true;
}

bool TakeTimeout(ClientOptions& options, const wchar_t* value, std::string& error)
{
    if (options.timeoutGiven) {
        error = "--timeout is given twice";
        return false;
    }
    unsigned long seconds = 0;
    bool valid = value != nullptr && value[0] != L'\0';
    for (const wchar_t* c = value; valid && *c != L'\0'; ++c) {
        valid = *c >= L'0' && *c <= L'9' && seconds <= MAX_TIMEOUT_SECONDS;
        seconds = seconds * 10 + static_cast<unsigned long>(*c - L'0');
    }
    if (!valid || seconds == 0 || seconds > MAX_TIMEOUT_SECONDS) {
        error = "--timeout needs a whole number of seconds from 1 to 86400";
        return false;
    }
    options.timeoutMs = seconds * 1000;
    options.timeoutGiven = true;
    return true;
}

}  // namespace

bool ParseOptions(int argc, const wchar_t* const* argv, ClientOptions& options, std::string& error)
{
    options = ClientOptions{};
    options.timeoutMs = DEFAULT_TIMEOUT_MS;
    for (int i = 1; i < argc; ++i) {
        const std::wstring argument = argv[i];
        const wchar_t* next = i + 1 < argc ? argv[i + 1] : nullptr;
        bool taken = true;
        if (argument == L"--help" || argument == L"-h" || argument == L"/?") {
            taken = TakeFlag(options.help, argument, error);
        } else if (argument == L"--version") {
            taken = TakeFlag(options.version, argument, error);
        } else if (argument == L"--start") {
            taken = TakeFlag(options.start, argument, error);
        } else if (argument == L"--bytes") {
            taken = TakeFlag(options.exactBytes, argument, error);
        } else if (argument == L"--table" || argument == L"--json" || argument == L"--csv" ||
                   argument == L"--prometheus") {
            const OutputFormat format = argument == L"--table"  ? OutputFormat::Table
                                        : argument == L"--json" ? OutputFormat::Json
                                        : argument == L"--csv"  ? OutputFormat::Csv
                                                                : OutputFormat::Prometheus;
            taken = TakeFormat(options, format, error);
        } else if (argument == L"--timeout") {
            ++i;
            taken = TakeTimeout(options, next, error);
        } else if (argument == L"--save" || argument == L"--file" || argument == L"--output" ||
                   argument == L"--servers-from") {
            ++i;
            std::wstring& slot = argument == L"--save"     ? options.saveFile
                                 : argument == L"--file"   ? options.readFile
                                 : argument == L"--output" ? options.outputFile
                                                           : options.serversFile;
            taken = TakeValue(slot, argument, next, error);
        } else if (!argument.empty() && argument[0] == L'-') {
            error = "unknown option " + Utf8FromWide(argument);
            taken = false;
        } else if (!IsServerName(argument)) {
            error = "not a server name: " + Utf8FromWide(argument);
            taken = false;
        } else {
            options.servers.push_back(argument);
        }
        if (!taken) {
            return false;
        }
    }
    if (!options.readFile.empty() && (!options.servers.empty() || !options.saveFile.empty() ||
                                      options.start || !options.serversFile.empty())) {
        error = "--file reads a saved message: it takes no SERVER, --servers-from, --start or "
                "--save";
        return false;
    }
    DropRepeatedServers(options.servers);
    return CheckMachineCount(options, error);
}

bool CheckMachineCount(const ClientOptions& options, std::string& error)
{
    if (!options.saveFile.empty() && options.servers.size() > 1) {
        error = "--save keeps the message of one machine, not of " +
                std::to_string(options.servers.size());
        return false;
    }
    if (options.servers.size() > MAX_MACHINES) {
        error = "a run asks at most " + std::to_string(MAX_MACHINES) + " machines, not " +
                std::to_string(options.servers.size());
        return false;
    }
    return true;
}
