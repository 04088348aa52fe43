// KorvexReport's whole run through the client's seam: exit codes, the lines
// it writes, and what it does to the user's files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "../RecordText.h"
#include "Client/ClientMain.h"
#include "Client/TextCoding.h"
#include "ClientRunFixture.h"
#include "KorvexVersion.h"
#include "PipeDouble.h"
#include "Shared/DriveReport.h"

namespace {

TEST_F(ClientRunTest, EachFailureOfThePipeHasItsExitCodeAndLine)
{
    const struct {
        // 0 lets the open succeed, so that the owner check decides the outcome; in the rows with
        // an error the run ends before the owner matters.
        DWORD openError;
        PipeOwner owner;
        int code;
        // The start of the line after "KorvexReport: ". A row that ends in a line feed pins the
        // whole line; the others stop early and leave the rest of the text open.
        const char* says;
    } cases[] = {
        {ERROR_ACCESS_DENIED, PipeOwner::LocalSystem, EXIT_ACCESS_DENIED,
         "opening \\\\fileserver\\pipe\\korvexsvc: access denied; the pipe admits only the "
         "Administrators group and LocalSystem: use an account in the Administrators group of "
         "fileserver, such as a domain account: a local account used across the network is "
         "filtered to a standard user unless LocalAccountTokenFilterPolicy is 1 there\n"},
        {ERROR_FILE_NOT_FOUND, PipeOwner::LocalSystem, EXIT_NOT_RUNNING,
         "the Korvex Service is not running or not listening (no pipe "
         "\\\\fileserver\\pipe\\korvexsvc, error 2); it answers one client and stops: start it "
         "first with KorvexReport --start, or sc \\\\fileserver start KORVEXSVC\n"},
        {ERROR_BAD_NETPATH, PipeOwner::LocalSystem, EXIT_NOT_RUNNING,
         "the machine fileserver cannot be reached: opening \\\\fileserver\\pipe\\korvexsvc: "},
        {ERROR_LOGON_FAILURE, PipeOwner::LocalSystem, EXIT_ACCESS_DENIED,
         "opening \\\\fileserver\\pipe\\korvexsvc: fileserver refused this account ("},
        {ERROR_NETWORK_ACCESS_DENIED, PipeOwner::LocalSystem, EXIT_ACCESS_DENIED,
         "opening \\\\fileserver\\pipe\\korvexsvc: fileserver refused this account ("},
        {ERROR_PATH_NOT_FOUND, PipeOwner::LocalSystem, EXIT_FAILED,
         "opening \\\\fileserver\\pipe\\korvexsvc failed: "},
        {0, PipeOwner::OtherUser, EXIT_NOT_TRUSTED,
         "\\\\fileserver\\pipe\\korvexsvc belongs to MALLORY-PC\\mallory, not to LocalSystem or "
         "the Administrators group"},
        {0, PipeOwner::Users, EXIT_NOT_TRUSTED,
         "\\\\fileserver\\pipe\\korvexsvc belongs to S-1-5-32-545, not to LocalSystem"},
        {0, PipeOwner::Everyone, EXIT_NOT_TRUSTED,
         "\\\\fileserver\\pipe\\korvexsvc belongs to S-1-1-0, not to LocalSystem"},
        {0, PipeOwner::AuthenticatedUsers, EXIT_NOT_TRUSTED,
         "\\\\fileserver\\pipe\\korvexsvc belongs to S-1-5-11, not to LocalSystem"},
        {0, PipeOwner::QueryFails, EXIT_FAILED,
         "querying the owner of \\\\fileserver\\pipe\\korvexsvc failed: "},
    };
    for (const auto& c : cases) {
        UsePipeDouble();
        clientPipe.openErrors = {c.openError};
        clientPipe.owner = c.owner;
        EXPECT_EQ(RunClient({L"fileserver"}), c.code) << c.says;
        EXPECT_EQ(clientPipe.out, "");
        // rfind with position 0 can match at the very start and nowhere else, so this is a
        // starts-with test; the other tests use the same form.
        EXPECT_EQ(clientPipe.err.rfind(std::string("KorvexReport: ") + c.says, 0), 0U)
            << clientPipe.err;
        EXPECT_EQ(clientPipe.err.back(), '\n');
        // The first line feed must also be the last character, so the whole failure fits on one
        // line however long the advice is.
        EXPECT_EQ(clientPipe.err.find('\n'), clientPipe.err.size() - 1) << "one line";
    }
}

// A line that advises names what the reader can do next: a command, a
// setting, or the name as it should have been written.
TEST_F(ClientRunTest, EveryAdviceNamesWhatToDo)
{
    const struct {
        std::vector<const wchar_t*> arguments;
        // A plain function pointer, so each lambda captures nothing and can reach its script
        // through the globals alone.
        void (*script)();
        int code;
        // Searched for anywhere in the line, unlike the table above, because the advice mostly
        // stands at the end, after text that other tests check.
        const char* says;
    } cases[] = {
        {{},
         [] { clientPipe.openErrors = {ERROR_FILE_NOT_FOUND}; },
         EXIT_NOT_RUNNING,
         "(no pipe \\\\.\\pipe\\korvexsvc, error 2); it answers one client and stops: start it "
         "first with KorvexReport --start, or sc start KORVEXSVC\n"},
        {{L"--start"},
         [] { clientPipe.openServiceError = ERROR_SERVICE_DOES_NOT_EXIST; },
         EXIT_NOT_INSTALLED,
         "the Korvex Service is not installed on this machine (error 1060): install it with the "
         "package (msiexec /i KorvexSvc-" KORVEX_VERSION_TEXT
         "-x64.msi) or with KorvexSvc -install\n"},
        {{},
         [] { clientPipe.openErrors = {ERROR_ACCESS_DENIED}; },
         EXIT_ACCESS_DENIED,
         "LocalSystem: run as an administrator, from an elevated prompt\n"},
        {{L"--start", L"fs01"},
         [] { clientPipe.managerError = ERROR_LOGON_FAILURE; },
         EXIT_ACCESS_DENIED,
         "that machine: fs01 refused this account ("},
        {{L"\\\\fs01"},
         [] {},
         EXIT_BAD_ARGUMENT,
         "not a server name: \\\\fs01 (drop the \\\\: fs01) (see --help)\n"},
        {{L"fe80::1%3"},
         [] {},
         EXIT_BAD_ARGUMENT,
         "not a server name: fe80::1%3 (Windows names an IPv6 address as "
         "fe80--1s3.ipv6-literal.net) (see --help)\n"},
    };
    for (const auto& c : cases) {
        UsePipeDouble();
        // The script has to run after UsePipeDouble, which would otherwise wipe what it set.
        c.script();
        EXPECT_EQ(RunClient(c.arguments), c.code) << c.says;
        EXPECT_NE(clientPipe.err.find(c.says), std::string::npos) << clientPipe.err;
        EXPECT_EQ(clientPipe.err.find('\n'), clientPipe.err.size() - 1) << "one line";
    }
}

TEST_F(ClientRunTest, AMessageOfTheWrongSizeIsMalformedAndSaysHowMuchCame)
{
    // A message shorter than a report is counted exactly: 100 bytes came, so the line says 100.
    clientPipe.message.assign(100, 0);
    EXPECT_EQ(RunClient({}), EXIT_MALFORMED);
    EXPECT_EQ(clientPipe.err,
              "KorvexReport: malformed report: the message is 100 bytes, not 15816\n");
    UsePipeDouble();
    // A message that is too long is described by the limit alone: 20000 bytes were scripted, yet
    // the line says just that more than 15816 came.
    clientPipe.message.assign(20000, 0);
    EXPECT_EQ(RunClient({}), EXIT_MALFORMED);
    EXPECT_EQ(clientPipe.err,
              "KorvexReport: malformed report: the message is longer than 15816 bytes\n");
}

TEST_F(ClientRunTest, JsonNamesThisMachineWithADot)
{
    EXPECT_EQ(RunClient({L"--json"}), EXIT_DONE);
    EXPECT_EQ(clientPipe.out.rfind("{\n  \"source\": \".\",", 0), 0U) << clientPipe.out;
}

TEST_F(ClientRunTest, ControlCharactersFromThePipeNeverReachTheTerminalRaw)
{
    std::vector<unsigned char> message = SampleReport();
    // The report is edited in place inside the vector's buffer, so message must not be resized
    // while this pointer is in use.
    auto* report = reinterpret_cast<DriveReport*>(message.data());
    // ESC [ 2 J (clear screen), a line feed, DEL and the 8-bit CSI in the label.
    SetText(report->drives[2].volumeName, L"\x1b[2Jevil\n\x7f\x9b"
                                          L"1m");
    // The literal is split after \x07 because a hex escape takes in every hex digit that follows,
    // and the F of FS is one. The 1m above is split off for the same reason.
    SetText(report->drives[2].fileSystemName, L"NT\x07"
                                              L"FS");
    clientPipe.message = message;
    EXPECT_EQ(RunClient({}), EXIT_DONE);
    const std::string& out = clientPipe.out;
    // The line feed is not in this list because the table has line feeds of its own; the count of
    // lines further down covers it.
    for (const char raw : {'\x1b', '\x07', '\x7f'}) {
        EXPECT_EQ(out.find(raw), std::string::npos) << static_cast<int>(raw);
    }
    // C2 9B is the UTF-8 form of U+009B. The pair is searched for, since the byte 9B alone may
    // also be a part of other characters.
    EXPECT_EQ(out.find("\xC2\x9B"), std::string::npos) << "no C1 control";
    // EF BF BD is U+FFFD, the replacement character. Each control character becomes exactly one:
    // one for ESC before [2Jevil, then three in a row for the line feed, DEL and CSI before 1m.
    // The printable rest of the sequence stays, harmless without its ESC.
    EXPECT_NE(out.find("\xEF\xBF\xBD[2Jevil\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                       "1m"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("NT\xEF\xBF\xBD"
                       "FS"),
              std::string::npos);
    // A line feed let through from the label would make this 3 and let a volume name forge a row
    // of the table.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << "header and one drive";

    UsePipeDouble();
    clientPipe.message = message;
    EXPECT_EQ(RunClient({L"--json"}), EXIT_DONE);
    // JSON keeps the label's real content: ESC and the line feed are written as escapes here, not
    // replaced as in the table.
    EXPECT_NE(clientPipe.out.find("\"label\": \"\\u001b[2Jevil\\n"), std::string::npos)
        << clientPipe.out;
}

TEST_F(ClientRunTest, BadArgumentsAreRefusedBeforeThePipeIsOpened)
{
    // This file lies in the folder that some cases below pass as the target itself, so the last
    // check shows that a refused run left the folder's content alone.
    const std::wstring existing = File(L"existing.bin");
    Write(existing, "old");
    // One row for each kind of refusal: an option where a value belongs, an empty value, a
    // repeated option, a folder or a device name in place of a file, and a timeout that is out of
    // range or not a whole number. 0 and 86401 are both refused.
    const std::vector<std::vector<const wchar_t*>> cases = {
        {L"--file", L"--json"},
        {L"--save", L""},
        {L"--save", L"a.bin", L"--save", L"b.bin"},
        {L"--bytes", L"--bytes"},
        {L"--save", folder.c_str()},
        {L"--save", L"CON"},
        {L"--save", L"COM1"},
        {L"--save", L"NUL"},
        {L"--file", folder.c_str()},
        {L"--file", L"CON"},
        {L"--file", L"COM1"},
        {L"--timeout", L"0"},
        {L"--timeout", L"86401"},
        {L"--timeout", L"4294967297"},  // 1 once wrapped to 32 bits
        {L"--timeout", L"1.5"},
    };
    for (const auto& arguments : cases) {
        UsePipeDouble();
        // Tells which row failed by its number of arguments and the length of the last one:
        // {--timeout, 0} gives "2 arguments, second 1".
        const std::string label = std::to_string(arguments.size()) + " arguments, second " +
                                  std::to_string(std::wcslen(arguments.back()));
        EXPECT_EQ(RunClient(arguments), EXIT_BAD_ARGUMENT) << label << ": " << clientPipe.err;
        // The service answers one client and then stops, so an open made before the arguments were
        // checked would use up the report for a run that was bound to fail.
        EXPECT_EQ(clientPipe.opens, 0) << "the service's report is not consumed";
        EXPECT_EQ(clientPipe.out, "");
        EXPECT_EQ(clientPipe.err.find('\n'), clientPipe.err.size() - 1) << "one line";
    }
    EXPECT_EQ(Contents(existing), "old");
}

TEST_F(ClientRunTest, AFileThatCannotBeReadIsAFailureNotAMalformedMessage)
{
    // The string made by File lives until the end of the full expression, so its c_str stays valid
    // for the whole run.
    EXPECT_EQ(RunClient({L"--file", File(L"missing.bin").c_str()}), EXIT_FAILED);
    // The message is checked in two halves because the folder between them differs from run to
    // run.
    EXPECT_NE(clientPipe.err.find("cannot read \""), std::string::npos) << clientPipe.err;
    EXPECT_NE(clientPipe.err.find("missing.bin\": "), std::string::npos) << clientPipe.err;
}

TEST_F(ClientRunTest, SavesUnderTheExactUnicodeNameAndReadsItBack)
{
    // Neither name is plain ASCII. If a path lost characters on its way to the file calls, the
    // file would get another name and Contents would not find these bytes at the target.
    const std::wstring omega = File(L"\u03A9saved.bin");
    const std::wstring japan = File(L"\u65E5\u672C.bin");
    for (const std::wstring& target : {omega, japan}) {
        UsePipeDouble();
        EXPECT_EQ(RunClient({L"--save", target.c_str()}), EXIT_DONE) << clientPipe.err;
        const std::vector<unsigned char> expected = SampleReport();
        EXPECT_EQ(Contents(target), std::string(expected.begin(), expected.end()));

        // Kept before UsePipeDouble clears out; the run that reads the saved file must show the
        // same text as the run that read the pipe.
        const std::string shown = clientPipe.out;
        UsePipeDouble();
        EXPECT_EQ(RunClient({L"--file", target.c_str()}), EXIT_DONE) << clientPipe.err;
        EXPECT_EQ(clientPipe.out, shown);
    }
    // Two targets were saved, so a third name in the folder could only be something a save left
    // behind.
    EXPECT_EQ(FolderNames().size(), 2U) << "no temporary file left";
}

// Takes the place of MoveFileExW and fails as if another process held the target. It also checks
// the flags of the call: the rename must replace an existing file and must not return before the
// move is on the disk. EXPECT_EQ is used since an ASSERT returns without a value, which does not
// compile in a function that returns BOOL.
BOOL WINAPI FailingMoveFileExW(LPCWSTR, LPCWSTR, DWORD flags)
{
    EXPECT_EQ(flags, static_cast<DWORD>(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    ::SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
}

// Fails as a full disk would. The last error is set because a caller learns the reason of a failed
// Windows call from GetLastError, not from the FALSE.
BOOL WINAPI FailingFlushFileBuffers(HANDLE)
{
    ::SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

// Breaks the save once at the rename and once at the flush, and expects the same result from both:
// the report on standard output, one error line, exit code EXIT_FAILED and the old file untouched.
TEST_F(ClientRunTest, AFailedSaveShowsTheReportKeepsTheOldFileAndLeavesNoTemporaryFile)
{
    const std::wstring target = File(L"report.bin");
    const struct {
        bool failRename;
        bool failFlush;
        const wchar_t* path;
    } cases[] = {
        {true, false, target.c_str()},
        {false, true, target.c_str()},
    };
    for (const auto& c : cases) {
        UsePipeDouble();
        // Written again in each round, so that there is an old file to lose in both.
        Write(target, "the old report");
        if (c.failRename) {
            clientFileCalls.MoveFileExW = FailingMoveFileExW;
        }
        if (c.failFlush) {
            clientFileCalls.FlushFileBuffers = FailingFlushFileBuffers;
        }
        EXPECT_EQ(RunClient({L"--save", c.path}), EXIT_FAILED);
        // The report came from a service that has stopped by now, so it must still be shown when
        // the copy on disk fails.
        EXPECT_EQ(clientPipe.out.rfind("Drive  Type", 0), 0U) << "shown all the same";
        EXPECT_EQ(clientPipe.err.rfind("KorvexReport: cannot save the report to \"", 0), 0U)
            << clientPipe.err;
        EXPECT_EQ(clientPipe.err.find('\n'), clientPipe.err.size() - 1) << "one line";
        EXPECT_EQ(Contents(target), "the old report");
        // Comparing the whole list of names proves two things at once: the target is still there
        // and no temporary file stands beside it.
        EXPECT_EQ(FolderNames(), std::vector<std::wstring>{L"report.bin"});
    }
}

// An output whose folder is missing, or a name that leaves no file, is
// refused before any service is asked: its one report is never spent on it.
TEST_F(ClientRunTest, AnOutputThatCannotBeMadeReadyIsRefusedBeforeAnyoneIsAsked)
{
    const std::wstring missing = folder + L"\\no-such-folder\\out.txt";
    // The folder that the message has to quote, without the file name that missing adds to it.
    const std::wstring missingText = folder + L"\\no-such-folder";
    const struct {
        std::vector<const wchar_t*> arguments;
        // The row with --check expects 3, the code that goes with its UNKNOWN state, where the
        // other rows expect EXIT_BAD_ARGUMENT.
        int code;
        const char* says;
    } cases[] = {
        {{L"--output", missing.c_str()}, EXIT_BAD_ARGUMENT, "no file can be made in the folder"},
        {{L"--save", missing.c_str()}, EXIT_BAD_ARGUMENT, "no file can be made in the folder"},
        {{L"--csv", L"--output", missing.c_str(), L"host1", L"host2"},
         EXIT_BAD_ARGUMENT,
         "no file can be made in the folder"},
        {{L"--output", L" "}, EXIT_BAD_ARGUMENT, "names no file"},
        {{L"--output", L"newdir\\"}, EXIT_BAD_ARGUMENT, "names no file"},
        {{L"--save", L"C:"}, EXIT_BAD_ARGUMENT, "names no file"},
        {{L"--check", L"--output", missing.c_str()}, 3, "no file can be made in the folder"},
    };
    for (const auto& c : cases) {
        UsePipeDouble();
        EXPECT_EQ(RunClient(c.arguments), c.code) << c.says;
        // A check says its failure on standard output, the other runs on standard error. In this
        // table 3 occurs with --check alone, so the code picks the stream.
        const std::string& said = c.code == 3 ? clientPipe.out : clientPipe.err;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
        // The rows that name no file have no missing folder to quote, so they skip the next check.
        if (std::string(c.says) != "names no file") {
            // The closing quote is part of the search: it shows that the message names the folder
            // itself and does not run on into out.txt.
            EXPECT_NE(said.find(Utf8FromWide(missingText) + "\""), std::string::npos)
                << "names the folder: " << said;
        }
        EXPECT_EQ(clientPipe.opens, 0) << "nobody asked: " << said;
        // Opens are counted on clientPipe and separately on each machine's own script, so both
        // places must show none.
        for (const auto& machine : machineScripts) {
            EXPECT_EQ(machine.second.opens, 0) << said;
        }
    }
    // The refused runs made nothing in the test folder: neither no-such-folder nor a temporary
    // file.
    EXPECT_TRUE(FolderNames().empty());
}

// The final write or rename can still fail (a full disk, a reader holding the
// target past the retries): the error is said, then the text that was read
// goes to standard output; the old target stays and no temporary file is left.
TEST_F(ClientRunTest, AnOutputThatFailsAtTheEndIsShownAfterItsError)
{
    const std::wstring target = File(L"out.txt");
    const struct {
        std::vector<const wchar_t*> arguments;
        int code;
        const char* shown;  // the start of the text after the error
    } cases[] = {
        {{L"--output", target.c_str()}, EXIT_FAILED, "Drive  Type"},
        {{L"--csv", L"--output", target.c_str(), L"host1", L"host2"}, EXIT_FAILED, "machine,drive"},
        {{L"--check", L"--output", target.c_str()}, 3, "KORVEX OK - 1 drive"},
    };
    // Two points of failure times three kinds of output give six runs, each starting with an old
    // file at the target.
    for (bool failFlush : {false, true}) {
        for (const auto& c : cases) {
            UsePipeDouble();
            Write(target, "the old output");
            if (failFlush) {
                clientFileCalls.FlushFileBuffers = FailingFlushFileBuffers;
            } else {
                clientFileCalls.MoveFileExW = FailingMoveFileExW;
            }
            EXPECT_EQ(RunClient(c.arguments), c.code) << c.shown;
            // A copy, because a check's error line is cut off below and what remains is compared
            // like the other outputs.
            std::string text = clientPipe.out;
            if (c.code == 3) {
                // A check says its failure on its first line, where engines read the state.
                const std::string first = text.substr(0, text.find('\n') + 1);
                EXPECT_EQ(first.rfind("KORVEX UNKNOWN - cannot write the output to \"", 0), 0U)
                    << text;
                // first includes its line feed, so after this cut the text begins with the check's
                // real result, KORVEX OK.
                text.erase(0, first.size());
                EXPECT_EQ(clientPipe.err, "");
            } else {
                EXPECT_EQ(clientPipe.err.rfind("KorvexReport: cannot write the output to \"", 0),
                          0U)
                    << clientPipe.err;
            }
            // The answer was read before the write failed, so it must not be lost: it goes to
            // standard output in the format that was asked for.
            EXPECT_EQ(text.rfind(c.shown, 0), 0U) << text;
            EXPECT_EQ(Contents(target), "the old output");
            EXPECT_EQ(FolderNames(), std::vector<std::wstring>{L"out.txt"});
        }
    }
}

// A run with nothing to show (its one machine failed) leaves a good output
// as it was, and its temporary file is gone.
TEST_F(ClientRunTest, NothingToShowLeavesTheOutputAsItWas)
{
    const std::wstring target = File(L"out.json");
    Write(target, "the last good report");
    clientPipe.openErrors = {ERROR_FILE_NOT_FOUND};
    // The exit code is that of the machine, not of the output: leaving the old file alone is not
    // an error of its own.
    EXPECT_EQ(RunClient({L"--json", L"--output", target.c_str()}), EXIT_NOT_RUNNING);
    EXPECT_EQ(Contents(target), "the last good report");
    EXPECT_EQ(FolderNames(), std::vector<std::wstring>{L"out.json"});
}

TEST_F(ClientRunTest, OutputThatCannotBeWrittenIsAFailureAndTheSaveStillHappens)
{
    const std::wstring target = File(L"kept.bin");
    clientPipe.outputFails = true;
    EXPECT_EQ(RunClient({L"--save", target.c_str()}), EXIT_FAILED);
    EXPECT_EQ(clientPipe.err, "KorvexReport: the report could not be written to standard output\n");
    // The save does not depend on the output: the file has the full size of a report even though
    // nothing could be shown.
    EXPECT_EQ(Contents(target).size(), DRIVE_REPORT_SIZE);

    UsePipeDouble();
    // Set again because UsePipeDouble starts the script afresh.
    clientPipe.outputFails = true;
    // Even a run that asks no machine fails when its text cannot be written, so a script never
    // takes missing text for success.
    EXPECT_EQ(RunClient({L"--help"}), EXIT_FAILED);
}

TEST_F(ClientRunTest, ServersFromAFileAreAskedOnceEachAfterTheArguments)
{
    const std::wstring list = File(L"hosts.txt");
    // The list mixes what an edited file may hold: a byte order mark, comment lines, a blank line,
    // both kinds of line end, spaces around a name, a repeat in capitals and a name already given
    // as an argument. What remains is host1 and host2, after first.
    Write(list, "\xEF\xBB\xBF# the file servers\r\nhost1\r\n\r\n  host2  \r\nHOST1\n"
                "# host3 is retired\nfirst\n");
    // Each name gets its own script so that its opens are counted apart from the others.
    for (const wchar_t* name : {L"first", L"host1", L"host2"}) {
        machineScripts[name] = MachineScript();
    }
    EXPECT_EQ(RunClient({L"--csv", L"first", L"--servers-from", list.c_str()}), EXIT_DONE)
        << clientPipe.err;
    const std::string& out = clientPipe.out;
    // The line break in front ties each match to the start of a CSV row. The order must be first,
    // host1, host2: the argument leads, then the list in its own order.
    EXPECT_LT(out.find("\r\nfirst,C:"), out.find("\r\nhost1,C:"));
    EXPECT_LT(out.find("\r\nhost1,C:"), out.find("\r\nhost2,C:"));
    for (const wchar_t* name : {L"first", L"host1", L"host2"}) {
        EXPECT_EQ(machineScripts[name].opens, 1) << "asked once";
    }
    EXPECT_EQ(clientPipe.opens, 0) << "no machine beyond the list";

    UsePipeDouble();
    Write(list, "host1\nnot/a/host\n");
    EXPECT_EQ(RunClient({L"--servers-from", list.c_str()}), EXIT_BAD_ARGUMENT);
    EXPECT_NE(clientPipe.err.find("\", line 2: not a server name: not/a/host"), std::string::npos)
        << clientPipe.err;
    // host1 was a good name, yet it is not asked either: the whole list is checked before the
    // first open.
    EXPECT_EQ(clientPipe.opens, 0);

    UsePipeDouble();
    // A list that cannot be read is EXIT_FAILED, while a bad name inside one is EXIT_BAD_ARGUMENT.
    EXPECT_EQ(RunClient({L"--servers-from", File(L"no-such-list.txt").c_str()}), EXIT_FAILED);
    EXPECT_EQ(clientPipe.opens, 0);
}

// Repeats are dropped before the count; beyond 100,000 machines nothing is asked.
TEST_F(ClientRunTest, ARunAsksAtMostOneHundredThousandMachines)
{
    const std::wstring list = File(L"fleet.txt");
    std::string names;
    // The <= is meant: host0 to host100000 are 100001 names, one more than a run may ask.
    for (int i = 0; i <= 100000; ++i) {
        names += "host" + std::to_string(i) + "\n";
    }
    // Two repeats of host7 bring the file to 100003 lines. The message must still say 100001,
    // which shows that repeats are dropped first and that capitals make no new machine.
    Write(list, names + "HOST7\nhost7\n");
    EXPECT_EQ(RunClient({L"--servers-from", list.c_str()}), EXIT_BAD_ARGUMENT);
    EXPECT_EQ(clientPipe.err, "KorvexReport: a run asks at most 100000 machines, not 100001\n");
    EXPECT_EQ(clientPipe.opens, 0);
}

TEST_F(ClientRunTest, OutputGoesToTheFileOnlyWhenComplete)
{
    const std::wstring target = File(L"korvex.prom");
    // An old file at the target lets the test tell a replaced output from one that was never
    // written, and, in the second run, an untouched one from a half-written one.
    Write(target, "the scrape of yesterday\n");
    EXPECT_EQ(RunClient({L"--prometheus", L"--output", target.c_str()}), EXIT_DONE);
    EXPECT_EQ(clientPipe.out, "") << "nothing on standard output";
    EXPECT_EQ(Contents(target).rfind("# HELP korvex_up ", 0), 0U);

    UsePipeDouble();
    Write(target, "the scrape of yesterday\n");
    clientFileCalls.MoveFileExW = FailingMoveFileExW;
    EXPECT_EQ(RunClient({L"--prometheus", L"--output", target.c_str()}), EXIT_FAILED);
    EXPECT_EQ(clientPipe.err.rfind("KorvexReport: cannot write the output to \"", 0), 0U)
        << clientPipe.err;
    EXPECT_EQ(Contents(target), "the scrape of yesterday\n");
    EXPECT_EQ(FolderNames(), std::vector<std::wstring>{L"korvex.prom"});

    UsePipeDouble();
    // A folder as the output is refused as a bad argument before the pipe is opened, as a missing
    // folder is.
    EXPECT_EQ(RunClient({L"--output", folder.c_str()}), EXIT_BAD_ARGUMENT);
    EXPECT_EQ(clientPipe.opens, 0);
}

TEST_F(ClientRunTest, VersionIsTheProjectVersion)
{
    EXPECT_EQ(RunClient({L"--version"}), EXIT_DONE);
    EXPECT_EQ(clientPipe.out, std::string("KorvexReport ") + KORVEX_VERSION_TEXT + "\n");
    // The version is known without the service, so asking for it must not use up a report.
    EXPECT_EQ(clientPipe.opens, 0);
}

}  // namespace
