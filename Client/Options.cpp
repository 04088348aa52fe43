/*
 * Turns the argument array into a ClientOptions, or into a bad-argument Failure at the first thing
 * wrong, and composes the --help text. ParseOptions walks the arguments once and hands options to
 * small Take functions, which refuse a second use, check the value and fill the field. Rules that
 * span several options are tested after the walk, so the order on the command line does not matter
 * to them. Parsing, help and error texts share the OutputFormats() table.
 */
#include "Client/Options.h"

#include <algorithm>

#include "Client/DriveRows.h"
#include "Client/MachineNames.h"
#include "Client/TextCoding.h"

namespace {

// The formats' switches joined: "--table|--json|--csv|--prometheus".
std::string FormatSwitches(const char* separator)
{
    std::string switches;
    for (const OutputFormat& format : OutputFormats()) {
        // The separator goes before every row but the first, so none trails at the end.
        switches += (switches.empty() ? "" : separator) + Utf8FromWide(format.option);
    }
    return switches;
}

// "  --option" padded to the column where the help begins.
std::string HelpLine(const std::string& option, const char* help)
{
    constexpr std::size_t HELP_COLUMN = 23;
    std::string line = "  " + option;
    // Pads to 23 characters, but adds at least one space to a longer text: "  --help" has 8
    // characters and gets 15 spaces, while a line of 30 gets one.
    line.resize(std::max(line.size() + 1, HELP_COLUMN), ' ');
    return line + help + "\n";
}

}  // namespace

std::string UsageText()
{
    // A row added to OutputFormats() shows up in the usage lines and in the option list below
    // without an edit here.
    const std::string formats = "[" + FormatSwitches("|") + "]";
    // The numbers in this text are typed in, not computed: the default of 30 seconds repeats
    // DEFAULT_TIMEOUT_MS (30000) and has to be changed along with it.
    std::string text =
        "usage: KorvexReport [--start] [--timeout SECONDS] " + formats + "\n" +
        "                    [--output FILE] [--bytes] [SERVER...] [--servers-from FILE]\n"
        "       KorvexReport [SERVER] --save FILE [options]\n"
        "       KorvexReport --file FILE [--bytes] " +
        formats +
        "\n"
        "       KorvexReport --help | --version\n"
        "\n"
        "Reads the drive report of the Korvex Service on each SERVER (default: this machine,\n"
        "also written \".\") from \\\\SERVER\\pipe\\korvexsvc, at most 32 machines at a time.\n"
        "\n" +
        HelpLine("--start", "start KORVEXSVC on each machine first and wait until it runs") +
        HelpLine("--timeout SECONDS", "how long each machine may take in all (default 30)");
    for (const OutputFormat& format : OutputFormats()) {
        text += HelpLine(Utf8FromWide(format.option), format.help);
    }
    // An empty option makes a continuation line: HelpLine pads its two spaces to the help column,
    // so the text lines up under the help above it.
    return text +
           HelpLine("--warning RANGE", "--check: warn on a drive's used % in RANGE's terms") +
           HelpLine(
               "--critical RANGE",
               "--check: the same for critical (80 alerts above 80; 10:, ~:20, 10:20, @10:20)") +
           HelpLine("--warning-free SIZE", "--check: warn when free space falls below SIZE") +
           HelpLine("--critical-free SIZE",
                    "--check: the same for critical (500MiB, 20GiB, 1TB, or bytes)") +
           HelpLine("--drives C:,D:", "--check: these drives (default: the fixed ones)") +
           HelpLine("--types fixed,remote",
                    "--check: the drives of these types: fixed, remote, removable, cdrom,") +
           HelpLine("", "ramdisk, norootdir, unknown (not with --drives)") +
           HelpLine("--output FILE", "write the output to FILE, replacing it only once complete") +
           HelpLine("--bytes", "exact byte counts instead of KiB, MiB, GiB, TiB in the table") +
           HelpLine("--servers-from FILE",
                    "more machines, one a line; blank lines and # comments skipped") +
           HelpLine("--save FILE", "one machine: also write the raw 15816-byte message to FILE") +
           HelpLine("--file FILE", "decode a saved message instead of asking a service") +
           HelpLine("--help", "this text") + HelpLine("--version", "the program's version") +
           "\n"
           "Exit codes with one machine: 0 done, 2 bad argument, 3 service not running or\n"
           "machine not reachable, 4 access denied, 5 pipe busy, 6 malformed message, 7 other\n"
           "failure (the report may have been shown), 8 the pipe belongs to another account,\n"
           "10 the service is not installed (--start), 11 no answer within --timeout.\n"
           "With several machines: 0 when every machine answered, 9 when some failed (one line\n"
           "each on standard error), 2 and 7 as above.\n"
           "\n"
           "Each read costs the machine one start of its one-shot service, which answers one\n"
           "client and stops.\n"
           "\n"
           "Examples:\n"
           "  KorvexReport --start fs01                         one machine, as a table\n"
           "  KorvexReport --start --csv --servers-from hosts.txt --output drives.csv\n"
           "  KorvexReport --check --start --warning 80 --critical 90 fs01\n";
}

namespace {

// The limit keeps the milliseconds within 32 bits: 86400 * 1000 is 86,400,000. The error text in
// TakeTimeout repeats the number.
constexpr unsigned long MAX_TIMEOUT_SECONDS = 86400;

// The flag itself remembers that the option was seen, so it must be false before parsing starts;
// ParseOptions resets the whole struct for that.
bool TakeFlag(bool& flag, const std::wstring& argument, std::string& error)
{
    if (flag) {
        error = Utf8FromWide(argument) + " is given twice";
        return false;
    }
    flag = true;
    return true;
}

// An empty slot means the option has not been given yet. That is why an empty value is refused:
// once stored, it would look absent to the later checks.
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
    // Catches a forgotten file name: in "--save --bytes" the next option would otherwise be
    // swallowed as the file.
    if (value[0] == L'-') {
        // A file whose name starts with '-' is still reachable as .\-name.
        error = Utf8FromWide(option) + " needs a file name, not " + Utf8FromWide(value);
        return false;
    }
    slot = value;
    return true;
}

// Shared by the options that need --check. The caller passes in whether its option was seen
// before, since that is kept in different places: a range's given, a separate flag or a list that
// is not empty. The first name is kept for a later message, so "--drives C: --warning 80" without
// --check complains about --drives.
bool Given(ClientOptions& options, const std::wstring& option, bool already, std::string& error)
{
    if (already) {
        error = Utf8FromWide(option) + " is given twice";
        return false;
    }
    if (options.checkOptionGiven.empty()) {
        options.checkOptionGiven = Utf8FromWide(option);
    }
    return true;
}

bool TakeRange(ClientOptions& options, const std::wstring& option, const wchar_t* value,
               ThresholdRange& range, std::string& error)
{
    if (!Given(options, option, range.given, error)) {
        return false;
    }
    // A missing value is passed on as an empty text, which leaves the decision to ParseRange.
    return ParseRange(value == nullptr ? std::string() : Utf8FromWide(value), range, error);
}

bool TakeSize(ClientOptions& options, const std::wstring& option, const wchar_t* value, bool& given,
              std::uint64_t& bytes, std::string& error)
{
    if (!Given(options, option, given, error)) {
        return false;
    }
    // Set before the size is parsed; if parsing fails, ParseOptions returns the failure at once.
    given = true;
    return ParseSize(value == nullptr ? std::string() : Utf8FromWide(value), bytes, error);
}

// The items of a comma-separated value.
std::vector<std::string> Items(const wchar_t* value)
{
    std::vector<std::string> items;
    const std::string text = value == nullptr ? std::string() : Utf8FromWide(value);
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(',', start)) != std::string::npos; start = end + 1) {
        items.push_back(text.substr(start, end - start));
    }
    // What follows the last comma is an item too, even when empty: "C:,D:" gives two items, "C:,"
    // gives "C:" and an empty one, and a missing value gives one empty item. The list therefore
    // has at least one item.
    items.push_back(text.substr(start));
    return items;
}

// --drives C:,D: (or c,d): letters in the order given.
bool TakeDrives(ClientOptions& options, const wchar_t* value, std::string& error)
{
    // A list that is not empty marks --drives as given. This works because Items returns at least
    // one item, and an item is either refused or leaves its letter in the list.
    if (!Given(options, L"--drives", !options.check.drives.empty(), error)) {
        return false;
    }
    for (const std::string& item : Items(value)) {
        // "c" and "C:" pass; an empty item, "CD" and "C:/" do not.
        const bool letter =
            (item.size() == 1 || (item.size() == 2 && item[1] == ':')) &&
            ((item[0] >= 'A' && item[0] <= 'Z') || (item[0] >= 'a' && item[0] <= 'z'));
        if (!letter) {
            error = "--drives takes drive letters such as C:,D:, not " + item;
            return false;
        }
        // Clearing bit 0x20 turns a lower-case ASCII letter into upper case, 'c' (0x63) into 'C'
        // (0x43), and leaves upper case as it is. It holds for letters only, so the test above has
        // to come first.
        const char upper = static_cast<char>(item[0] & ~0x20);
        // C:,c: is one drive, checked once.
        if (std::find(options.check.drives.begin(), options.check.drives.end(), upper) ==
            options.check.drives.end()) {
            options.check.drives.push_back(upper);
        }
    }
    return true;
}

// --types fixed,remote: the type labels of the Prometheus output.
bool TakeTypes(ClientOptions& options, const wchar_t* value, std::string& error)
{
    if (!Given(options, L"--types", !options.check.types.empty(), error)) {
        return false;
    }
    // The labels of types 0 to 6, joined for the error text.
    std::string known;
    for (std::uint32_t type = 0; type <= 6; ++type) {
        known += (type == 0 ? "" : ", ") + std::string(DriveTypeLabel(type));
    }
    for (const std::string& item : Items(value)) {
        bool found = false;
        // The item must equal a label exactly; upper and lower case count as different.
        for (std::uint32_t type = 0; type <= 6; ++type) {
            found = found || item == DriveTypeLabel(type);
        }
        if (!found) {
            error = "--types takes " + known;
            error += ", not " + item;
            return false;
        }
        // Unlike in TakeDrives, a repeated item is stored again.
        options.check.types.push_back(item);
    }
    return true;
}

// Goes by formatGiven and not by format, because ParseOptions presets format to the first row.
// Giving the same format twice is refused as well.
bool TakeFormat(ClientOptions& options, const OutputFormat* format, std::string& error)
{
    if (options.formatGiven) {
        std::string names = FormatSwitches(", ");
        // Turns the last comma into a word: "--table, --json, --csv" becomes "--table, --json and
        // --csv". This needs at least two rows in OutputFormats(), or there is no separator to
        // find and replace throws.
        const std::size_t last = names.rfind(", ");
        names.replace(last, 2, " and ");
        error = "only one of " + names + " may be given";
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
        // The bound is tested before the multiplication, so the loop ends long before seconds
        // could overflow: 1000000 fails at its seventh digit, because seconds is already 100000.
        // The sum below still runs once for a refused character, but valid is false by then and
        // the result is dropped.
        valid = *c >= L'0' && *c <= L'9' && seconds <= MAX_TIMEOUT_SECONDS;
        seconds = seconds * 10 + static_cast<unsigned long>(*c - L'0');
    }
    // 100000 gets through the loop, which tests the bound only before it adds a digit, so the
    // total is tested once more here.
    if (!valid || seconds == 0 || seconds > MAX_TIMEOUT_SECONDS) {
        error = "--timeout needs a whole number of seconds from 1 to 86400";
        return false;
    }
    options.timeoutMs = seconds * 1000;
    options.timeoutGiven = true;
    return true;
}

}  // namespace

Failure ParseOptions(int argc, const wchar_t* const* argv, ClientOptions& options)
{
    std::string error;
    // Value-initialising clears the flags and texts, the state the Take functions read as "not
    // given yet". The defaults that are not zero have to follow it.
    options = ClientOptions{};
    options.timeoutMs = DEFAULT_TIMEOUT_MS;
    options.format = &OutputFormats().front();
    for (int i = 1; i < argc; ++i) {
        const std::wstring argument = argv[i];
        // Null after the last argument, which the Take functions treat as a missing value. The ++i
        // in the branches below skips the value; past the end it merely lets the loop finish.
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
        } else if (argument == L"--warning" || argument == L"--critical") {
            ++i;
            taken = TakeRange(
                options, argument, next,
                argument == L"--warning" ? options.check.warning : options.check.critical, error);
        } else if (argument == L"--warning-free") {
            ++i;
            taken = TakeSize(options, argument, next, options.check.warningFreeGiven,
                             options.check.warningFree, error);
        } else if (argument == L"--critical-free") {
            ++i;
            taken = TakeSize(options, argument, next, options.check.criticalFreeGiven,
                             options.check.criticalFree, error);
        } else if (argument == L"--drives") {
            ++i;
            taken = TakeDrives(options, next, error);
        } else if (argument == L"--types") {
            ++i;
            taken = TakeTypes(options, next, error);
        } else if (FindOutputFormat(argument) != nullptr) {
            // Formats are found through their table, so a new one needs no branch here.
            taken = TakeFormat(options, FindOutputFormat(argument), error);
        } else if (argument == L"--timeout") {
            ++i;
            taken = TakeTimeout(options, next, error);
        } else if (argument == L"--save" || argument == L"--file" || argument == L"--output" ||
                   argument == L"--servers-from") {
            ++i;
            // These four options follow the same rules in TakeValue and differ only in the field
            // they fill.
            std::wstring& slot = argument == L"--save"     ? options.saveFile
                                 : argument == L"--file"   ? options.readFile
                                 : argument == L"--output" ? options.outputFile
                                                           : options.serversFile;
            taken = TakeValue(slot, argument, next, error);
        } else if (!argument.empty() && argument[0] == L'-') {
            // Stands after the known options and before the server names, so that a mistyped
            // option is reported as one and not as a bad machine name. An empty argument goes on
            // to IsServerName.
            error = "unknown option " + Utf8FromWide(argument);
            taken = false;
        } else if (!IsServerName(argument)) {
            error = "not a server name: " + Utf8FromWide(argument) + ServerNameAdvice(argument);
            taken = false;
        } else {
            options.servers.push_back(argument);
        }
        if (!taken) {
            return BadArgument(error);
        }
    }
    // --output, --bytes, --timeout and a format pass this test together with --file.
    if (!options.readFile.empty() && (!options.servers.empty() || !options.saveFile.empty() ||
                                      options.start || !options.serversFile.empty())) {
        return BadArgument("--file reads a saved message: it takes no SERVER, --servers-from, "
                           "--start or --save");
    }
    // A format whose exitCode is set counts as the check. Testing after the loop lets --warning
    // stand before --check.
    if (!options.checkOptionGiven.empty() && options.format->exitCode == nullptr) {
        return BadArgument(options.checkOptionGiven + " needs --check");
    }
    if (!options.check.drives.empty() && !options.check.types.empty()) {
        return BadArgument("--drives and --types do not go together: --drives names the drives "
                           "to check, --types chooses them by type");
    }
    // Repeats go before the machines are counted, so "--save FILE fs01 fs01" is one machine and
    // passes.
    DropRepeatedServers(options.servers);
    return CheckMachineCount(options);
}

// Scans the raw arguments on its own, because ParseOptions stops at the first bad one and may not
// reach --check: for "--bogus --check" the answer here is still true.
bool AsksForCheck(int argc, const wchar_t* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::wstring(argv[i]) == L"--check") {
            return true;
        }
    }
    return false;
}

// Counts options.servers as it stands, so repeats have to be dropped by the caller first. An empty
// list means this machine and counts as one, not as several.
Failure CheckMachineCount(const ClientOptions& options)
{
    if (!options.saveFile.empty() && options.servers.size() > 1) {
        return BadArgument("--save keeps the message of one machine, not of " +
                           std::to_string(options.servers.size()));
    }
    const bool several = options.servers.size() > 1;
    // The format's row tells whether it can show one machine, several, or both.
    if ((several && !options.format->forMany) || (!several && !options.format->forOne)) {
        return BadArgument(Utf8FromWide(options.format->option) + " is not for " +
                           (several ? "several machines" : "one machine"));
    }
    // Exactly MAX_MACHINES is still accepted.
    if (options.servers.size() > MAX_MACHINES) {
        return BadArgument("a run asks at most " + std::to_string(MAX_MACHINES) +
                           " machines, not " + std::to_string(options.servers.size()));
    }
    return NoFailure();
}
