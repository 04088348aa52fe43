#include "Client/ServerList.h"

#include "Client/ClientOutput.h"
#include "Client/Options.h"
#include "Client/TextCoding.h"
#include "Client/platform/ClientPlatform.h"

namespace {

// A list of names has no business being larger.
constexpr DWORD LIST_LIMIT = 4 * 1024 * 1024;

FileProblem ReadWholeFile(const std::wstring& path, std::string& bytes, std::string& problem)
{
    HANDLE file = clientFileCalls.CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        problem = "cannot read \"" + Utf8FromWide(path) +
                  "\": " + SystemErrorText(clientProcessCalls.GetLastError());
        return FileProblem::CannotOpen;
    }
    FileProblem result = FileProblem::None;
    if (clientFileCalls.GetFileType(file) != FILE_TYPE_DISK) {
        problem = "--servers-from \"" + Utf8FromWide(path) + "\" is not a regular file";
        result = FileProblem::NotAFile;
    }
    char buffer[4096];
    DWORD got = 1;
    while (result == FileProblem::None && got != 0) {
        if (!clientFileCalls.ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            problem = "cannot read \"" + Utf8FromWide(path) +
                      "\": " + SystemErrorText(clientProcessCalls.GetLastError());
            result = FileProblem::CannotOpen;
        } else if (bytes.size() + got > LIST_LIMIT) {
            problem = "\"" + Utf8FromWide(path) + "\" is too large for a list of machines";
            result = FileProblem::NotAFile;
        } else {
            bytes.append(buffer, got);
        }
    }
    clientFileCalls.CloseHandle(file);
    return result;
}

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
    std::string text;
    const FileProblem read = ReadWholeFile(path, text, problem);
    if (read != FileProblem::None) {
        return read;
    }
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
        AddServer(servers, name);
    }
    return FileProblem::None;
}
