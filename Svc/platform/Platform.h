// Every Windows operation the service makes goes through one of the call
// tables declared beside this header. Each table is a row of typed function
// pointers whose defaults are the real operations; a test overwrites single
// entries with scripted stand-ins and puts everything back with one call.
#pragma once

#include "Svc/platform/EventLog.h"
#include "Svc/platform/Pipes.h"
#include "Svc/platform/Process.h"
#include "Svc/platform/Registry.h"
#include "Svc/platform/Security.h"
#include "Svc/platform/ServiceManager.h"
#include "Svc/platform/Volumes.h"

// Points every entry of every table at the real operation again.
void RestorePlatformCalls();
