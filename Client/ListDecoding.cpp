#include "Client/ListDecoding.h"

#include <algorithm>

#include "Client/MachineNames.h"
#include "Client/TextCoding.h"

namespace {

// How much of a refused line its error quotes.
constexpr std::size_t QUOTED_CHARACTERS = 80;

std::string Trimmed(const std::string& line)
{
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return std::string();
    }
    return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

// UTF-16 of the given byte order, as UTF-8.
std::string FromUtf16(const std::vector<unsigned char>& bytes, std::size_t from, bool bigEndian)
{
    std::wstring units;
    units.reserve((bytes.size() - from) / 2);
    for (std::size_t i = from; i + 1 < bytes.size(); i += 2) {
        const unsigned high = bigEndian ? bytes[i] : bytes[i + 1];
        const unsigned low = bigEndian ? bytes[i + 1] : bytes[i];
        units.push_back(static_cast<wchar_t>((high << 8) | low));
    }
    return Utf8FromWide(units);
}

// The list as UTF-8 text: UTF-16 with its byte-order mark as Windows
// PowerShell 5.1's > and Out-File write it (either byte order), UTF-8 with or
// without its mark as editors and PowerShell 7 do. False for UTF-16 cut in
// the middle of a unit.
bool ListText(const std::vector<unsigned char>& bytes, std::string& text)
{
    const bool little = bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE;
    const bool big = bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF;
    if (little || big) {
        if (bytes.size() % 2 != 0) {
            return false;
        }
        text = FromUtf16(bytes, 2, big);
        return true;
    }
    const bool marked =
        bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
    text.assign(bytes.begin() + (marked ? 3 : 0), bytes.end());
    return true;
}

}  // namespace

Failure DecodeServerList(const std::vector<unsigned char>& bytes, const std::string& where,
                         std::vector<std::wstring>& servers)
{
    if (bytes.size() > LIST_LIMIT) {
        return BadArgument(where + " is too large for a list of machines");
    }
    std::string text;
    if (std::find(bytes.begin(), bytes.end(), 0) != bytes.end() &&
        !(bytes.size() >= 2 &&
          ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF)))) {
        return BadArgument(where +
                           " looks like UTF-16 without a byte-order mark: save it as UTF-8, or "
                           "as UTF-16 with its mark (Out-File -Encoding Unicode)");
    }
    if (!ListText(bytes, text)) {
        return BadArgument(where + " is UTF-16 with an odd number of bytes");
    }
    std::size_t badAt = 0;
    if (!IsValidUtf8(text, badAt)) {
        return BadArgument(
            where + ", line " +
            std::to_string(1 + std::count(text.begin(),
                                          text.begin() + static_cast<std::ptrdiff_t>(badAt),
                                          '\n')) +
            ": not UTF-8 text (nor UTF-16 with a byte-order mark)");
    }
    std::size_t lineNumber = 0;
    std::size_t names = 0;
    std::size_t start = 0;
    // A last line without a line feed is a line like the others.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        ++lineNumber;
        const std::string line = Trimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::wstring name = WideFromUtf8(line);
        if (!IsServerName(name)) {
            return BadArgument(where + ", line " + std::to_string(lineNumber) +
                               ": not a server name: " + FirstCharacters(line, QUOTED_CHARACTERS) +
                               ServerNameAdvice(name));
        }
        servers.push_back(name);
        ++names;
    }
    // An empty list is a failed query upstream, never "this machine".
    if (names == 0) {
        return BadArgument("no machine in " + where);
    }
    return NoFailure();
}
