// --check: thresholds as the monitoring plugins guidelines define them, and
// whole runs through the client's seam with their states, lines and
// performance data.
#include <gtest/gtest.h>

#include <cstring>

#include "../RecordText.h"
#include "Client/CheckRanges.h"
#include "Client/ClientMain.h"
#include "ClientRunFixture.h"
#include "PipeDouble.h"
#include "Shared/DriveReport.h"

namespace {

TEST(CheckRanges, AlertAsTheGuidelinesSay)
{
    // Each group probes a bound, a value just past it and one well away. A plain number N means 0
    // to N, which is why -1 alerts for "80".
    const struct {
        const char* range;
        double value;
        bool alerts;
    } cases[] = {
        // "80": outside 0 to 80; the bound itself is inside.
        {"80", 79.9, false},
        {"80", 80, false},
        {"80", 80.01, true},
        {"80", 0, false},
        {"80", 100, true},
        {"80", -1, true},
        // "10:": below 10.
        {"10:", 10, false},
        {"10:", 9.99, true},
        {"10:", 100, false},
        // "~:20": above 20, no lower end.
        {"~:20", 20, false},
        {"~:20", 20.5, true},
        {"~:20", -1000, false},
        // "10:20": outside both ends.
        {"10:20", 9, true},
        {"10:20", 10, false},
        {"10:20", 15, false},
        {"10:20", 20, false},
        {"10:20", 21, true},
        // "@10:20": inside, ends included.
        {"@10:20", 9, false},
        {"@10:20", 10, true},
        {"@10:20", 15, true},
        {"@10:20", 20, true},
        {"@10:20", 21, false},
        // 0 and 100 %.
        {"0", 0, false},
        {"0", 0.01, true},
        {"100", 100, false},
        {"99.5", 100, true},
        {"@100:", 100, true},
        {"~:", 100, false},
    };
    for (const auto& c : cases) {
        ThresholdRange range;
        std::string problem;
        // ASSERT rather than EXPECT, because a range that did not parse has nothing worth
        // comparing.
        ASSERT_TRUE(ParseRange(c.range, range, problem)) << c.range << ": " << problem;
        EXPECT_EQ(RangeAlerts(range, c.value), c.alerts) << c.range << " at " << c.value;
    }
}

TEST(CheckRanges, RefuseWhatIsNoRange)
{
    // Refused among others are ends in the wrong order, a decimal comma, an exponent, a
    // hexadecimal number, a leading blank and a colon with no number on either side.
    for (const char* text : {"", "@", "abc", "20:10", "1,5", "1e3", "@@1", "10:20:30", "~", ":",
                             "0x10", " 10", "1.2.3", "10:2.0.1"}) {
        ThresholdRange range;
        std::string problem;
        EXPECT_FALSE(ParseRange(text, range, problem)) << text;
        // The problem text has to quote what was typed, so the user can see which argument is
        // meant. For the empty string this holds with any text.
        EXPECT_NE(problem.find(text), std::string::npos) << problem;
    }
}

TEST(CheckRanges, ScaleForPerformanceDataInTheirOwnSyntax)
{
    // Scaling multiplies the bounds and leaves the syntax alone: "@" stays, and an open end stays
    // open, so "@10:20" by 10 gives "@100:200" and "~:20" gives "~:200". "33.333" shows that
    // decimals survive.
    const struct {
        const char* range;
        const char* scaled;
    } cases[] = {
        {"80", "800"},          {"10:", "100:"}, {"~:20", "~:200"},    {"10:20", "100:200"},
        {"@10:20", "@100:200"}, {"0.5", "5"},    {"33.333", "333.33"}, {"0:", "0:"},
    };
    for (const auto& c : cases) {
        ThresholdRange range;
        std::string problem;
        ASSERT_TRUE(ParseRange(c.range, range, problem));
        EXPECT_EQ(ScaledRange(range, 10), c.scaled) << c.range;
    }
}

TEST(CheckRanges, SizesWithBinaryAndDecimalUnits)
{
    // An "i" in the unit means powers of 1024, its absence powers of 1000: 1.5KiB is 1.5 * 1024 =
    // 1536, while 10kB and 10KB are both 10000. No unit means bytes.
    const struct {
        const char* text;
        std::uint64_t bytes;
    } cases[] = {
        {"4096", 4096},         {"0", 0},
        {"512B", 512},          {"500MiB", 500ULL << 20},
        {"20GiB", 20ULL << 30}, {"1TiB", 1ULL << 40},
        {"1.5KiB", 1536},       {"10kB", 10000},
        {"10KB", 10000},        {"1TB", 1000000000000ULL},
        {"5MB", 5000000ULL},    {"3PB", 3000000000000000ULL},
        {"2PiB", 2ULL << 50},   {"2.5GB", 2500000000ULL},
    };
    for (const auto& c : cases) {
        std::uint64_t bytes = 0;
        std::string problem;
        EXPECT_TRUE(ParseSize(c.text, bytes, problem)) << c.text << ": " << problem;
        EXPECT_EQ(bytes, c.bytes) << c.text;
    }
    // Units depend on case, so "1gib" is refused, and so is a blank before the unit. The last one
    // is a well-formed number that does not fit: about 10 to the 11th times 2 to the 50th is far
    // beyond 64 bits.
    for (const char* text : {"", "GiB", "5XB", "-1", "1 GiB", "1gib", "1e9", "99999999999PiB"}) {
        std::uint64_t bytes = 0;
        std::string problem;
        EXPECT_FALSE(ParseSize(text, bytes, problem)) << text;
    }
}

// A machine with C: 1 GiB, half free, unless a test says otherwise.
using CheckRunTest = ClientRunTest;

// Builds the message a server would send, putting entries[i] at the drive letters[i]. With "CN"
// the first entry goes to index 2 and the second to index 13, and both bits are set in the mask.
std::vector<unsigned char> Drives(const std::vector<DriveEntry>& entries, const char* letters)
{
    DriveReport report = {};
    // The test on the letter also ends the loop at the terminator when there are fewer letters
    // than entries, so nothing is read past the string.
    for (std::size_t i = 0; i < entries.size() && letters[i] >= 'A' && letters[i] <= 'Z'; ++i) {
        const std::size_t n = static_cast<std::size_t>(letters[i] - 'A');
        report.driveMask |= 1U << n;
        report.drives[n] = entries[i];
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(&report);
    return std::vector<unsigned char>(bytes, bytes + sizeof report);
}

// One drive with an empty label and the NTFS name. The type is the Windows drive type number: 2
// removable, 3 fixed, 4 remote, 5 CD-ROM. The last argument is free bytes, so Entry(3, 1000, 100)
// is 90 % used.
DriveEntry Entry(std::uint32_t type, std::uint64_t total, std::uint64_t free)
{
    DriveEntry entry = {};
    entry.driveType = type;
    SetText(entry.fileSystemName, L"NTFS");
    entry.totalBytes = total;
    entry.totalFreeBytes = free;
    return entry;
}

TEST_F(CheckRunTest, EachStateHasItsExitCodeFirstLineAndPerformanceData)
{
    // The byte figures are the thresholds turned into used bytes of the 1 GiB drive and cut to
    // whole bytes: 90 % of 1073741824 is 966367641.6, shown as 966367641. A limit on free space is
    // turned round: below 600 MiB free means above 1024 - 600 = 424 MiB used, 444596224. In the
    // last case 1 GiB free is the whole drive, so the limit on used bytes is 0.
    const struct {
        std::vector<const wchar_t*> thresholds;
        int code;
        const char* first;
    } cases[] = {
        {{},
         0,
         "KORVEX OK - 1 drive, the fullest C: 50 % used | 'C: used'=536870912B;;;0;1073741824 "
         "'C: used %'=50%;;;0;100\n"},
        {{L"--warning", L"50", L"--critical", L"90"},
         0,
         "KORVEX OK - 1 drive, the fullest C: 50 % used | "
         "'C: used'=536870912B;536870912;966367641;0;1073741824 'C: used %'=50%;50;90;0;100\n"},
        {{L"--warning", L"40", L"--critical", L"90"},
         1,
         "KORVEX WARNING - C: 50 % used (WARNING, above 40 %) | "
         "'C: used'=536870912B;429496729;966367641;0;1073741824 "
         "'C: used %'=50%;40;90;0;100\n"},
        {{L"--warning", L"10", L"--critical", L"49.9"},
         2,
         "KORVEX CRITICAL - C: 50 % used (CRITICAL, above 49.9 %) | "
         "'C: used'=536870912B;107374182;535797170;0;1073741824 "
         "'C: used %'=50%;10;49.9;0;100\n"},
        {{L"--warning-free", L"600MiB", L"--critical-free", L"100MiB"},
         1,
         "KORVEX WARNING - C: 512.0 MiB free (WARNING, below 600.0 MiB) | "
         "'C: used'=536870912B;444596224;968884224;0;1073741824 'C: used %'=50%;;;0;100\n"},
        {{L"--critical-free", L"1GiB", L"--warning", L"@40:60"},
         2,
         "KORVEX CRITICAL - C: 512.0 MiB free (CRITICAL, below 1.0 GiB) | "
         "'C: used'=536870912B;;0;0;1073741824 "
         "'C: used %'=50%;;;0;100\n"},
    };
    for (const auto& c : cases) {
        UsePipeDouble();
        std::vector<const wchar_t*> arguments = {L"--check"};
        arguments.insert(arguments.end(), c.thresholds.begin(), c.thresholds.end());
        EXPECT_EQ(RunClient(arguments), c.code) << c.first;
        // Compares the first line with its line break. If there is none, npos + 1 wraps to 0, the
        // piece is empty and the check fails.
        EXPECT_EQ(clientPipe.out.substr(0, clientPipe.out.find('\n') + 1), c.first);
        EXPECT_EQ(clientPipe.err, "") << "monitoring engines read standard output only";
    }
    // Looks at the output of the last case, which is still in the double after the loop: the lines
    // after the first give one drive each with its own state.
    EXPECT_NE(clientPipe.out.find("\nC: 50 % used, 512.0 MiB free of 1.0 GiB (fixed, NTFS): "
                                  "CRITICAL\n"),
              std::string::npos)
        << clientPipe.out;
}

TEST_F(CheckRunTest, EveryFailureIsUnknownWithItsReasonOnTheFirstLine)
{
    const struct {
        const char* what;
        std::vector<const wchar_t*> arguments;
        // Changes the double for one case. A plain function pointer is enough, since these lambdas
        // capture nothing and work on the global clientPipe.
        void (*script)();
        const char* first;
    } cases[] = {
        {"not running",
         {L"--check"},
         [] { clientPipe.openErrors = {ERROR_FILE_NOT_FOUND}; },
         "KORVEX UNKNOWN - the Korvex Service is not running or not listening"},
        {"access denied",
         {L"--check"},
         [] { clientPipe.openErrors = {ERROR_ACCESS_DENIED}; },
         "KORVEX UNKNOWN - opening \\\\.\\pipe\\korvexsvc: access denied"},
        {"a stranger's pipe",
         {L"--check"},
         [] { clientPipe.owner = PipeOwner::OtherUser; },
         "KORVEX UNKNOWN - \\\\.\\pipe\\korvexsvc belongs to MALLORY-PC\\mallory"},
        {"malformed",
         {L"--check"},
         [] { clientPipe.message.resize(100); },
         "KORVEX UNKNOWN - malformed report"},
        {"a bad threshold",
         {L"--check", L"--warning", L"80%"},
         [] {},
         "KORVEX UNKNOWN - not a threshold range: \"80%\""},
        {"a bad size",
         {L"--check", L"--critical-free", L"lots"},
         [] {},
         "KORVEX UNKNOWN - not a size: \"lots\""},
        {"an unknown option",
         {L"--check", L"--frobnicate"},
         [] {},
         "KORVEX UNKNOWN - unknown option --frobnicate"},
        {"a missing drive",
         {L"--check", L"--drives", L"C:,D:"},
         [] {},
         "KORVEX UNKNOWN - D: is not there"},
        {"a bad type",
         {L"--check", L"--types", L"fixed,floppy"},
         [] {},
         "KORVEX UNKNOWN - --types takes unknown, norootdir, removable, fixed, remote, cdrom, "
         "ramdisk, not floppy"},
    };
    for (const auto& c : cases) {
        UsePipeDouble();
        // Runs after UsePipeDouble, which would otherwise undo the failure just scripted.
        c.script();
        // 3 is the plugin exit code for UNKNOWN. Bad arguments give it too once --check is there,
        // instead of the client's usual code.
        EXPECT_EQ(RunClient(c.arguments), 3) << c.what;
        // rfind from position 0 can match only at the start, so this tests for a prefix and leaves
        // the rest of the line open.
        EXPECT_EQ(clientPipe.out.rfind(c.first, 0), 0U) << c.what << ": " << clientPipe.out;
        // A drive that is not there makes the check UNKNOWN, but the drives that were found still
        // deliver their figures; the other failures have nothing to measure.
        if (std::string(c.what) != "a missing drive") {
            EXPECT_EQ(clientPipe.out.find('|'), std::string::npos) << c.what << ": no data";
        } else {
            EXPECT_NE(clientPipe.out.find("| 'C: used'="), std::string::npos) << "C: is there";
        }
    }
    // Without --check the check's options are bad arguments as any other.
    UsePipeDouble();
    // The same option without --check is refused on standard error with the client's own exit
    // code, as no monitoring engine is reading then.
    EXPECT_EQ(RunClient({L"--warning", L"80"}), EXIT_BAD_ARGUMENT);
    EXPECT_EQ(clientPipe.err, "KorvexReport: --warning needs --check (see --help)\n");
}

TEST_F(CheckRunTest, DrivesAreChosenByNameOrType)
{
    // C: is 90 % used, D: 10 % and N:, a network drive, 50 %. R: and F: have a size of 0, as a
    // drive without a medium has.
    const std::vector<unsigned char> message =
        Drives({Entry(3, 1000, 100), Entry(3, 1000, 900), Entry(4, 1000, 500), Entry(5, 0, 0),
                Entry(2, 0, 0)},
               "CDNRF");
    // Names may come in either case and without the colon, as in "d:,N". A drive without a medium
    // is passed over when chosen by type, leaving none to check, but is a failure of its own when
    // asked for by name, as with R:. The 800 is 80 % of 1000 bytes.
    const struct {
        std::vector<const wchar_t*> arguments;
        int code;
        const char* first;
    } cases[] = {
        {{L"--check", L"--warning", L"80"},
         1,
         "KORVEX WARNING - C: 90 % used (WARNING, above 80 %) | 'C: used'"},
        {{L"--check", L"--warning", L"80", L"--drives", L"d:,N"},
         0,
         "KORVEX OK - 2 drives, the fullest N: 50 % used | 'D: used'=100B;800;;0;1000 "
         "'D: used %'=10%;80;;0;100 'N: used'=500B;800;;0;1000"},
        {{L"--check", L"--types", L"remote"}, 0, "KORVEX OK - 1 drive, the fullest N: 50 % used"},
        {{L"--check", L"--types", L"cdrom"}, 3, "KORVEX UNKNOWN - no drive to check"},
        {{L"--check", L"--drives", L"R:"}, 3, "KORVEX UNKNOWN - R: has no medium"},
    };
    for (const auto& c : cases) {
        UsePipeDouble();
        clientPipe.message = message;
        EXPECT_EQ(RunClient(c.arguments), c.code) << c.first;
        EXPECT_EQ(clientPipe.out.rfind(c.first, 0), 0U) << clientPipe.out;
    }
}

TEST_F(CheckRunTest, WithSeveralMachinesTheWorstWinsAndLabelsNameTheMachine)
{
    // "fine" keeps the default message of a half-full 1 GiB drive, "full" is at 95 % and "down"
    // cannot be opened, so one run brings together OK, CRITICAL and UNKNOWN.
    machineScripts[L"full"] = MachineScript();
    machineScripts[L"full"].message = Drives({Entry(3, 1000, 50)}, "C");
    machineScripts[L"fine"] = MachineScript();
    machineScripts[L"down"] = MachineScript();
    machineScripts[L"down"].openErrors = {ERROR_FILE_NOT_FOUND};
    EXPECT_EQ(RunClient({L"--check", L"--critical", L"90", L"fine", L"full", L"down"}), 2);
    const std::string& out = clientPipe.out;
    // The first line names the machines with something wrong and leaves out "fine". The failure of
    // "down" is told there as well, although CRITICAL decides the exit code.
    EXPECT_EQ(
        out.rfind("KORVEX CRITICAL - full C: 95 % used (CRITICAL, above 90 %), down: the Korvex "
                  "Service is not running",
                  0),
        0U)
        << out;
    // Labels begin with the machine, or the two C: drives would share one name. The figures come
    // in the order of the arguments, "fine" before "full", and the critical limit of 90 % is 900
    // for the 1000-byte drive.
    EXPECT_NE(out.find(" | 'fine C: used'=536870912B;;966367641;0;1073741824 'fine C: used "
                       "%'=50%;;90;0;100 'full C: used'=950B;;900;0;1000 "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\nfine: OK\nfine C: 50 % used"), std::string::npos) << out;
    EXPECT_NE(out.find("\ndown: UNKNOWN\n"), std::string::npos) << out;
    EXPECT_EQ(clientPipe.err, "");
}

// The worst state wins, within a machine and across machines, whatever the
// order: CRITICAL over WARNING over UNKNOWN over OK.
TEST_F(CheckRunTest, TheWorstStateWinsInAnyOrder)
{
    // C: 95 % used, D: 85 %: with --warning 80 --critical 90 one is each.
    const std::vector<unsigned char> both = Drives({Entry(3, 1000, 50), Entry(3, 1000, 150)}, "CD");
    // The same two drives with the letters exchanged, so that CRITICAL comes once first and once
    // last.
    const std::vector<unsigned char> reversed =
        Drives({Entry(3, 1000, 150), Entry(3, 1000, 50)}, "CD");
    for (const auto* message : {&both, &reversed}) {
        UsePipeDouble();
        clientPipe.message = *message;
        EXPECT_EQ(RunClient({L"--check", L"--warning", L"80", L"--critical", L"90"}), 2);
        EXPECT_EQ(clientPipe.out.rfind("KORVEX CRITICAL - ", 0), 0U) << clientPipe.out;
    }
    // The exit code is not the ranking: UNKNOWN is 3 but gives way to WARNING, 1, and to CRITICAL,
    // 2. So the result cannot be found by taking the largest code. In the last case the drive is
    // 10 % used and OK, and the failed machine makes the whole UNKNOWN.
    const struct {
        std::vector<unsigned char> first;
        std::vector<unsigned char> second;
        bool secondDown;
        int code;
        const char* state;
    } cases[] = {
        {Drives({Entry(3, 1000, 150)}, "C"), Drives({Entry(3, 1000, 50)}, "C"), false, 2,
         "CRITICAL"},
        {Drives({Entry(3, 1000, 50)}, "C"), Drives({Entry(3, 1000, 150)}, "C"), false, 2,
         "CRITICAL"},
        {Drives({Entry(3, 1000, 150)}, "C"), {}, true, 1, "WARNING"},
        {Drives({Entry(3, 1000, 50)}, "C"), {}, true, 2, "CRITICAL"},
        {Drives({Entry(3, 1000, 900)}, "C"), {}, true, 3, "UNKNOWN"},
    };
    for (const auto& c : cases) {
        UsePipeDouble();
        machineScripts[L"one"] = MachineScript();
        machineScripts[L"one"].message = c.first;
        machineScripts[L"two"] = MachineScript();
        if (c.secondDown) {
            machineScripts[L"two"].openErrors = {ERROR_FILE_NOT_FOUND};
        } else {
            machineScripts[L"two"].message = c.second;
        }
        EXPECT_EQ(
            RunClient({L"--check", L"--warning", L"80", L"--critical", L"90", L"one", L"two"}),
            c.code)
            << c.state;
        EXPECT_EQ(clientPipe.out.rfind(std::string("KORVEX ") + c.state + " - ", 0), 0U)
            << clientPipe.out;
    }
}

// No line but the first carries a '|' (Nagios reads more performance data
// after one on any line), and none a control character.
TEST_F(CheckRunTest, NoLineCarriesABarOrAControlCharacter)
{
    DriveEntry remote = Entry(4, 1000, 500);
    // A file system name comes from the other side and may hold anything. Here it has a bar and an
    // escape character, which would start performance data or a terminal sequence if printed as
    // they are.
    SetText(remote.fileSystemName, L"NT|FS x=1\x1b[2J");
    SetText(remote.volumeName, L"a|b");
    clientPipe.message = Drives({Entry(3, 1000, 100), remote}, "CN");
    EXPECT_EQ(RunClient({L"--check", L"--types", L"fixed,remote", L"--warning", L"80"}), 1);
    const std::string& out = clientPipe.out;
    // The first bar must be the one that separates the performance data. If there were no bar, the
    // left side would be npos and the right side 0, so the check would fail.
    EXPECT_EQ(out.find('|'), out.find(" | ") + 1) << out;
    // The search starts just past that bar and finds no second one.
    EXPECT_EQ(out.find('|', out.find(" | ") + 2), std::string::npos) << out;
    // The bar has become a slash and the escape character the UTF-8 form of U+FFFD, the three
    // bytes EF BF BD. The rest of the name stays readable.
    EXPECT_NE(
        out.find("\nN: 50 % used, 500 B free of 1000 B (network, NT/FS x=1\xEF\xBF\xBD[2J): OK\n"),
        std::string::npos)
        << out;
    for (char c : out) {
        // The cast matters where char is signed: the bytes of U+FFFD would be negative there and
        // count as control characters.
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << out;
    }
    // A failure's line, whatever its reason holds.
    UsePipeDouble();
    // The path with the bar would be part of the reason given, so text from the command line has
    // to be cleaned in the same way as names from a report.
    EXPECT_EQ(RunClient({L"--check", L"--file", L"C:\\a|b\\saved.bin"}), 3);
    EXPECT_EQ(clientPipe.out.rfind("KORVEX UNKNOWN - ", 0), 0U) << clientPipe.out;
    EXPECT_EQ(clientPipe.out.find('|'), std::string::npos) << clientPipe.out;
}

// A percentage is never shown on the other side of a threshold, nor 100 %
// for a drive that is not full; byte thresholds are whole bytes; free bytes
// above the size count as an empty drive.
TEST_F(CheckRunTest, NumbersAreNeverRoundedAcrossAThreshold)
{
    // More decimals appear when fewer would mislead: 8004 of 10000 bytes is 80.04 %, which as 80 %
    // would not look above the limit, and 99.996 % must not become 100 %. One byte of three is
    // shown as 33 %, since that is already clear of 20. In the last case 5000 free of 1000 counts
    // as 1000 free, because an unsigned 1000 - 5000 would wrap to a huge used size.
    const struct {
        DriveEntry drive;
        std::vector<const wchar_t*> thresholds;
        int code;
        const char* first;
    } cases[] = {
        {Entry(3, 10000, 1960),
         {L"--warning", L"80"},
         1,
         "KORVEX WARNING - C: 80.4 % used (WARNING, above 80 %) | 'C: used'=8040B;8000;;0;10000 "
         "'C: used %'=80.4%;80;;0;100\n"},
        {Entry(3, 10000, 1996),
         {L"--warning", L"80"},
         1,
         "KORVEX WARNING - C: 80.04 % used (WARNING, above 80 %) | "},
        {Entry(3, 10000, 10),
         {},
         0,
         "KORVEX OK - 1 drive, the fullest C: 99.9 % used | 'C: used'=9990B;;;0;10000 "
         "'C: used %'=99.9%;;;0;100\n"},
        {Entry(3, 100000, 4), {}, 0, "KORVEX OK - 1 drive, the fullest C: 99.996 % used | "},
        {Entry(3, 3, 2),
         {L"--warning", L"10:20"},
         1,
         "KORVEX WARNING - C: 33 % used (WARNING, above 20 %) | 'C: used'=1B;;;0;3 "},
        {Entry(3, 1000, 5000),
         {L"--critical", L"~:0"},
         0,
         "KORVEX OK - 1 drive, the fullest C: 0 % used | 'C: used'=0B;;~:0;0;1000 "},
    };
    for (const auto& c : cases) {
        UsePipeDouble();
        clientPipe.message = Drives({c.drive}, "C");
        std::vector<const wchar_t*> arguments = {L"--check"};
        arguments.insert(arguments.end(), c.thresholds.begin(), c.thresholds.end());
        EXPECT_EQ(RunClient(arguments), c.code) << c.first;
        EXPECT_EQ(clientPipe.out.rfind(c.first, 0), 0U) << clientPipe.out;
    }
    // The output is still that of the last case; its free bytes are shown as 1000, cut down from
    // the 5000 in the message.
    EXPECT_NE(clientPipe.out.find("\nC: 0 % used, 1000 B free of 1000 B (fixed, NTFS): OK"),
              std::string::npos)
        << "free never above the size: " << clientPipe.out;
}

TEST_F(CheckRunTest, DrivesAreCheckedOnceAndNotChosenTwoWays)
{
    clientPipe.message = Drives({Entry(3, 1000, 100)}, "C");
    EXPECT_EQ(RunClient({L"--check", L"--drives", L"C:,c,C:"}), 0);
    // The first and last match are the same, so the label is there once. The closing quote keeps
    // 'C: used %' from being counted.
    EXPECT_EQ(clientPipe.out.find("'C: used'"), clientPipe.out.rfind("'C: used'")) << "once";

    UsePipeDouble();
    EXPECT_EQ(RunClient({L"--check", L"--drives", L"C:", L"--types", L"fixed"}), 3);
    EXPECT_EQ(clientPipe.out.rfind("KORVEX UNKNOWN - --drives and --types do not go together", 0),
              0U)
        << clientPipe.out;
    // The conflict is found in the arguments alone, so the pipe must not have been opened.
    EXPECT_EQ(clientPipe.opens, 0);
}

// --check --save keeps the message as --save does elsewhere.
TEST_F(CheckRunTest, ACheckSavesTheMessageToo)
{
    const std::wstring saved = File(L"check.bin");
    EXPECT_EQ(RunClient({L"--check", L"--save", saved.c_str()}), 0) << clientPipe.out;
    const std::vector<unsigned char> expected = SampleReport();
    // The saved file has to match the message byte for byte; a check that printed its result but
    // changed or shortened the file would fail here.
    EXPECT_EQ(Contents(saved), std::string(expected.begin(), expected.end()));
}

}  // namespace
