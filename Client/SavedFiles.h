// Saved messages on disk: names that are no regular file are refused before
// the service is asked, a saved message is read back, and a new one replaces
// an existing file only once it is complete.
#pragma once

#include <string>
#include <vector>

enum class FileProblem {
    None,
    NotAFile,    // a folder, a device, a pipe, or a list that is no list: a bad argument
    SameFile,    // two options name one file: a bad argument
    CannotOpen,  // the file cannot be opened or read
};

// For a file option (option names which), before anything is opened: device
// paths (\\.\ and \\?\ other than \\?\X:\ and \\?\UNC\), pipes (\\*\pipe\...),
// reserved device names and folders are refused. A file that does not exist
// yet is fine, and so is a missing folder, which opening or saving reports.
FileProblem CheckFileName(const std::wstring& path, const char* option, std::string& problem);

// True when both names are one file: the same volume and file index where
// both exist, the same full path (ASCII case folded) otherwise. Opens them
// for their identity only.
bool SameFile(const std::wstring& first, const std::wstring& second);

// Reads at most limit bytes from the start of a regular file (option names
// it when it is none), sharing it with readers and writers.
FileProblem ReadFileStart(const std::wstring& path, const char* option, std::size_t limit,
                          std::vector<unsigned char>& bytes, std::string& problem);

// For --file: the name checked, then at most one byte more than a report.
FileProblem ReadSavedMessage(const std::wstring& path, std::vector<unsigned char>& bytes,
                             std::string& problem);

// Writes bytes to a new temporary file beside path with a name nobody can
// guess, flushes it and renames it over path (waiting a few seconds for a
// reader that holds path). On failure path is as it was and the temporary
// file is gone.
bool SaveMessage(const std::wstring& path, const std::vector<unsigned char>& bytes,
                 std::string& problem);

// The same for the whole output of a run (--output), so that a collector
// never reads half a file.
bool SaveOutput(const std::wstring& path, const std::string& text, std::string& problem);
