// --csv: RFC 4180 with CRLF line ends, a header row and one row a present
// drive of each machine that answered, exact bytes.
#include "Client/DriveRows.h"
#include "Client/TextCoding.h"
#include "Client/render/Formats.h"

namespace {

// A field with a comma, a quote or a line break is quoted, its quotes
// doubled. A text that a spreadsheet would take for a formula (it starts with
// =, +, -, @, a tab or a carriage return; a USB stick's label is anyone's to
// choose) gets a leading apostrophe first, as the usual advice for CSV export
// says. Numbers are written without this function.
std::string TextField(const std::string& text)
{
    std::string cell = !text.empty() && std::string("=+-@\t\r").find(text[0]) != std::string::npos
                           ? "'" + text
                           : text;
    if (cell.find_first_of(",\"\r\n") == std::string::npos) {
        return cell;
    }
    std::string quoted = "\"";
    for (char c : cell) {
        quoted += c == '"' ? "\"\"" : std::string(1, c);
    }
    return quoted + "\"";
}

}  // namespace

std::string RenderCsv(const std::vector<MachineResult>& results, const RenderContext&)
{
    std::string out = "machine,drive,type,label,file_system,total_bytes,free_bytes\r\n";
    for (const MachineResult& result : results) {
        const std::string machine = TextField(Utf8FromWide(result.machine));
        for (const DriveRow& row : DriveRows(result)) {
            out += machine + "," + row.letter + ":," + TextField(row.typeWord) + "," +
                   TextField(row.label) + "," + TextField(row.fileSystem) + "," +
                   std::to_string(row.totalBytes) + "," + std::to_string(row.freeBytes) + "\r\n";
        }
    }
    return out;
}
