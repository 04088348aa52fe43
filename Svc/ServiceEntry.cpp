#include "Svc/ServiceEntry.h"

#include "Svc/ServiceNames.h"
#include "Svc/StatusReporting.h"
#include "Svc/platform/ServiceManager.h"
#include "Svc/report/PipeServer.h"

void WINAPI ServiceEntry(DWORD argc, LPWSTR* argv)
{
    (void)argc;
    (void)argv;

    statusHandle = serviceManagerCalls.RegisterServiceCtrlHandlerW(SERVICE_NAME,
                                                                   HandleServiceControl);
    if (statusHandle == nullptr) {
        return;  // no status can be reported
    }
    serviceStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    serviceStatus.dwServiceSpecificExitCode = 0;

    if (ReportServiceState(SERVICE_START_PENDING, NO_ERROR, 3000)) {
        ServeDriveReport();
    }
    ReportServiceState(SERVICE_STOPPED, lastLoggedError, 0);
}

void WINAPI HandleServiceControl(DWORD control)
{
    if (control == SERVICE_CONTROL_STOP) {
        ReportServiceState(SERVICE_STOP_PENDING, NO_ERROR, 0);
        RequestStop();
        return;
    }
    ReportCurrentServiceState();
}
