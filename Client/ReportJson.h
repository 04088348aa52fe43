// The JSON document of one report, for the outputs that embed it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "Svc/report/DriveReport.h"

// {"source", "driveMask", "drives": [...]}, exact byte counts.
nlohmann::ordered_json ReportDocument(const DriveReport& report, const std::string& source);
