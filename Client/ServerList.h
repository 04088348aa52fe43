// The machines of --servers-from FILE: one name a line, blank lines and
// lines starting with '#' skipped.
#pragma once

#include <string>
#include <vector>

#include "Client/SavedFiles.h"

// Appends the file's names to servers (repeats are dropped with those of the
// command line). With a one-line reason:
// CannotOpen when the file cannot be read, NotAFile when it is no regular
// file or a line is not a machine name.
FileProblem ReadServerList(const std::wstring& path, std::vector<std::wstring>& servers,
                           std::string& problem);
