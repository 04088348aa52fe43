// Reads the one message the service sends on its report pipe.
#pragma once

#include <string>
#include <vector>

enum class ReadOutcome { Read, NotRunning, AccessDenied, Busy, TooLong, Failed };

// The pipe path for a server name; empty names this machine.
std::wstring ReportPipePath(const std::string& server);

// Opens the pipe (waiting a bounded time while it is busy), switches to
// message mode and reads exactly one message into bytes. error is the
// platform's last error for the outcomes that fail.
ReadOutcome ReadReportMessage(const std::wstring& path, std::vector<unsigned char>& bytes,
                              unsigned long& error);
