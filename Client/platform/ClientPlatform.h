// Every Windows operation the client makes goes through one of the tables
// declared beside this header: rows of typed function pointers whose defaults
// are the real operations. A test overwrites single entries and puts all of
// them back with one call.
#pragma once

#include "Client/platform/ClientFiles.h"
#include "Client/platform/ClientProcess.h"
#include "Client/platform/ClientSecurity.h"
#include "Client/platform/ClientServices.h"

// Points every entry of every client table at the real operation again.
void RestoreClientCalls();
