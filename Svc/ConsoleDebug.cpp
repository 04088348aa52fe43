/*
 * Serves the drive report from a console, with Ctrl+C and Ctrl+Break turned into a stop request.
 * The handler is registered before serving starts.
 */
#include "Svc/ConsoleDebug.h"

#include "Shared/ServiceNames.h"
#include "Svc/ConsoleText.h"
#include "Svc/platform/Process.h"
#include "Svc/report/PipeServer.h"

void RunConsoleDebug()
{
    PrintText(L"Debugging %ls.\n", SERVICE_DISPLAY_NAME);
    // Not examined: without the handler Ctrl+C keeps its default meaning.
    processCalls.SetConsoleCtrlHandler(HandleConsoleControl, TRUE);
    ServeDriveReport();
}

BOOL WINAPI HandleConsoleControl(DWORD type)
{
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) {
        // Leaves other events, such as closing the window, to the next handler.
        return FALSE;
    }
    PrintText(L"Stopping %ls.\n", SERVICE_DISPLAY_NAME);
    RequestStop();
    return TRUE;
}
