// The -remove command against a scripted manager.
#include <algorithm>

#include "ScriptedManager.h"
#include "Svc/ServiceCommands.h"
#include "TestSupport.h"

namespace {

class RemoveTest : public PlatformTest {
protected:
    void SetUp() override
    {
        // ScriptManager runs after the base set-up, so its fakes are the ones left in the call
        // tables.
        PlatformTest::SetUp();
        ScriptManager();
    }

    // Runs the command and returns what it printed. The handle balances are checked here, so they
    // hold on the failure paths too, and any wait must be in steps of one second.
    static std::string Remove()
    {
        std::string printed = CaptureStdout(RemoveService);
        EXPECT_EQ(managerScript.managersOpen, 0) << "manager closed";
        EXPECT_EQ(managerScript.servicesOpen, 0) << "service closed";
        for (DWORD sleep : managerScript.sleeps) {
            EXPECT_EQ(sleep, 1000U);
        }
        return printed;
    }
};

TEST_F(RemoveTest, RegisteredButStoppedIsRemovedWithoutStoppingLines)
{
    // ControlService now fails with ERROR_SERVICE_NOT_ACTIVE, so there is nothing to wait for and
    // no sleep is expected.
    managerScript.stopAccepted = FALSE;

    EXPECT_EQ(Remove(), "Korvex Service removed.\n");
    EXPECT_TRUE(managerScript.sleeps.empty());
}

TEST_F(RemoveTest, RunningServiceIsStoppedWithOneDotPerPendingQuery)
{
    // Two pending answers and a final one give three sleeps and three dots: one dot more than the
    // pending answers.
    managerScript.queryStates = {SERVICE_STOP_PENDING, SERVICE_STOP_PENDING, SERVICE_STOPPED};

    EXPECT_EQ(Remove(),
              "Stopping Korvex Service...\nKorvex Service stopped.\nKorvex Service removed.\n");
    EXPECT_EQ(managerScript.sleeps.size(), 3U);
    // The last two calls pin the closing order: the service handle first, then the manager it was
    // opened from.
    EXPECT_EQ(managerScript.calls.back(), "CloseServiceHandle manager");
    EXPECT_EQ(managerScript.calls[managerScript.calls.size() - 2], "CloseServiceHandle service");
}

TEST_F(RemoveTest, QueryFailingMidWaitJudgesTheLastStateReceived)
{
    // The second query runs past the script and fails, leaving STOP_PENDING as the last known
    // state. That counts as not stopped, yet the deletion still goes ahead.
    managerScript.queryStates = {SERVICE_STOP_PENDING};  // then the query fails

    EXPECT_EQ(Remove(), "Stopping Korvex Service..\nKorvex Service failed to stop.\n"
                        "Korvex Service removed.\n");
}

TEST_F(RemoveTest, StopEndingInAnotherStateStillDeletes)
{
    // RUNNING is not a pending state, so the wait ends after one query, with a single dot.
    managerScript.queryStates = {SERVICE_RUNNING};

    EXPECT_EQ(Remove(), "Stopping Korvex Service.\nKorvex Service failed to stop.\n"
                        "Korvex Service removed.\n");
}

TEST_F(RemoveTest, FailuresPrintTheirOneLine)
{
    // A zero error lets that call succeed, so each case fails at one chosen step.
    const struct {
        const char* what;
        DWORD managerError;
        DWORD serviceError;
        DWORD deleteError;
        std::string expected;
    } cases[] = {
        {"nothing registered", 0, ERROR_SERVICE_DOES_NOT_EXIST, 0,
         "OpenService failed - " + SystemText(1060) + " (0x424)\n"},
        {"manager refused", ERROR_ACCESS_DENIED, 0, 0,
         "OpenSCManager failed - " + SystemText(5) + " (0x5)\n"},
        {"delete refused", 0, 0, ERROR_SERVICE_MARKED_FOR_DELETE,
         "Stopping Korvex Service.\nKorvex Service stopped.\nDeleteService failed - " +
             SystemText(1072) + " (0x430)\n"},
    };
    for (const auto& c : cases) {
        // Starts over for each case, as the call log and handle counts would otherwise carry over
        // from the one before.
        ScriptManager();
        managerScript.openManagerError = c.managerError;
        managerScript.openServiceError = c.serviceError;
        managerScript.deleteError = c.deleteError;
        EXPECT_EQ(Remove(), c.expected) << c.what;
        for (const std::string& call : managerScript.calls) {
            EXPECT_NE(call, "RegDeleteKeyW") << c.what << ": the source stays with the service";
        }
    }
}

TEST_F(RemoveTest, TheEventSourceGoesAfterTheService)
{
    // The status is what RegDeleteKeyW returns. A key that doesn't exist counts as removed and
    // prints nothing extra.
    const struct {
        const char* what;
        LSTATUS status;
        std::string expected;
    } cases[] = {
        {"deleted", ERROR_SUCCESS, "Korvex Service removed.\n"},
        {"never registered", ERROR_FILE_NOT_FOUND, "Korvex Service removed.\n"},
        {"refused", ERROR_ACCESS_DENIED,
         "Korvex Service removed.\nRegDeleteKey failed - " + SystemText(5) + " (0x5)\n"},
    };
    for (const auto& c : cases) {
        ScriptManager();
        managerScript.stopAccepted = FALSE;
        managerScript.deleteKeyStatus = c.status;
        EXPECT_EQ(Remove(), c.expected) << c.what;
        EXPECT_EQ(managerScript.keyPath,
                  L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\KORVEXSVC");
        const auto deleted =
            std::find(managerScript.calls.begin(), managerScript.calls.end(), "DeleteService");
        const auto key =
            std::find(managerScript.calls.begin(), managerScript.calls.end(), "RegDeleteKeyW");
        // Iterator order is call order. If the key deletion were missing, key would be end() and
        // this check would still pass, hence the next one.
        EXPECT_LT(deleted, key) << c.what;
        EXPECT_NE(key, managerScript.calls.end()) << c.what;
    }
}

}  // namespace
