#include "Svc/ProgramEntry.h"

// wmain: the UTF-16 arguments, not their ANSI conversion, whose best-fit
// mapping would turn look-alike letters into a switch.
int wmain(int argc, wchar_t** argv)
{
    return RunProgram(argc, argv);
}
