// The names under which the service is registered, logs and prints; the
// client starts the service by the same key name.
#pragma once

// The key name as a literal, so that the names built from it stay literals.
#define KORVEX_SERVICE_KEY L"KORVEXSVC"

// Key name, dispatcher table entry and event-log source name.
constexpr const wchar_t* SERVICE_NAME = KORVEX_SERVICE_KEY;
// Name registered for display and printed by the console commands.
constexpr const wchar_t* SERVICE_DISPLAY_NAME = L"Korvex Service";
// Program name shown in the usage lines.
constexpr const char* APP_NAME = "KorvexSvc";
// The event source's key under HKEY_LOCAL_MACHINE.
constexpr const wchar_t* EVENT_SOURCE_KEY =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" KORVEX_SERVICE_KEY;
