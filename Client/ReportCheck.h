// Checks that a message read from the report pipe, or from a saved file, has
// the shape of a drive report before anything is shown from it.
#pragma once

#include <cstddef>
#include <string>

#include "Shared/DriveReport.h"

// Copies bytes into report when they are exactly one well-formed message;
// otherwise leaves report alone and says in problem what is wrong.
bool CheckReport(const unsigned char* bytes, std::size_t size, DriveReport& report,
                 std::string& problem);
