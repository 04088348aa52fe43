// The machines of --servers-from FILE: one name a line, blank lines and
// lines starting with '#' skipped.
#pragma once

#include <string>
#include <vector>

#include "Client/SavedFiles.h"

// Appends the file's names to servers (repeats are dropped with those of the
// command line). Fails with EXIT_FAILED when the file cannot be read, and
// with EXIT_BAD_ARGUMENT when it is no regular file, no text, or a line is
// not a machine name (named by its number).
Failure ReadServerList(const std::wstring& path, std::vector<std::wstring>& servers);
