// The output formats and the text they are made of: UTF-16 to UTF-8, sizes,
// drive types, and each renderer for one machine and for several.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>

#include "../RecordText.h"
#include "Client/DriveRows.h"
#include "Client/MachineNames.h"
#include "Client/Options.h"
#include "Client/TextCoding.h"
#include "Client/render/TableFormat.h"
#include "Rendered.h"

namespace {

// Builds the report that the single-machine table and JSON tests share: C: with full figures, D:
// with a label beyond ASCII, R: with no names and no sizes. Both tests spell out these values, so
// a change here must be carried into their expected text.
DriveReport SampleReport()
{
    DriveReport report;
    std::memset(&report, 0, sizeof report);
    // Bit n stands for the letter n places after A, and the same n indexes drives: 2 is C, 3 is D,
    // 17 is R. As a number the mask is 4 + 8 + 131072 = 131084.
    report.driveMask = (1U << 2) | (1U << 3) | (1U << 17);
    DriveEntry& c = report.drives[2];
    c.driveType = 3;
    SetText(c.fileSystemName, L"NTFS");
    c.totalBytes = 2ULL << 40;  // 2 TiB
    // 512 GiB free of 2048 GiB leaves three quarters used, the 75% of the table test.
    c.totalFreeBytes = 1ULL << 39;
    DriveEntry& d = report.drives[3];
    d.driveType = 4;
    // "Données " and U+1F4BE (a floppy disk), as UTF-16 with a surrogate pair.
    const wchar_t label[] = {L'D', L'o', L'n', L'n', 0x00E9, L'e', L's', L' ', 0xD83D, 0xDCBE, 0};
    // The copy takes the closing zero along, and volumeName must have room for all 11 units.
    std::memcpy(d.volumeName, label, sizeof label);
    SetText(d.fileSystemName, L"NTFS");
    d.totalBytes = 1536;
    // 1024 of 1536 bytes are used, 66.67 percent, so the expected 67% also pins rounding to the
    // nearest whole number.
    d.totalFreeBytes = 512;
    // With a total of zero there is no share to work out; the table shows a dash for both sizes
    // and for the use.
    report.drives[17].driveType = 5;
    return report;
}

TEST(TextCoding, Utf16BecomesUtf8WithLoneSurrogatesReplaced)
{
    // The pair joins as 0x10000 + (0x3D << 10) + 0xBE = 0x1F4BE, four bytes in UTF-8. The count of
    // 3 includes the zero, which must end the text and not appear in it.
    const char16_t pair[] = {0xD83D, 0xDCBE, 0};
    // A high surrogate followed by a letter, and a low one with no high before it. Each turns into
    // U+FFFD, the bytes EF BF BD, and the letter after the first is kept.
    const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00, 0};
    const char16_t unterminated[] = {u'a', u'b', u'c'};
    EXPECT_EQ(Utf8FromUtf16(pair, 3), "\xF0\x9F\x92\xBE");
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the b
    // would become part of \xBD.
    EXPECT_EQ(Utf8FromUtf16(lone, 5), "a\xEF\xBF\xBD"
                                      "b\xEF\xBF\xBD");
    EXPECT_EQ(Utf8FromUtf16(unterminated, 2), "ab") << "stops at the field's end";
    // Here the count ends before a low surrogate could follow, so the high one is treated as lone.
    const char16_t highAtEnd[] = {u'a', 0xD83D};
    EXPECT_EQ(Utf8FromUtf16(highAtEnd, 2), "a\xEF\xBF\xBD");
}

// The unit steps up at 1024, not at 1000, and plain bytes carry no decimal. 252 GiB plus 2^29
// bytes, half a GiB, gives 252.5 GiB. With the second argument true the same number comes out as
// bare digits without a unit.
TEST(TableFormat, SizesInBinaryUnitsOrExactBytes)
{
    const struct {
        std::uint64_t bytes;
        const char* shown;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {10ULL << 20, "10.0 MiB"},
        {(252ULL << 30) + (1ULL << 29), "252.5 GiB"},
        {2ULL << 40, "2.0 TiB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatSize(c.bytes, false), c.shown);
        EXPECT_EQ(FormatSize(c.bytes, true), std::to_string(c.bytes));
    }
}

TEST(DriveRows, DriveTypesInWords)
{
    // The index is the drive type's number. 7 lies past the last known type and must fall back to
    // the same word as 0.
    const char* const names[] = {"unknown", "no root", "removable", "fixed",
                                 "network", "CD-ROM",  "RAM disk",  "unknown"};
    for (std::uint32_t type = 0; type < 8; ++type) {
        EXPECT_STREQ(DriveTypeName(type), names[type]);
    }
}

// Widths count characters, not bytes or UTF-16 units: D:'s label is 9 characters but 13 bytes, and
// the label column is 9 wide plus a gap of two. Text is set to the left, sizes and percentages to
// the right.
TEST(TableFormat, OneAlignedLineAPresentDrive)
{
    EXPECT_EQ(Rendered(L"--table", {AnswerOf(SampleReport(), L".")}),
              "Drive  Type     Label      File system     Size       Free  Use%\n"
              "C:     fixed               NTFS         2.0 TiB  512.0 GiB   75%\n"
              "D:     network  Donn\xC3\xA9"
              "es \xF0\x9F\x92\xBE  NTFS         1.5 KiB      512 B   67%\n"
              "R:     CD-ROM                                 -          -     -\n");
}

// One machine gives a bare object at the top level, where several give an array. Parsing the text
// first also proves that it is valid JSON.
TEST(JsonFormat, HoldsTheMaskAndEveryPresentDriveExactly)
{
    const nlohmann::json document =
        nlohmann::json::parse(Rendered(L"--json", {AnswerOf(SampleReport(), L".")}));
    EXPECT_EQ(document["source"], ".");
    EXPECT_EQ(document["driveMask"], (1U << 2) | (1U << 3) | (1U << 17));
    // ASSERT, not EXPECT: the lines below index the array, and an index past the end of a const
    // array is undefined in this library.
    ASSERT_EQ(document["drives"].size(), 3U);
    const nlohmann::json& c = document["drives"][0];
    EXPECT_EQ(c["letter"], "C");
    EXPECT_EQ(c["driveType"], 3);
    EXPECT_EQ(c["type"], "fixed");
    // Read as a 64-bit integer, so that a size written as a rounded number would not pass.
    EXPECT_EQ(c["totalBytes"].get<std::uint64_t>(), 2ULL << 40);
    EXPECT_EQ(c["totalFreeBytes"].get<std::uint64_t>(), 1ULL << 39);
    EXPECT_EQ(document["drives"][1]["label"], std::string("Donn\xC3\xA9"
                                                          "es \xF0\x9F\x92\xBE"));
    // A drive without a file system has an empty string here, not null or a missing key.
    EXPECT_EQ(document["drives"][2]["fileSystem"], "");
}

// Several machines.

// A report whose labels hold what each format must escape.
MachineResult Fixture(const wchar_t* machine)
{
    MachineResult result = {};
    result.machine = machine;
    result.seconds = 0.25;
    DriveReport report = {};
    report.driveMask = (1U << 2) | (1U << 3) | (1U << 17);
    report.drives[2] = DriveEntry{3, {}, {}, 0, 100, 40};
    // One label with a quote, a comma, a backslash, letters beyond ASCII and a line feed. CSV
    // doubles the quotes, JSON and Prometheus put backslashes, and the table replaces the line
    // feed.
    SetText(report.drives[2].volumeName, L"say \"hi\", C:\\ \u00e9t\u00e9\nnext");
    SetText(report.drives[2].fileSystemName, L"NTFS");
    // 2199023255552 bytes with half of them free: too large for 32 bits, so a narrowed size would
    // show in the expected text.
    report.drives[3] = DriveEntry{4, {}, {}, 0, 2ULL << 40, 1ULL << 40};
    SetText(report.drives[3].fileSystemName, L"NTFS");
    // A drive with a file system but zero sizes. CSV writes the zeros, the table shows dashes, and
    // Prometheus leaves out its size and free samples.
    report.drives[17] = DriveEntry{5, {}, {}, 0, 0, 0};
    SetText(report.drives[17].fileSystemName, L"CDFS");
    KeepReport(report, result);
    return result;
}

// The platform's error of a pipe that is not there (ERROR_FILE_NOT_FOUND); the
// renderers never include a platform header, and neither do their tests.
constexpr std::uint32_t NO_SUCH_PIPE = 2;

// A result with a failure and no report. The failure's message is what the table and JSON print,
// and the seconds still count for the Prometheus duration.
MachineResult Failed(const wchar_t* machine)
{
    MachineResult result = {};
    result.machine = machine;
    result.failure = Failure{EXIT_NOT_RUNNING, NO_SUCH_PIPE, "the Korvex Service is not running"};
    result.seconds = 0.5;
    return result;
}

// Rows end in CR LF, while the line feed inside the quoted label stays as it is. A failed machine
// adds no row, and cells without special characters stay unquoted.
TEST(CsvFormat, Rfc4180WithExactBytes)
{
    EXPECT_EQ(Rendered(L"--csv", {Fixture(L"alpha"), Failed(L"beta")}),
              "machine,drive,type,label,file_system,total_bytes,free_bytes\r\n"
              "alpha,C:,fixed,\"say \"\"hi\"\", C:\\ \xC3\xA9t\xC3\xA9\nnext\",NTFS,100,40\r\n"
              "alpha,D:,network,,NTFS,2199023255552,1099511627776\r\n"
              "alpha,R:,CD-ROM,,CDFS,0,0\r\n");
}

// Text cells a spreadsheet would run as formulas start with an apostrophe;
// numbers never do; a line feed or a comma alone is enough to be quoted.
TEST(CsvFormat, CellsNeverStartAFormula)
{
    const struct {
        const wchar_t* label;
        const wchar_t* fileSystem;
        const char* row;
    } cases[] = {
        {L"=HYPERLINK(\"http://x\",\"y\")", L"NTFS",
         "m,C:,fixed,\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",NTFS,100,40\r\n"},
        {L"+1", L"NTFS", "m,C:,fixed,'+1,NTFS,100,40\r\n"},
        {L"-1+2", L"NTFS", "m,C:,fixed,'-1+2,NTFS,100,40\r\n"},
        {L"@SUM(A1)", L"NTFS", "m,C:,fixed,'@SUM(A1),NTFS,100,40\r\n"},
        {L"\tx", L"NTFS", "m,C:,fixed,'\tx,NTFS,100,40\r\n"},
        {L"\rx", L"NTFS", "m,C:,fixed,\"'\rx\",NTFS,100,40\r\n"},
        {L"two\nlines", L"NTFS", "m,C:,fixed,\"two\nlines\",NTFS,100,40\r\n"},
        {L"a=b", L"FAT,32", "m,C:,fixed,a=b,\"FAT,32\",100,40\r\n"},
    };
    // The apostrophe goes in before the quoting, so it lands inside the quotes. A leading tab gets
    // one but needs no quotes, a leading carriage return gets both, and a=b stays as it is because
    // the sign is not first.
    for (const auto& c : cases) {
        MachineResult result = {};
        result.machine = L"m";
        DriveReport report = {};
        report.driveMask = 1U << 2;
        report.drives[2] = DriveEntry{3, {}, {}, 0, 100, 40};
        SetText(report.drives[2].volumeName, c.label);
        SetText(report.drives[2].fileSystemName, c.fileSystem);
        KeepReport(report, result);
        const std::string csv = Rendered(L"--csv", {result});
        // Cuts off the header row by skipping past the first CR LF, leaving the one drive row.
        EXPECT_EQ(csv.substr(csv.find("\r\n") + 2), c.row);
    }
}

// All samples of a family stand under its single HELP and TYPE pair. The failed machine has
// korvex_up 0 and a duration but no disk samples. The type words differ from the table's: remote
// and cdrom for network and CD-ROM.
TEST(PrometheusFormat, NamesEachFamilyOnceAndEscapesLabelValues)
{
    EXPECT_EQ(
        Rendered(L"--prometheus", {Fixture(L"alpha"), Failed(L"beta")}),
        "# HELP korvex_up Whether the machine's Korvex Service answered with a drive report.\n"
        "# TYPE korvex_up gauge\n"
        "korvex_up{machine=\"alpha\"} 1\n"
        "korvex_up{machine=\"beta\"} 0\n"
        "# HELP korvex_request_duration_seconds Seconds from asking the machine to its answer "
        "or its failure.\n"
        "# TYPE korvex_request_duration_seconds gauge\n"
        "korvex_request_duration_seconds{machine=\"alpha\"} 0.250000\n"
        "korvex_request_duration_seconds{machine=\"beta\"} 0.500000\n"
        "# HELP korvex_logical_disk_info A drive letter of the machine, with its label, file "
        "system and type.\n"
        "# TYPE korvex_logical_disk_info gauge\n"
        "korvex_logical_disk_info{machine=\"alpha\",volume=\"C:\",volume_name=\"say \\\"hi\\\", "
        "C:\\\\ \xC3\xA9t\xC3\xA9\\nnext\",filesystem=\"NTFS\",type=\"fixed\"} 1\n"
        "korvex_logical_disk_info{machine=\"alpha\",volume=\"D:\",volume_name=\"\","
        "filesystem=\"NTFS\",type=\"remote\"} 1\n"
        "korvex_logical_disk_info{machine=\"alpha\",volume=\"R:\",volume_name=\"\","
        "filesystem=\"CDFS\",type=\"cdrom\"} 1\n"
        "# HELP korvex_logical_disk_size_bytes Total size of the drive in bytes.\n"
        "# TYPE korvex_logical_disk_size_bytes gauge\n"
        "korvex_logical_disk_size_bytes{machine=\"alpha\",volume=\"C:\"} 100\n"
        "korvex_logical_disk_size_bytes{machine=\"alpha\",volume=\"D:\"} 2199023255552\n"
        "# HELP korvex_logical_disk_free_bytes Free space of the drive in bytes.\n"
        "# TYPE korvex_logical_disk_free_bytes gauge\n"
        "korvex_logical_disk_free_bytes{machine=\"alpha\",volume=\"C:\"} 40\n"
        "korvex_logical_disk_free_bytes{machine=\"alpha\",volume=\"D:\"} 1099511627776\n");
}

// The failed machine comes first and its name sorts last, so the test tells the order given from
// an alphabetical one.
TEST(JsonFormat, AnArrayOfMachinesInOrder)
{
    const std::string json = Rendered(L"--json", {Failed(L"beta"), Fixture(L"alpha")});
    // rfind with position 0 can match only at the very start, which makes this a test for a
    // prefix.
    EXPECT_EQ(json.rfind("[\n  {\n    \"machine\": \"beta\",\n    \"ok\": false,\n    \"error\": "
                         "\"the Korvex Service is not running\",\n    \"report\": null\n  },\n"
                         "  {\n    \"machine\": \"alpha\",\n    \"ok\": true,\n    \"error\": "
                         "null,\n    \"report\": {\n      \"source\": \"alpha\",\n      "
                         "\"driveMask\": 131084,\n",
                         0),
              0U)
        << json;
    EXPECT_NE(json.find("\"label\": \"say \\\"hi\\\", C:\\\\ \xC3\xA9t\xC3\xA9\\nnext\""),
              std::string::npos);
}

// The third argument asks for exact byte counts. The line feed in the label becomes U+FFFD, which
// keeps each drive on one line, and the failure follows the drive rows without being fitted to the
// columns.
TEST(TableFormat, AMachineColumnAndALineForEachFailure)
{
    EXPECT_EQ(Rendered(L"--table", {Fixture(L"alpha"), Failed(L"beta")}, true),
              "Machine  Drive  Type     Label                   File system           Size"
              "           Free  Use%\n"
              "alpha    C:     fixed    say \"hi\", C:\\ \xC3\xA9t\xC3\xA9\xEF\xBF\xBDnext  NTFS"
              "                   100             40   60%\n"
              "alpha    D:     network                          NTFS         2199023255552"
              "  1099511627776   50%\n"
              "alpha    R:     CD-ROM                           CDFS                     -"
              "              -     -\n"
              "beta  failed: the Korvex Service is not running\n");
}

}  // namespace
