// KorvexReport: asks the Korvex Service for its drive report and shows it.
#include "Client/ClientMain.h"

int wmain(int argc, wchar_t** argv)
{
    return RunReportClient(argc, argv);
}
