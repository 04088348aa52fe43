#include "Client/ServerList.h"

#include "Client/Options.h"
#include "Client/TextCoding.h"

namespace {

// A list of names has no business being larger: 100,000 names of 255
// characters take 25 MiB.
constexpr std::size_t LIST_LIMIT = std::size_t{32} * 1024 * 1024;

std::string Trimmed(const std::string& line)
{
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return std::string();
    }
    return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

FileProblem ReadServerList(const std::wstring& path, std::vector<std::wstring>& servers,
                           std::string& problem)
{
    std::vector<unsigned char> bytes;
    const FileProblem read = ReadFileStart(path, "--servers-from", LIST_LIMIT + 1, bytes, problem);
    if (read != FileProblem::None) {
        return read;
    }
    if (bytes.size() > LIST_LIMIT) {
        problem = "\"" + Utf8FromWide(path) + "\" is too large for a list of machines";
        return FileProblem::NotAFile;
    }
    std::string text(bytes.begin(), bytes.end());
    // UTF-8, as editors and PowerShell 7 write it, with or without its mark.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
        text.erase(0, 3);
    }
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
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
            problem = "\"" + Utf8FromWide(path) + "\", line " + std::to_string(lineNumber) +
                      ": not a server name: " + line;
            return FileProblem::NotAFile;
        }
        servers.push_back(name);
    }
    return FileProblem::None;
}
