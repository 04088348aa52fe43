// Event log operations (advapi32), reached through a patchable table.
#pragma once

#include "Shared/WinApi.h"

struct EventLogCalls {
    decltype(&::RegisterEventSourceW) RegisterEventSourceW;
    decltype(&::ReportEventW) ReportEventW;
    decltype(&::DeregisterEventSource) DeregisterEventSource;
};

extern EventLogCalls eventLogCalls;
