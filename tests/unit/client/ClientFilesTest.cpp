// The files a run names: checked before anything is opened, lists read as
// Windows tools write them, outputs replaced safely where they land.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "Client/ClientMain.h"
#include "Client/TextCoding.h"
#include "ClientRunFixture.h"
#include "PipeDouble.h"
#include "Shared/DriveReport.h"

namespace {

using ClientFilesTest = ClientRunTest;

// The options whose value is a path. The next test runs its whole table of names against this
// array, so a path option added here gets the same refusals checked without further code.
const wchar_t* const FILE_OPTIONS[] = {L"--file", L"--save", L"--output", L"--servers-from"};

TEST_F(ClientFilesTest, EveryFileOptionRefusesDevicesPipesAndFoldersBeforeAnyOpen)
{
    // Spellings that an ordinary open could send to something other than a disk file: pipes by
    // device, global-root and network path, raw devices, and reserved names that stay reserved
    // with a folder or an extension around them (nul.txt, COM1.log). The last two are a bare drive
    // and a folder that does exist, so its refusal cannot come from a missing file.
    const std::wstring names[] = {
        L"\\\\.\\pipe\\korvexsvc",
        L"\\\\?\\pipe\\korvexsvc",
        L"\\\\?\\GLOBALROOT\\Device\\NamedPipe\\korvexsvc",
        L"\\\\HOST\\pipe\\korvexsvc",
        L"\\\\host\\PIPE\\korvexsvc",
        L"//host/pipe/korvexsvc",
        L"\\\\?\\UNC\\host\\pipe\\korvexsvc",
        L"\\??\\C:\\x.bin",
        L"\\\\.\\C:\\x.bin",
        L"\\\\.\\COM1",
        L"\\\\.\\PhysicalDrive0",
        L"NUL",
        L"nul.txt",
        L"C:\\somewhere\\COM1.log",
        L"lpt9",
        L"CONOUT$",
        L"\\\\?\\C:",
        folder,
    };
    for (const wchar_t* option : FILE_OPTIONS) {
        // Four options times eighteen names make 72 runs. The doubles are set up anew for each, so
        // the counts and the error text checked below belong to one run.
        for (const std::wstring& name : names) {
            UsePipeDouble();
            EXPECT_EQ(RunClient({option, name.c_str()}), EXIT_BAD_ARGUMENT)
                << clientPipe.err << " for " << clientPipe.err.size();
            EXPECT_EQ(clientPipe.allOpens, 0) << "nothing is opened: " << clientPipe.err;
            // The first line feed must be the last character, so a second line, or text after the
            // first, fails here.
            EXPECT_EQ(clientPipe.err.find('\n'), clientPipe.err.size() - 1) << "one line";
        }
    }
}

TEST_F(ClientFilesTest, LongAndNetworkPathsOfFilesAreFine)
{
    const std::wstring saved = File(L"long form.bin");
    EXPECT_EQ(RunClient({L"--save", (L"\\\\?\\" + saved).c_str()}), EXIT_DONE) << clientPipe.err;
    EXPECT_EQ(Contents(saved).size(), DRIVE_REPORT_SIZE);
    UsePipeDouble();
    // Reads back what the --save run above wrote, so the two runs must stay in this order.
    EXPECT_EQ(RunClient({L"--file", (L"\\\\?\\" + saved).c_str()}), EXIT_DONE) << clientPipe.err;
    // A share that is not there: a failure to read, not a refused name.
    UsePipeDouble();
    EXPECT_EQ(RunClient({L"--file", L"\\\\?\\UNC\\nohost\\share\\saved.bin"}), EXIT_FAILED);
}

TEST_F(ClientFilesTest, AnOpenedFileThatIsNoDiskFileIsABadArgument)
{
    const std::wstring list = File(L"hosts.txt");
    Write(list, "host1\n");
    // The name is an ordinary one and the file exists, so a check of the name lets it through. The
    // refusal has to come from the type of the handle once it is open.
    clientFileCalls.GetFileType = [](HANDLE) -> DWORD { return FILE_TYPE_CHAR; };
    for (const wchar_t* option : {L"--servers-from", L"--file"}) {
        // Clears just the error text, so the message found below comes from this run. The count of
        // opens is left alone and is checked once after both runs.
        clientPipe.err.clear();
        EXPECT_EQ(RunClient({option, list.c_str()}), EXIT_BAD_ARGUMENT) << clientPipe.err;
        EXPECT_NE(clientPipe.err.find("is not a regular file"), std::string::npos);
    }
    EXPECT_EQ(clientPipe.opens, 0);
}

TEST_F(ClientFilesTest, TwoOptionsNamingOneFileAreRefusedBeforeAnythingIsRead)
{
    const std::wstring list = File(L"hosts.txt");
    Write(list, "host1\n");
    const std::wstring saved = File(L"saved.bin");
    // The size matters: the last run of this test reads this file with --file and expects
    // EXIT_DONE, whereas a longer file is malformed.
    Write(saved, std::string(DRIVE_REPORT_SIZE, '\0'));
    const std::wstring fresh = File(L"fresh.out");
    // The same file by another spelling: other case, a detour through "..".
    const std::wstring listAgain = folder + L"\\sub\\..\\HOSTS.TXT";
    const std::wstring freshAgain = folder + L"\\.\\fresh.out";
    // The pairs cover a file read and written, the same spelling twice, two outputs to a file that
    // does not exist yet, and an output over the list being read. The "sub" folder in the second
    // spelling is not created; Windows removes "sub\.." from the text of the path.
    const std::vector<std::vector<const wchar_t*>> cases = {
        {L"--servers-from", list.c_str(), L"--output", listAgain.c_str()},
        {L"--file", saved.c_str(), L"--output", saved.c_str()},
        {L"--save", fresh.c_str(), L"--output", freshAgain.c_str()},
        {L"--save", list.c_str(), L"--servers-from", listAgain.c_str()},
    };
    for (const auto& arguments : cases) {
        UsePipeDouble();
        EXPECT_EQ(RunClient(arguments), EXIT_BAD_ARGUMENT) << clientPipe.err;
        EXPECT_NE(clientPipe.err.find(" name the same file "), std::string::npos) << clientPipe.err;
        EXPECT_EQ(clientPipe.opens, 0);
    }
    // A refused run must leave no trace: the list and the saved report are unchanged, and the new
    // file was not created, which Contents reports as "(missing)".
    EXPECT_EQ(Contents(list), "host1\n");
    EXPECT_EQ(Contents(saved).size(), DRIVE_REPORT_SIZE);
    EXPECT_EQ(Contents(fresh), "(missing)");

    // The counterpart: different files are accepted. The list is read as input here before the
    // next run overwrites it as output, so the order of these two runs matters.
    UsePipeDouble();
    EXPECT_EQ(RunClient({L"--servers-from", list.c_str(), L"--output", fresh.c_str()}), EXIT_DONE)
        << "two files";
    UsePipeDouble();
    EXPECT_EQ(RunClient({L"--file", saved.c_str(), L"--output", list.c_str()}), EXIT_DONE)
        << "two files that both exist: " << clientPipe.err;
}

// Sameness is decided by identity, not by spelling: a case the file system
// folds beyond ASCII, the long-path form, and the same folder through
// another drive (Wine's Z: reaches every folder of the prefix).
TEST_F(ClientFilesTest, TwoSpellingsOfOneNewFileAreOneFile)
{
    // U+00C4 and U+00E4 are the capital and small form of one letter. A comparison that folds only
    // A to Z would take them for two files.
    const std::wstring upper = File(L"\u00C4.bin");
    const std::wstring lower = folder + L"\\\u00E4.bin";
    const std::wstring plain = File(L"b.bin");
    const std::wstring longForm = L"\\\\?\\" + plain;
    // Holds strings rather than pointers, because the spelling added below is built from a
    // variable that is gone when its block ends. The third case gives --output first and differs
    // in both prefix and letter case.
    std::vector<std::vector<std::wstring>> cases = {
        {L"--save", upper, L"--output", lower},
        {L"--save", plain, L"--output", longForm},
        {L"--output", plain, L"--save", L"\\\\?\\" + folder + L"\\B.BIN"},
    };
    wchar_t prefix[MAX_PATH];
    const DWORD units = ::GetEnvironmentVariableW(L"WINEPREFIX", prefix, MAX_PATH);
    // Without WINEPREFIX the length is 0 and this case is left out. A length of MAX_PATH or more
    // means the value did not fit and the buffer cannot be used. The rfind with position 0 tests
    // for a prefix.
    if (units > 0 && units < MAX_PATH && folder.rfind(L"C:\\", 0) == 0) {
        // With the prefix /w and the folder C:\temp\t, substr(3) drops "C:\" and the result is
        // Z:/w/drive_c/temp\t, which the replace below turns into Z:\w\drive_c\temp\t.
        std::wstring alias = L"Z:" + std::wstring(prefix) + L"/drive_c/" + folder.substr(3);
        std::replace(alias.begin(), alias.end(), L'/', L'\\');
        cases.push_back({L"--save", plain, L"--output", alias + L"\\b.bin"});
    }
    for (const auto& c : cases) {
        UsePipeDouble();
        EXPECT_EQ(RunClient({c[0].c_str(), c[1].c_str(), c[2].c_str(), c[3].c_str()}),
                  EXIT_BAD_ARGUMENT)
            << Utf8FromWide(c[3]) << ": " << clientPipe.err;
        EXPECT_NE(clientPipe.err.find(" name the same file "), std::string::npos) << clientPipe.err;
        EXPECT_EQ(clientPipe.opens, 0);
        EXPECT_TRUE(FolderNames().empty()) << "the temporary files are gone";
    }
    // Two names that really differ are accepted. This run comes last because it leaves files
    // behind, and the loop above expects an empty folder.
    UsePipeDouble();
    EXPECT_EQ(RunClient({L"--save", upper.c_str(), L"--output", plain.c_str()}), EXIT_DONE)
        << clientPipe.err;
}

// A list that names nobody is a failed query upstream: it asks nobody, not
// this machine; UTF-16 without its mark is named as such.
TEST_F(ClientFilesTest, AListWithNoNameOrNoMarkIsRefused)
{
    const std::wstring list = File(L"hosts.txt");
    // The UTF-16 case gives its length of 14, seven units of two bytes, because a string built
    // from the bare literal would end at the first zero byte and hold just "a".
    const struct {
        std::string bytes;
        const char* says;
    } cases[] = {
        {"", "no machine in \""},
        {"# nobody yet\r\n\r\n   \r\n", "no machine in \""},
        {"\xEF\xBB\xBF", "no machine in \""},
        {std::string("a\0l\0p\0h\0a\0\r\0\n\0", 14), "looks like UTF-16 without a byte-order mark"},
    };
    for (const auto& c : cases) {
        UsePipeDouble();
        Write(list, c.bytes);
        EXPECT_EQ(RunClient({L"--servers-from", list.c_str()}), EXIT_BAD_ARGUMENT) << c.says;
        EXPECT_NE(clientPipe.err.find(c.says), std::string::npos) << clientPipe.err;
        EXPECT_EQ(clientPipe.opens, 0) << "not even this machine";
    }
}

// Encodes the text as a byte-order mark followed by two bytes a unit. The letter a, 0x0061,
// becomes 00 61 in big-endian order and 61 00 in little-endian order.
std::string Utf16(const std::u16string& text, bool bigEndian)
{
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t unit : text) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        // The braces build a string of exactly these two characters. Parentheses would pick the
        // constructor that takes a count and a character. Appending a std::string also keeps the
        // zero bytes, which a C string would lose.
        bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

// The same list as each tool writes it: CRLF, a comment, a line of spaces,
// and a last line without a line feed.
TEST_F(ClientFilesTest, ListsAsWindowsToolsWriteThemAreRead)
{
    // Five lines, of which three are names; the comment and the line of spaces must be skipped.
    const std::u16string lines = u"# fleet\r\nalpha\r\n   \r\nbeta\r\ngamma";
    const std::string utf8 = "# fleet\r\nalpha\r\n   \r\nbeta\r\ngamma";
    const struct {
        const char* tool;
        std::string bytes;
    } cases[] = {
        {"Windows PowerShell 5.1 >", Utf16(lines, false)},
        {"UTF-16 big-endian", Utf16(lines, true)},
        {"PowerShell 7, editors", utf8},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + utf8},
    };
    const std::wstring list = File(L"hosts.txt");
    for (const auto& c : cases) {
        UsePipeDouble();
        for (const wchar_t* name : {L"alpha", L"beta", L"gamma"}) {
            // A fresh script for each name restarts its count, so the check for one open below
            // covers this format alone. Opens of a scripted machine are counted in its script, and
            // clientPipe.opens stays 0 unless some other machine is asked.
            machineScripts[name] = MachineScript();
        }
        Write(list, c.bytes);
        EXPECT_EQ(RunClient({L"--csv", L"--servers-from", list.c_str()}), EXIT_DONE)
            << c.tool << ": " << clientPipe.err;
        for (const wchar_t* name : {L"alpha", L"beta", L"gamma"}) {
            EXPECT_EQ(machineScripts[name].opens, 1) << c.tool;
        }
        EXPECT_EQ(clientPipe.opens, 0) << c.tool << ": no other machine";
    }
}

TEST_F(ClientFilesTest, ABadLineIsNamedByItsNumberQuotedShortAndShownSafely)
{
    const std::string longLine(std::size_t{4} * 1024 * 1024, 'x');
    const struct {
        const char* what;
        std::string bytes;
        std::string says;
    } cases[] = {
        {"a byte that is no UTF-8", "alpha\r\nbeta\r\n\xFFgamma\r\n",
         "line 3: not UTF-8 text (nor UTF-16 with a byte-order mark)"},
        {"an overlong '/'", "alpha\n\xC0\xAF\n", "line 2: not UTF-8 text"},
        {"a surrogate in UTF-8", "\n\n\n\xED\xA0\x80\n", "line 4: not UTF-8 text"},
        {"an escape sequence", "alpha\n\n\x1b[2Jevil\n",
         "line 3: not a server name: \xEF\xBF\xBD[2Jevil\n"},
        {"a line of 4 MiB", "alpha\n" + longLine + "\n",
         "line 2: not a server name: " + std::string(80, 'x') + "\xE2\x80\xA6\n"},
        {"UTF-16 cut in half",
         std::string("\xFF\xFE"
                     "a\0b",
                     5),
         "is UTF-16 with an odd number of bytes"},
    };
    const std::wstring list = File(L"hosts.txt");
    for (const auto& c : cases) {
        UsePipeDouble();
        Write(list, c.bytes);
        EXPECT_EQ(RunClient({L"--servers-from", list.c_str()}), EXIT_BAD_ARGUMENT) << c.what;
        EXPECT_NE(clientPipe.err.find(c.says), std::string::npos)
            << c.what << ": " << clientPipe.err.substr(0, 200);
        // Room for the path and the 80 quoted characters, yet far below the 4 MiB line, which must
        // not be echoed whole.
        EXPECT_LT(clientPipe.err.size(), 400U) << c.what;
        EXPECT_EQ(clientPipe.err.find('\x1b'), std::string::npos) << c.what;
        EXPECT_EQ(clientPipe.err.find('\n'), clientPipe.err.size() - 1) << c.what << ": one line";
        EXPECT_EQ(clientPipe.opens, 0) << c.what;
    }
}

TEST_F(ClientFilesTest, AListAnotherProgramHoldsOpenForWritingStillReads)
{
    const std::wstring list = File(L"hosts.txt");
    Write(list, "alpha\n");
    // While this handle has write access, another open succeeds only if it shares writing as well.
    // A client that shared just reading would fail here with a sharing violation.
    HANDLE writer = ::CreateFileW(list.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    machineScripts[L"alpha"] = MachineScript();
    EXPECT_EQ(RunClient({L"--csv", L"--servers-from", list.c_str()}), EXIT_DONE) << clientPipe.err;
    EXPECT_EQ(machineScripts[L"alpha"].opens, 1);
    ::CloseHandle(writer);
}

// A metrics collector reads the file it scrapes sharing read and write but
// not delete, so the rename fails while it reads; the run waits it out.
TEST_F(ClientFilesTest, AReaderHoldingTheOutputDelaysTheReplaceButDoesNotStopIt)
{
    // The reader lets go after a second of real time, so the waits of the run have to take real
    // time too.
    UseRealClock();
    const std::wstring target = File(L"korvex.prom");
    Write(target, "the scrape of yesterday\n");
    HANDLE reader = ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    std::thread release([reader] {
        ::Sleep(1000);
        ::CloseHandle(reader);
    });
    const ULONGLONG begun = ::GetTickCount64();
    EXPECT_EQ(RunClient({L"--prometheus", L"--output", target.c_str()}), EXIT_DONE)
        << clientPipe.err;
    // A thread must be joined before its object is destroyed. The join also makes sure that the
    // reader's handle is closed before the file is read back.
    release.join();
    EXPECT_GE(::GetTickCount64() - begun, 900U) << "it did wait for the reader";
    const std::string scrape = Contents(target);
    // The file must begin with the new text, so nothing of the old content is left in front of it.
    EXPECT_EQ(scrape.rfind("# HELP korvex_up ", 0), 0U) << scrape;
    EXPECT_NE(scrape.find("korvex_logical_disk_free_bytes{machine=\".\",volume=\"C:\"} "),
              std::string::npos)
        << "whole";
    EXPECT_EQ(FolderNames(), std::vector<std::wstring>{L"korvex.prom"});
}

// The temporary file gets a name nobody can guess, made only if it is new:
// a file planted under the name (or a link to another file) is never written.
TEST_F(ClientFilesTest, APlantedTemporaryNameIsNeverWrittenThrough)
{
    // Static, because a lambda converts to a plain function pointer only if it captures nothing.
    // It is set to 0 again below, since the initialiser runs once per process and the test may be
    // repeated.
    static int draws = 0;
    draws = 0;
    clientProcessCalls.BCryptGenRandom = [](BCRYPT_ALG_HANDLE, PUCHAR buffer, ULONG size,
                                            ULONG) -> NTSTATUS {
        // The first draw gives a name the test can predict, and later draws give a different one,
        // so a second attempt can succeed.
        std::memset(buffer, draws++ == 0 ? 0xAB : 0xCD, size);
        return 0;
    };
    const std::wstring target = File(L"report.bin");
    // Eight bytes of 0xAB written as 16 hex digits: the name the first draw leads to.
    const std::wstring planted = target + L".abababababababab.tmp";
    Write(planted, "planted");
    EXPECT_EQ(RunClient({L"--save", target.c_str()}), EXIT_DONE) << clientPipe.err;
    EXPECT_EQ(Contents(planted), "planted");
    EXPECT_EQ(Contents(target).size(), DRIVE_REPORT_SIZE);
    // One draw for the name that was taken and one for the name that was used.
    EXPECT_EQ(draws, 2);
    // The two names are the planted file and the finished report.
    EXPECT_EQ(FolderNames().size(), 2U) << "no temporary file is left";
}

// Where ShortWriteFile passes its calls on. It is null until the test below fills it, which must
// happen before ShortWriteFile is put in the table.
decltype(&::WriteFile) realWrite = nullptr;

// A file takes at most 1000 bytes a call.
BOOL WINAPI ShortWriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written,
                           LPOVERLAPPED overlapped)
{
    // The caller learns the shortened count through written and has to come back for the rest. A
    // buffer of 2500 bytes takes three calls: 1000, 1000 and 500.
    return realWrite(file, buffer, std::min<DWORD>(size, 1000), written, overlapped);
}

// Every write says it succeeded and took nothing.
BOOL WINAPI ZeroWriteFile(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED)
{
    *written = 0;
    return TRUE;
}

// Writes continue where the last one ended, and one that takes nothing ends
// the write as a failure instead of looping forever, for files and standard
// handles alike.
TEST_F(ClientFilesTest, ShortAndEmptyWritesAreContinuedOrRefused)
{
    const std::wstring target = File(L"out.csv");
    const std::wstring saved = File(L"saved.bin");
    realWrite = clientFileCalls.WriteFile;
    clientFileCalls.WriteFile = ShortWriteFile;
    EXPECT_EQ(RunClient({L"--csv", L"--output", target.c_str(), L"--save", saved.c_str()}),
              EXIT_DONE)
        << clientPipe.err;
    // Compares every byte rather than the size, so a piece written twice or from the wrong offset
    // would show.
    const std::vector<unsigned char> expected = SampleReport();
    EXPECT_EQ(Contents(saved), std::string(expected.begin(), expected.end()));
    const std::string table = Contents(target);

    // The same table sent to standard output must match the file put together from short writes.
    UsePipeDouble();
    EXPECT_EQ(RunClient({L"--csv"}), EXIT_DONE);
    EXPECT_EQ(table, clientPipe.out);

    // First to a file, then to standard output. In both, a write that reports success with no
    // bytes taken must end the run with EXIT_FAILED.
    for (bool toFile : {true, false}) {
        UsePipeDouble();
        clientFileCalls.WriteFile = ZeroWriteFile;
        std::vector<const wchar_t*> arguments = {L"--csv"};
        if (toFile) {
            arguments.insert(arguments.end(), {L"--output", target.c_str()});
        }
        EXPECT_EQ(RunClient(arguments), EXIT_FAILED) << toFile;
        EXPECT_EQ(Contents(target), table) << "the old output stays";
    }
}

TEST_F(ClientFilesTest, AShortWriteToStandardOutputIsContinued)
{
    // The header line is 61 bytes with its CRLF, no multiple of 7, so pieces of that size cut
    // through fields and across the line end.
    clientPipe.outputPiece = 7;
    EXPECT_EQ(RunClient({L"--csv", L"--bytes"}), EXIT_DONE);
    // The machine is shown as "." when no server is named, and the empty label leaves two commas
    // side by side. With --bytes the sizes are plain numbers: 1 GiB in total, half of it free.
    EXPECT_EQ(clientPipe.out, "machine,drive,type,label,file_system,total_bytes,free_bytes\r\n"
                              ".,C:,fixed,,NTFS,1073741824,536870912\r\n");
}

TEST_F(ClientFilesTest, ASavedFileLongerThanAReportSaysSo)
{
    const std::wstring saved = File(L"long.bin");
    // 20000 bytes is more than the 15816 named in the message. The file opens and reads normally,
    // so the result is EXIT_MALFORMED rather than a bad argument or a failed read.
    Write(saved, std::string(20000, '\0'));
    EXPECT_EQ(RunClient({L"--file", saved.c_str()}), EXIT_MALFORMED);
    EXPECT_EQ(clientPipe.err,
              "KorvexReport: malformed report: the file is longer than 15816 bytes\n");
}

}  // namespace
