// The program entry's command line, the dispatcher hand-over and the console
// control handler.
#include <string>
#include <vector>

#include "ScriptedManager.h"
#include "ScriptedRuntime.h"
#include "Svc/ConsoleDebug.h"
#include "Svc/ProgramEntry.h"
#include "Svc/StatusReporting.h"
#include "Svc/report/PipeServer.h"
#include "TestSupport.h"

namespace {

// Drives RunProgram with made-up command lines and checks which command the first argument
// selects, what is printed and that the exit code is 0; HandleConsoleControl is called directly.
// The dispatcher, the console handler registration, the service manager and event creation are all
// replaced, and SetUp scripts failures so that each command ends at an early platform call. The
// fakes count their calls in entryScript, which, with managerScript and debugMode, shows the path
// taken.
const char USAGE[] = "KorvexSvc -install          to install the service\n"
                     "KorvexSvc -remove           to remove the service\n"
                     "KorvexSvc -debug <params>   to run as a console app for debugging\n"
                     "\n"
                     "StartServiceCtrlDispatcher being called.\n"
                     "This may take several seconds.  Please wait.\n";

// The service's entry function is just noted here and not called, so no test runs the service
// itself.
struct EntryScript {
    int dispatcherCalls;
    std::wstring tableName;
    LPSERVICE_MAIN_FUNCTIONW tableEntry;
    bool tableTerminated;
    int consoleHandlers;
    int debugServes;
} entryScript;

// Fails with 1063, as the real dispatcher does when the program is started from a console and not
// by the service manager.
BOOL WINAPI FakeStartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table)
{
    ++entryScript.dispatcherCalls;
    // Copied as a string, because the table belongs to the caller and may be gone once this
    // returns.
    entryScript.tableName = table[0].lpServiceName;
    entryScript.tableEntry = table[0].lpServiceProc;
    // The real dispatcher takes entries until it meets one with nulls, so a table without it would
    // be read past its end.
    entryScript.tableTerminated =
        table[1].lpServiceName == nullptr && table[1].lpServiceProc == nullptr;
    ::SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return FALSE;
}

BOOL WINAPI FakeSetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add)
{
    EXPECT_EQ(handler, &HandleConsoleControl);
    EXPECT_TRUE(add);
    ++entryScript.consoleHandlers;
    return TRUE;
}

// The debug command's serving routine ends at once: its first event fails.
HANDLE WINAPI FailingCreateEventW(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCWSTR)
{
    // A count of 1 also shows that the routine gave up at this failure and did not ask for its
    // second event.
    ++entryScript.debugServes;
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

class ProgramEntryTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        entryScript = EntryScript{};
        ScriptRuntime();
        ScriptManager();
        // Both commands stop at their first manager call.
        managerScript.openManagerError = ERROR_ACCESS_DENIED;
        // Installing asks for the path before it opens the manager, so it ends here, while
        // removing ends at the refused manager.
        managerScript.modulePathResult = 0;
        managerScript.moduleError = ERROR_ACCESS_DENIED;
        serviceManagerCalls.StartServiceCtrlDispatcherW = FakeStartServiceCtrlDispatcherW;
        processCalls.SetConsoleCtrlHandler = FakeSetConsoleCtrlHandler;
        pipeCalls.CreateEventW = FailingCreateEventW;
    }

    // Runs the entry with the given arguments after the program name.
    static std::string Run(std::vector<std::wstring> arguments, int* exitCode)
    {
        // The pointers lead into program and arguments, both local to this function and alive
        // until RunProgram returns. The loop takes each argument by reference, since a copy would
        // leave its pointer dangling.
        std::vector<wchar_t*> argv;
        std::wstring program = L"KorvexSvc.exe";
        argv.push_back(&program[0]);
        for (std::wstring& argument : arguments) {
            argv.push_back(&argument[0]);
        }
        // The closing null belongs to argv but not to the count: for -debug alone the vector holds
        // three pointers and the count is 2.
        argv.push_back(nullptr);
        return CaptureStdout(
            [&] { *exitCode = RunProgram(static_cast<int>(argv.size() - 1), argv.data()); });
    }
};

enum class Command { Install, Remove, Debug, Service };

const char* Name(Command command)
{
    switch (command) {
    case Command::Install:
        return "install";
    case Command::Remove:
        return "remove";
    case Command::Debug:
        return "debug";
    default:
        return "service";
    }
}

// Just the first argument counts: "-debug -install extra" debugs, and "remove -install" goes to
// the dispatcher. A switch needs one leading - or / and the exact word in ASCII letters of either
// case; anything else is treated as a start by the service manager.
TEST_F(ProgramEntryTest, FirstArgumentSelectsTheCommand)
{
    const std::string noManager = "OpenSCManager failed - " + SystemText(5) + " (0x5)\n";
    const std::string noPath = "Unable to install Korvex Service - " + SystemText(5) + " (0x5)\n";
    const struct {
        std::vector<std::wstring> arguments;
        Command command;
    } cases[] = {
        {{L"-install"}, Command::Install},
        {{L"/INSTALL"}, Command::Install},
        {{L"-InStAlL"}, Command::Install},
        {{L"-remove"}, Command::Remove},
        {{L"/Remove"}, Command::Remove},
        {{L"-debug"}, Command::Debug},
        {{L"/DEBUG"}, Command::Debug},
        {{L"-debug", L"-install", L"extra"}, Command::Debug},
        {{}, Command::Service},
        {{L""}, Command::Service},
        {{L"-"}, Command::Service},
        {{L"/"}, Command::Service},
        {{L"--install"}, Command::Service},
        {{L"-installx"}, Command::Service},
        {{L"-instal"}, Command::Service},
        {{L"install"}, Command::Service},
        {{L"\\install"}, Command::Service},
        {{L"remove", L"-install"}, Command::Service},
        // Look-alikes that the ANSI code page's best-fit conversion would
        // turn into the ASCII switch: fullwidth letters, dotless and dotted I.
        {{L"-\uFF52\uFF45\uFF4D\uFF4F\uFF56\uFF45"}, Command::Service},
        {{L"-\uFF49\uFF4E\uFF53\uFF54\uFF41\uFF4C\uFF4C"}, Command::Service},
        {{L"-\u0131nstall"}, Command::Service},
        {{L"-\u0130nstall"}, Command::Service},
        {{L"/\uFF44\uFF45\uFF42\uFF55\uFF47"}, Command::Service},
    };
    for (const auto& c : cases) {
        // Each case needs fresh counters and a cleared debugMode, which an earlier -debug would
        // leave set.
        SetUp();
        std::string label = Name(c.command);
        for (const std::wstring& argument : c.arguments) {
            label += " '";
            for (wchar_t unit : argument) {
                // Units outside ASCII are written as numbers, so that the label stays readable on
                // a plain console.
                label += unit < 0x80 ? std::string(1, static_cast<char>(unit))
                                     : "U+" + std::to_string(static_cast<unsigned>(unit));
            }
            label += "'";
        }
        // Starts at a value the entry should not return, so a code that was not stored cannot pass
        // for 0.
        int exitCode = -1;
        const std::string printed = Run(c.arguments, &exitCode);

        // Holds for failed commands as well: a failure shows in the printed line, not in the exit
        // code.
        EXPECT_EQ(exitCode, 0) << label;
        EXPECT_EQ(debugMode, c.command == Command::Debug) << label;
        EXPECT_EQ(entryScript.dispatcherCalls, c.command == Command::Service ? 1 : 0) << label;
        switch (c.command) {
        case Command::Install:
            EXPECT_EQ(printed, noPath) << label;
            break;
        case Command::Remove:
            EXPECT_EQ(printed, noManager) << label;
            EXPECT_EQ(managerScript.calls, std::vector<std::string>{"OpenSCManagerW"}) << label;
            break;
        case Command::Debug:
            EXPECT_EQ(printed, "Debugging Korvex Service.\n") << label;
            EXPECT_EQ(entryScript.consoleHandlers, 1) << label;
            EXPECT_EQ(entryScript.debugServes, 1) << label;
            break;
        case Command::Service:
            EXPECT_EQ(printed, USAGE) << label;
            EXPECT_TRUE(managerScript.calls.empty()) << label;
            break;
        }
    }
}

TEST_F(ProgramEntryTest, DispatcherFailureFromAConsoleIsLoggedAndExitsZero)
{
    int exitCode = -1;
    const std::string printed = Run({}, &exitCode);

    EXPECT_EQ(printed, USAGE);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(entryScript.tableName, L"KORVEXSVC");
    EXPECT_NE(entryScript.tableEntry, nullptr);
    EXPECT_TRUE(entryScript.tableTerminated);
    ASSERT_EQ(runtimeScript.events.size(), 1U);
    EXPECT_EQ(runtimeScript.events[0].type, EVENTLOG_ERROR_TYPE);
    // The number is the last error the fake dispatcher left, so it must be read before another
    // call can change it.
    EXPECT_EQ(runtimeScript.events[0].strings,
              (std::vector<std::wstring>{L"KORVEXSVC error: 1063",
                                         L"StartServiceCtrlDispatcher failed."}));
    EXPECT_EQ(lastLoggedError, 1063U);
}

TEST_F(ProgramEntryTest, CtrlCAndCtrlBreakPrintAndRequestTheStop)
{
    for (DWORD type : {static_cast<DWORD>(CTRL_C_EVENT), static_cast<DWORD>(CTRL_BREAK_EVENT)}) {
        // The handler runs here without the serving routine, so the test supplies the event. It
        // calls the platform directly, past the failing fake in pipeCalls, and resets by hand so
        // that the signal lasts until it is checked.
        stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        BOOL handled = FALSE;
        const std::string printed = CaptureStdout([&] { handled = HandleConsoleControl(type); });
        EXPECT_TRUE(handled);
        EXPECT_EQ(printed, "Stopping Korvex Service.\n");
        // A timeout of 0 just looks at the event, so a missing signal fails the test instead of
        // hanging it.
        EXPECT_EQ(::WaitForSingleObject(stopEvent, 0), WAIT_OBJECT_0) << "type " << type;
        ::CloseHandle(stopEvent);
        // Cleared so that a later stop request does not signal a closed handle.
        stopEvent = nullptr;
    }
}

TEST_F(ProgramEntryTest, OtherConsoleEventsAreLeftToThePlatform)
{
    for (DWORD type : {static_cast<DWORD>(CTRL_CLOSE_EVENT), static_cast<DWORD>(CTRL_LOGOFF_EVENT),
                       static_cast<DWORD>(CTRL_SHUTDOWN_EVENT)}) {
        // Starts as the opposite of the expected answer, so the FALSE must come from the handler.
        BOOL handled = TRUE;
        const std::string printed = CaptureStdout([&] { handled = HandleConsoleControl(type); });
        // FALSE passes the event to the next handler and finally to the system's default.
        EXPECT_FALSE(handled) << "type " << type;
        EXPECT_EQ(printed, "");
    }
}

TEST_F(ProgramEntryTest, CtrlCWithoutAStopEventOnlyPrints)
{
    BOOL handled = FALSE;
    const std::string printed =
        CaptureStdout([&] { handled = HandleConsoleControl(CTRL_C_EVENT); });
    // Still handled without an event to signal; otherwise the default handler would end the
    // process.
    EXPECT_TRUE(handled);
    EXPECT_EQ(printed, "Stopping Korvex Service.\n");
    EXPECT_EQ(stopEvent, nullptr);
}

}  // namespace
