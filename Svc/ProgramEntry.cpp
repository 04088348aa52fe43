#include "Svc/ProgramEntry.h"

#include <cstdio>

#include "Svc/ConsoleDebug.h"
#include "Svc/ServiceCommands.h"
#include "Svc/ServiceEntry.h"
#include "Svc/ServiceNames.h"
#include "Svc/StatusReporting.h"
#include "Svc/platform/ServiceManager.h"

namespace {

char FoldAsciiCase(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whole text against whole text, ignoring the case of ASCII letters only.
bool SwitchMatches(const char* text, const char* name)
{
    while (*text != '\0' && FoldAsciiCase(*text) == *name) {
        ++text;
        ++name;
    }
    return *text == '\0' && *name == '\0';
}

// Runs the command the first argument names; false when it names none.
bool RunCommand(const char* argument)
{
    if (argument[0] != '-' && argument[0] != '/') {
        return false;
    }
    const char* command = argument + 1;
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

int RunProgram(int argc, char** argv)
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
