// The client's command line and machine names.
#include <gtest/gtest.h>

#include "Client/MachineNames.h"
#include "Client/Options.h"
#include "Client/TextCoding.h"

namespace {

// The formats by the switch that selects them.
enum class F { Table, Json, Csv, Prometheus };

const wchar_t* SwitchOf(F format)
{
    // The order must be that of the enumerators in F, whose values are the indexes: F::Csv is 2
    // and picks --csv.
    static const wchar_t* const SWITCHES[] = {L"--table", L"--json", L"--csv", L"--prometheus"};
    return SWITCHES[static_cast<int>(format)];
}

// Runs each row through ParseOptions. A row that should parse has its servers, format, exact flag
// and two file names compared; a row that should fail has only its message compared, so its other
// columns are fillers.
TEST(ClientOptions, CommandLines)
{
    struct Case {
        // The arguments without the program name, which the loop puts in front.
        std::vector<const wchar_t*> argv;
        bool ok;
        const wchar_t* servers;  // joined with ','
        F format;
        bool exact;
        const wchar_t* save;
        const wchar_t* file;
        const char* error;
    };
    // The accepted --start and --timeout 5 show only that parsing goes through, since no column
    // holds their values. The timeout rows stand just outside both ends of the range, 0 and 86401,
    // and add a fraction and a missing value.
    const Case cases[] = {
        {{}, true, L"", F::Table, false, L"", L"", ""},
        {{L"fileserver"}, true, L"fileserver", F::Table, false, L"", L"", ""},
        {{L"host-1.corp.example", L"--json"},
         true,
         L"host-1.corp.example",
         F::Json,
         false,
         L"",
         L"",
         ""},
        {{L"--bytes", L"--save", L"r.bin"}, true, L"", F::Table, true, L"r.bin", L"", ""},
        {{L"--file", L"r.bin", L"--json"}, true, L"", F::Json, false, L"", L"r.bin", ""},
        // Several machines, in order, each once whatever its case.
        {{L"a", L"b", L"A", L".", L"--csv"}, true, L"a,b,.", F::Csv, false, L"", L"", ""},
        {{L"--prometheus", L"--start", L"--timeout", L"5", L"x"},
         true,
         L"x",
         F::Prometheus,
         false,
         L"",
         L"",
         ""},
        // The names as given, not as the ANSI code page would spell them.
        {{L"--save", L"\u03A9saved.bin"}, true, L"", F::Table, false, L"\u03A9saved.bin", L"", ""},
        {{L"--file", L"\u65E5\u672C.bin"},
         true,
         L"",
         F::Table,
         false,
         L"",
         L"\u65E5\u672C.bin",
         ""},
        {{L"--save"}, false, L"", F::Table, false, L"", L"", "--save needs a file name"},
        {{L"--save", L""}, false, L"", F::Table, false, L"", L"", "--save needs a file name"},
        {{L"--file", L"--json"},
         false,
         L"",
         F::Table,
         false,
         L"",
         L"",
         "--file needs a file name, not --json"},
        {{L"--save", L"a.bin", L"--save", L"b.bin"},
         false,
         L"",
         F::Table,
         false,
         L"",
         L"",
         "--save is given twice"},
        {{L"--json", L"--json"},
         false,
         L"",
         F::Table,
         false,
         L"",
         L"",
         "only one of --table, --json, --csv, --prometheus and --check may be given"},
        {{L"--csv", L"--table"},
         false,
         L"",
         F::Table,
         false,
         L"",
         L"",
         "only one of --table, --json, --csv, --prometheus and --check may be given"},
        {{L"--start", L"--start"}, false, L"", F::Table, false, L"", L"", "--start is given twice"},
        {{L"--timeout", L"0"},
         false,
         L"",
         F::Table,
         false,
         L"",
         L"",
         "--timeout needs a whole number of seconds from 1 to 86400"},
        {{L"--timeout", L"1.5"},
         false,
         L"",
         F::Table,
         false,
         L"",
         L"",
         "--timeout needs a whole number of seconds from 1 to 86400"},
        {{L"--timeout", L"86401"},
         false,
         L"",
         F::Table,
         false,
         L"",
         L"",
         "--timeout needs a whole number of seconds from 1 to 86400"},
        {{L"--timeout"},
         false,
         L"",
         F::Table,
         false,
         L"",
         L"",
         "--timeout needs a whole number of seconds from 1 to 86400"},
        {{L"--timeout", L"5", L"--timeout", L"6"},
         false,
         L"",
         F::Table,
         false,
         L"",
         L"",
         "--timeout is given twice"},
        {{L"--output", L"--csv"},
         false,
         L"",
         F::Table,
         false,
         L"",
         L"",
         "--output needs a file name, not --csv"},
        {{L"--frobnicate"}, false, L"", F::Table, false, L"", L"", "unknown option --frobnicate"},
        {{L"a", L"b", L"--save", L"r.bin"},
         false,
         L"",
         F::Table,
         false,
         L"",
         L"",
         "--save keeps the message of one machine, not of 2"},
        {{L"host\\pipe\\other"},
         false,
         L"",
         F::Table,
         false,
         L"",
         L"",
         "not a server name: host\\pipe\\other"},
        {{L"host/x"}, false, L"", F::Table, false, L"", L"", "not a server name: host/x"},
        {{L"\uFF48ost"},
         false,
         L"",
         F::Table,
         false,
         L"",
         L"",
         "not a server name: \xEF\xBD\x88ost"},
        {{L"--file", L"r.bin", L"host"},
         false,
         L"",
         F::Table,
         false,
         L"",
         L"",
         "--file reads a saved message: it takes no SERVER, --servers-from, --start or --save"},
        {{L"--file", L"r.bin", L"--start"},
         false,
         L"",
         F::Table,
         false,
         L"",
         L"",
         "--file reads a saved message: it takes no SERVER, --servers-from, --start or --save"},
    };
    for (const Case& c : cases) {
        // The parser gets a count and no null pointer at the end of the array, so the count alone
        // must stop it.
        std::vector<const wchar_t*> argv = {L"KorvexReport"};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        // Fresh for each row, so that no server or file name is carried from one case into the
        // next.
        ClientOptions options;
        std::string error;
        const Failure parsed = ParseOptions(static_cast<int>(argv.size()), argv.data(), options);
        const bool ok = !Failed(parsed);
        error = parsed.message;
        // The arguments as UTF-8 text, added to each check so that a failure tells which row it
        // came from.
        std::string label;
        for (const wchar_t* argument : c.argv) {
            label += Utf8FromWide(argument) + " ";
        }
        EXPECT_EQ(ok, c.ok) << label << error;
        if (ok) {
            // Joining the names checks their number, order and duplicates in one comparison: a, b,
            // A and . must come out as "a,b,." because A repeats a.
            std::wstring servers;
            for (const std::wstring& server : options.servers) {
                servers += (servers.empty() ? L"" : L",") + server;
            }
            EXPECT_EQ(servers, c.servers) << label;
            // Compares the characters, not the pointers. A successful parse must have set format
            // even when no format switch was given; the rows without one expect --table.
            EXPECT_STREQ(options.format->option, SwitchOf(c.format)) << label;
            EXPECT_EQ(options.exactBytes, c.exact) << label;
            EXPECT_EQ(options.saveFile, c.save) << label;
            EXPECT_EQ(options.readFile, c.file) << label;
        } else {
            EXPECT_EQ(error, c.error) << label;
        }
    }
}

// Names no host can have are refused as other bad names are.
TEST(ClientOptions, NamesFollowTheLimitsOfHostNames)
{
    // 63 characters is the most that one label of a DNS name may have.
    const std::wstring label63(63, L'a');
    // Three labels of 63, three dots and a last label of 61 make 189 + 3 + 61 = 253, the longest
    // name accepted without a closing dot.
    std::wstring name253 =
        label63 + L"." + label63 + L"." + label63 + L"." + std::wstring(61, L'b');
    // One closing dot is accepted and not counted in the 253, but an empty label elsewhere is
    // refused. A name needs more than hyphens and underscores, though both may occur in it. Adding
    // b to name253 leaves its last label at 62, so only the total length is wrong there; adding a
    // to label63 breaks only the label's limit.
    const struct {
        std::wstring name;
        bool ok;
    } cases[] = {
        {L".", true},
        {L"fs01", true},
        {L"fs01.corp.example", true},
        {L"fs01.corp.", true},
        {L"FS_01-a", true},
        {label63, true},
        {name253, true},
        {name253 + L".", true},
        {L"..", false},
        {L"...", false},
        {L"_", false},
        {L"-", false},
        {L"-_-", false},
        {L".fs01", false},
        {L"fs01..corp", false},
        {L"fs01.corp..", false},
        {label63 + L"a", false},
        {name253 + L"b", false},
        {std::wstring(256, L'a'), false},
        {L"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsServerName(c.name), c.ok) << Utf8FromWide(c.name);
    }
    // In a list the same: a name no host can have is a bad line.
    const wchar_t* argv[] = {L"KorvexReport", L"fs01..corp"};
    ClientOptions options;
    // The count of 2 includes the program name. The same rule must hold when the name arrives
    // through the command line, with the name repeated in the message.
    EXPECT_EQ(ParseOptions(2, argv, options).message, "not a server name: fs01..corp");
}

}  // namespace
