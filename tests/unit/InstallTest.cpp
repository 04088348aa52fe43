// The -install command against a scripted manager.
#include "ScriptedManager.h"
#include "Svc/ServiceCommands.h"
#include "TestSupport.h"

namespace {

// Runs InstallService against a scripted service manager and registry, and checks both the printed
// lines and what was registered. A test sets the failures it wants in managerScript, calls Install
// for the captured output, then reads back the recorded arguments, calls and open-handle counts.
// The command takes the executable's path first, then opens the manager, creates the service and
// last writes the event source, so a failure at one step must leave the later ones undone.
class InstallTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        ScriptManager();
    }

    static std::string Install() { return CaptureStdout(InstallService); }
};

TEST_F(InstallTest, RegistersTheQuotedExecutableAsADemandStartService)
{
    const wchar_t* paths[] = {
        L"C:\\Program Files\\Korvex\\KorvexSvc.exe",
        L"C:\\svc\\KorvexSvc.exe",
    };
    for (const wchar_t* path : paths) {
        // Starts each path with a fresh record; otherwise values from the first pass could satisfy
        // the second.
        ScriptManager();
        managerScript.modulePath = path;

        EXPECT_EQ(Install(), "Korvex Service installed.\n");

        EXPECT_EQ(managerScript.serviceName, L"KORVEXSVC");
        EXPECT_EQ(managerScript.displayName, L"Korvex Service");
        EXPECT_EQ(managerScript.desiredAccess, 0xF01FFU);
        EXPECT_EQ(managerScript.serviceType, 0x10U);
        EXPECT_EQ(managerScript.startType, 3U);
        EXPECT_EQ(managerScript.errorControl, 1U);
        // Without the quotes Windows would try C:\Program first for a path such as C:\Program
        // Files\Korvex\KorvexSvc.exe. The path without spaces is quoted too.
        EXPECT_EQ(managerScript.imagePath, std::wstring(L"\"") + path + L"\"");
        EXPECT_TRUE(managerScript.loadOrderGroupNull);
        EXPECT_TRUE(managerScript.tagNull);
        EXPECT_TRUE(managerScript.dependenciesEmpty);
        EXPECT_TRUE(managerScript.accountNull) << "runs as LocalSystem";
        EXPECT_TRUE(managerScript.passwordNull);
        EXPECT_EQ(managerScript.managersOpen, 0);
        EXPECT_EQ(managerScript.servicesOpen, 0);

        // The event source names the executable itself, unquoted.
        EXPECT_EQ(managerScript.keyPath,
                  L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\KORVEXSVC");
        EXPECT_EQ(managerScript.messageFile, path);
        EXPECT_EQ(managerScript.messageFileType, static_cast<DWORD>(REG_EXPAND_SZ));
        EXPECT_EQ(managerScript.typesSupported, static_cast<DWORD>(EVENTLOG_ERROR_TYPE));
        EXPECT_EQ(managerScript.keysOpen, 0);
    }
}

TEST_F(InstallTest, AFailedEventSourceAddsOneLineAndLeavesTheServiceInstalled)
{
    const struct {
        const char* what;
        LSTATUS createStatus;
        // Which value write fails, counted from 1: the message file is 1, the types are 2, and 0
        // fails neither.
        int failingValue;
        std::string expected;
    } cases[] = {
        {"key refused", ERROR_ACCESS_DENIED, 0,
         "RegCreateKeyEx failed - " + SystemText(5) + " (0x5)\n"},
        {"message file refused", ERROR_SUCCESS, 1,
         "RegSetValueEx failed - " + SystemText(1021) + " (0x3fd)\n"},
        {"types refused", ERROR_SUCCESS, 2,
         "RegSetValueEx failed - " + SystemText(1021) + " (0x3fd)\n"},
    };
    for (const auto& c : cases) {
        ScriptManager();
        managerScript.createKeyStatus = c.createStatus;
        managerScript.failingValue = c.failingValue;
        // Registry calls return their error instead of setting the last error. The unusual code
        // 1021 (0x3fd) shows that the returned status is the one printed.
        managerScript.setValueStatus = ERROR_CHILD_MUST_BE_VOLATILE;

        EXPECT_EQ(Install(), "Korvex Service installed.\n" + c.expected) << c.what;
        EXPECT_EQ(managerScript.keysOpen, 0) << c.what << ": key closed";
        EXPECT_EQ(managerScript.managersOpen, 0) << c.what;
        for (const std::string& call : managerScript.calls) {
            EXPECT_NE(call, "DeleteService") << "the service stays installed";
        }
    }
}

// With the name already taken, the existing service's event source must stay untouched.
TEST_F(InstallTest, NoEventSourceWithoutANewService)
{
    managerScript.createError = ERROR_SERVICE_EXISTS;
    Install();
    for (const std::string& call : managerScript.calls) {
        EXPECT_NE(call, "RegCreateKeyExW");
    }
}

TEST_F(InstallTest, LongestPathThatFitsIsRegisteredWhole)
{
    // 3 units for the drive, 504 letters and 4 for the extension make 511, which with the
    // terminator fills 512. The quotes bring the registered path to 513, so it needs more room
    // than the path itself.
    const std::wstring path = L"C:\\" + std::wstring(511 - 3 - 4, L'k') + L".exe";
    ASSERT_EQ(path.size(), 511U);
    managerScript.modulePath = path.c_str();

    EXPECT_EQ(Install(), "Korvex Service installed.\n");
    EXPECT_EQ(managerScript.imagePath, L"\"" + path + L"\"");
}

TEST_F(InstallTest, EachFailurePrintsItsOneLine)
{
    struct Case {
        const char* what;
        // What the path call returns: 0 is a failure, and 512, the full buffer size, means the
        // path was cut off.
        DWORD pathResult;  // ~0 for the path's own length
        DWORD moduleError;
        DWORD managerError;
        DWORD createError;
        std::string expected;
    };
    const Case cases[] = {
        {"no path", 0, ERROR_ACCESS_DENIED, 0, 0,
         "Unable to install Korvex Service - " + SystemText(5) + " (0x5)\n"},
        {"truncated path", 512, 0, 0, 0,
         "Unable to install Korvex Service - " + SystemText(122) + " (0x7a)\n"},
        {"manager refused", ~0U, 0, ERROR_ACCESS_DENIED, 0,
         "OpenSCManager failed - " + SystemText(5) + " (0x5)\n"},
        {"already registered", ~0U, 0, 0, ERROR_SERVICE_EXISTS,
         "CreateService failed - " + SystemText(1073) + " (0x431)\n"},
    };
    for (const Case& c : cases) {
        ScriptManager();
        managerScript.modulePathResult = c.pathResult;
        managerScript.moduleError = c.moduleError;
        managerScript.openManagerError = c.managerError;
        managerScript.createError = c.createError;

        EXPECT_EQ(Install(), c.expected) << c.what;
        EXPECT_EQ(managerScript.managersOpen, 0) << c.what << ": manager closed";
        EXPECT_EQ(managerScript.servicesOpen, 0) << c.what;
        // The path is checked before the manager is opened, so a bad path leaves this single call
        // on record.
        if (c.pathResult == 0 || c.pathResult == 512) {
            EXPECT_EQ(managerScript.calls, std::vector<std::string>{"GetModuleFileNameW"});
        }
    }
}

}  // namespace
