/*
 * Ties each output switch to the function that renders its format, and looks a switch up by its
 * text. Both functions work on one table that lives as long as the program, so a row found by a
 * lookup can be kept by pointer.
 */
#include "Client/render/Formats.h"

// Each defined in a file of its own beside this one.
std::string RenderTable(const std::vector<MachineResult>& results, const RenderContext& context);
std::string RenderJson(const std::vector<MachineResult>& results, const RenderContext& context);
std::string RenderCsv(const std::vector<MachineResult>& results, const RenderContext& context);
std::string RenderPrometheus(const std::vector<MachineResult>& results,
                             const RenderContext& context);
std::string RenderCheck(const std::vector<MachineResult>& results, const RenderContext& context);
int CheckExitCode(const std::vector<MachineResult>& results, const RenderContext& context);

const std::vector<OutputFormat>& OutputFormats()
{
    // Built on the first call and const from then on. The two flags in each row are forOne, then
    // forMany.
    static const std::vector<OutputFormat> FORMATS = {
        {L"--table", "one line a drive (the default)", RenderTable, true, true, nullptr},
        {L"--json", "JSON: one document, or an array for several machines", RenderJson, true, true,
         nullptr},
        {L"--csv", "CSV (RFC 4180): one row a drive, exact bytes", RenderCsv, true, true, nullptr},
        {L"--prometheus", "the Prometheus text format, for a textfile collector", RenderPrometheus,
         true, true, nullptr},
        {L"--check", "a monitoring check: exit 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN", RenderCheck,
         true, true, CheckExitCode},
    };
    return FORMATS;
}

const OutputFormat* FindOutputFormat(const std::wstring& option)
{
    for (const OutputFormat& format : OutputFormats()) {
        // Compares the characters, not the pointers, and case counts: "--JSON" matches no row.
        if (option == format.option) {
            return &format;
        }
    }
    return nullptr;
}
