// The text of a --servers-from list as Windows tools and editors write it,
// decoded into machine names: no file is read here.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Client/Failure.h"

// A list of names has no business being larger: 100,000 names of 255
// characters take 25 MiB.
constexpr std::size_t LIST_LIMIT = std::size_t{32} * 1024 * 1024;

// Appends the names of a list's bytes to servers: UTF-16 with its byte-order
// mark (either order), UTF-8 with or without its mark; one name a line, blank
// lines and lines starting with '#' skipped. where names the list in a
// refusal (EXIT_BAD_ARGUMENT: too large, no text, a line that is no machine
// name by its number, no name at all).
Failure DecodeServerList(const std::vector<unsigned char>& bytes, const std::string& where,
                         std::vector<std::wstring>& servers);
