// The machines of --servers-from FILE: one name a line, blank lines and
// lines starting with '#' skipped.
#pragma once

#include <string>
#include <vector>

// Adds the file's names to servers, each once; false with a one-line reason
// when the file cannot be read or a line is not a machine name.
bool ReadServerList(const std::wstring& path, std::vector<std::wstring>& servers,
                    std::string& problem);
