// KorvexReport's whole run, from the UTF-16 arguments to the exit code.
#pragma once

#include "Client/ExitCodes.h"

int RunReportClient(int argc, const wchar_t* const* argv);
