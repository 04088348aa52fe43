// Shared pieces of KorvexProbe, the end-to-end tests' hands inside Wine.
#pragma once

#include <string>

#include "Shared/WinApi.h"
#include "tests/helpers/ToolSupport.h"

// "key=" and UTF-16 units as hexadecimal, so that a test sees every unit exactly.
void PrintHex(const char* key, const wchar_t* text, std::size_t units);

// The report pipe of --server S, or of this machine.
std::wstring ProbePipePath(int argc, char** argv);
const char* Option(int argc, char** argv, const char* name);
bool Flag(int argc, char** argv, const char* name);
DWORD NumberOption(int argc, char** argv, const char* name, DWORD fallback);
double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to);

// Opens the report pipe as the client does, retrying while it does not
// exist yet, for at most waitMs; prints open_error=N on failure.
HANDLE OpenWhenListening(const std::wstring& path, DWORD waitMs);

SC_HANDLE OpenKorvexService(DWORD access, SC_HANDLE* manager);
bool QueryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS* status);

// The commands: pipe clients and servers.
int ReadReport(int argc, char** argv);
int OpenOnly(int argc, char** argv);
int Exists(int argc, char** argv);
int Squat(int argc, char** argv);
int Fake(int argc, char** argv);

// The commands: resources and the event source.
int Version(int argc, char** argv);
int Message(int argc, char** argv);
// manifest FILE: the application manifest FILE carries.
int Manifest(int argc, char** argv);
int EventSource();

// The commands: the service manager's view.
int Config();
int Status(int argc, char** argv);
int Start(int argc, char** argv);
int Stop();
int Cycle(int argc, char** argv);
