#include "Svc/ProgramEntry.h"

#include <cstdio>

#include "Shared/AsciiText.h"
#include "Shared/ServiceNames.h"
#include "Svc/ConsoleDebug.h"
#include "Svc/ServiceCommands.h"
#include "Svc/ServiceEntry.h"
#include "Svc/StatusReporting.h"
#include "Svc/platform/ServiceManager.h"

namespace {

// Whole text against whole text, ignoring the case of ASCII letters only:
// no other letter counts as an ASCII one, however much it looks like one.
bool SwitchMatches(const wchar_t* text, const char* name)
{
    while (*text != L'\0' && *name != '\0' &&
           FoldAscii(*text) == static_cast<wchar_t>(static_cast<unsigned char>(*name))) {
        ++text;
        ++name;
    }
    return *text == L'\0' && *name == '\0';
}

// Runs the command the first argument names; false when it names none.
bool RunCommand(const wchar_t* argument)
{
    if (argument[0] != L'-' && argument[0] != L'/') {
        return false;
    }
    const wchar_t* command = argument + 1;
    if (SwitchMatches(command, "install")) {
        InstallService();
    } else if (SwitchMatches(command, "remove")) {
        RemoveService();
    } else if (SwitchMatches(command, "debug")) {
        debugMode = true;
        RunConsoleDebug();
    } else {
        return false;
    }
    return true;
}

void PrintUsage()
{
    std::printf("%s -install          to install the service\n", APP_NAME);
    std::printf("%s -remove           to remove the service\n", APP_NAME);
    std::printf("%s -debug <params>   to run as a console app for debugging\n", APP_NAME);
    std::printf("\nStartServiceCtrlDispatcher being called.\n");
    std::printf("This may take several seconds.  Please wait.\n");
    std::fflush(stdout);
}

}  // namespace

int RunProgram(int argc, wchar_t** argv)
{
    if (argc >= 2 && RunCommand(argv[1])) {
        return 0;
    }

    PrintUsage();
    // The table is only read; the platform's declaration is not const-correct.
    SERVICE_TABLE_ENTRYW dispatchTable[] = {
        {const_cast<LPWSTR>(SERVICE_NAME), ServiceEntry},
        {nullptr, nullptr},
    };
    if (!serviceManagerCalls.StartServiceCtrlDispatcherW(dispatchTable)) {
        LogServiceError(L"StartServiceCtrlDispatcher failed.");
    }
    return 0;
}
