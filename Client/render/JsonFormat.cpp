// --json: one document for one machine ({"source", "driveMask", "drives"}),
// an array of {"machine", "ok", "error", "report"} for several. Exact byte
// counts; control characters are escaped as JSON escapes them.
#include <nlohmann/json.hpp>

#include "Client/DriveRows.h"
#include "Client/ExitCodes.h"
#include "Client/TextCoding.h"
#include "Client/render/Formats.h"

namespace {

nlohmann::ordered_json ReportDocument(const MachineResult& result)
{
    nlohmann::ordered_json document;
    document["source"] = Utf8FromWide(result.machine);
    document["driveMask"] = result.driveMask;
    document["drives"] = nlohmann::ordered_json::array();
    for (const DriveRow& row : DriveRows(result)) {
        nlohmann::ordered_json drive;
        drive["letter"] = std::string(1, row.letter);
        drive["driveType"] = row.driveType;
        drive["type"] = row.typeWord;
        drive["label"] = row.label;
        drive["fileSystem"] = row.fileSystem;
        drive["totalBytes"] = row.totalBytes;
        drive["totalFreeBytes"] = row.freeBytes;
        document["drives"].push_back(drive);
    }
    return document;
}

std::string Dump(const nlohmann::ordered_json& document)
{
    // The texts are valid UTF-8 by construction; replace rather than throw all the same.
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string RenderJson(const std::vector<MachineResult>& results, const RenderContext&)
{
    if (results.size() == 1) {
        return Answered(results[0]) ? Dump(ReportDocument(results[0])) : std::string();
    }
    nlohmann::ordered_json document = nlohmann::ordered_json::array();
    for (const MachineResult& result : results) {
        const bool ok = Answered(result);
        nlohmann::ordered_json machine;
        machine["machine"] = Utf8FromWide(result.machine);
        machine["ok"] = ok;
        machine["error"] =
            ok ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(result.failure.message);
        machine["report"] = ok ? ReportDocument(result) : nlohmann::ordered_json(nullptr);
        document.push_back(machine);
    }
    return Dump(document);
}
