// Saved messages on disk: names that are no regular file are refused before
// the service is asked, a saved message is read back, and a new one replaces
// an existing file only once it is complete.
#pragma once

#include <string>
#include <vector>

#include "Client/Failure.h"

// A failure here is EXIT_BAD_ARGUMENT for a name or file that is no file for
// the option (a folder, a device, a pipe, a list that is no list), and
// EXIT_FAILED when the file cannot be opened, read or written.

// For a file option (option names which), before anything is opened: device
// paths (\\.\ and \\?\ other than \\?\X:\ and \\?\UNC\), pipes (\\*\pipe\...),
// reserved device names and folders are refused. A file that does not exist
// yet is fine, and so is a missing folder, which opening or saving reports.
Failure CheckFileName(const std::wstring& path, const char* option);

// True when both names are one file: the same volume and file index where
// both exist, the same full path (ASCII case folded) otherwise. Opens them
// for their identity only.
bool SameFile(const std::wstring& first, const std::wstring& second);

// Reads at most limit bytes from the start of a regular file (option names
// it when it is none), sharing it with readers and writers.
Failure ReadFileStart(const std::wstring& path, const char* option, std::size_t limit,
                      std::vector<unsigned char>& bytes);

// For --file, once CheckFileName has passed it: at most one byte more than a
// report.
Failure ReadSavedMessage(const std::wstring& path, std::vector<unsigned char>& bytes);

// Writes bytes to a new temporary file beside path with a name nobody can
// guess, flushes it and renames it over path (waiting a few seconds for a
// reader that holds path). On failure path is as it was and the temporary
// file is gone.
Failure SaveMessage(const std::wstring& path, const std::vector<unsigned char>& bytes);

// The same for the whole output of a run (--output), so that a collector
// never reads half a file.
Failure SaveOutput(const std::wstring& path, const std::string& text);
