#include "Svc/ServiceEntry.h"

#include "Shared/ServiceNames.h"
#include "Svc/StatusReporting.h"
#include "Svc/platform/ServiceManager.h"
#include "Svc/report/PipeServer.h"

void WINAPI ServiceEntry(DWORD argc, LPWSTR* argv)
{
    (void)argc;
    (void)argv;

    // The handler may run as soon as it is registered, before the first
    // report: the record is valid from the start.
    PrepareServiceStatus();
    SERVICE_STATUS_HANDLE handle =
        serviceManagerCalls.RegisterServiceCtrlHandlerW(SERVICE_NAME, HandleServiceControl);
    if (handle == nullptr) {
        return;  // no status can be reported
    }
    PublishStatusHandle(handle);

    if (ReportServiceState(SERVICE_START_PENDING, NO_ERROR, START_WAIT_HINT_MS)) {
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
