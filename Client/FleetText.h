// Renders the answers of several machines: a table with a Machine column,
// one JSON array, RFC 4180 CSV, and the Prometheus text exposition format.
#pragma once

#include <string>
#include <vector>

#include "Client/MachineResult.h"

// One line a present drive of each answering machine, a Machine column
// first; a failed machine gets one line with its error.
std::string RenderFleetTable(const std::vector<MachineResult>& results, bool exactBytes);

// An array of {"machine", "ok", "error", "report"} in the order given.
std::string RenderFleetJson(const std::vector<MachineResult>& results);

// A header row and one row a present drive, exact bytes, CRLF line ends;
// failed machines have no rows.
std::string RenderCsv(const std::vector<MachineResult>& results);

// korvex_up and korvex_request_duration_seconds for every machine, and the
// logical_disk families for the drives of those that answered.
std::string RenderPrometheus(const std::vector<MachineResult>& results);
