// The names under which the service is registered, logs and prints.
#pragma once

// Key name, dispatcher table entry and event-log source name.
constexpr const wchar_t* SERVICE_NAME = L"KORVEXSVC";
// Name registered for display and printed by the console commands.
constexpr const wchar_t* SERVICE_DISPLAY_NAME = L"Korvex Service";
// Program name shown in the usage lines.
constexpr const char* APP_NAME = "KorvexSvc";
