#include "Svc/ConsoleDebug.h"

#include <cstdio>
#include <cwchar>

#include "Svc/ServiceNames.h"
#include "Svc/platform/Process.h"
#include "Svc/report/PipeServer.h"

void RunConsoleDebug()
{
    std::wprintf(L"Debugging %ls.\n", SERVICE_DISPLAY_NAME);
    std::fflush(stdout);
    // Not examined: without the handler Ctrl+C keeps its default meaning.
    processCalls.SetConsoleCtrlHandler(HandleConsoleControl, TRUE);
    ServeDriveReport();
}

BOOL WINAPI HandleConsoleControl(DWORD type)
{
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    std::wprintf(L"Stopping %ls.\n", SERVICE_DISPLAY_NAME);
    std::fflush(stdout);
    RequestStop();
    return TRUE;
}
