// KorvexReport: asks the Korvex Service for its drive report and shows it.
#include <cstdio>
#include <string>
#include <vector>

#include "Client/Options.h"
#include "Client/PipeRead.h"
#include "Client/ReportCheck.h"
#include "Client/ReportText.h"
#include "Svc/platform/WinApi.h"

namespace {

enum ExitCode {
    EXIT_DONE = 0,
    EXIT_BAD_ARGUMENT = 2,
    EXIT_NOT_RUNNING = 3,
    EXIT_ACCESS_DENIED = 4,
    EXIT_BUSY = 5,
    EXIT_MALFORMED = 6,
    EXIT_FAILED = 7,
};

std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());  // pipe paths are ASCII by construction
}

int Fail(int code, const std::string& message)
{
    std::fprintf(stderr, "KorvexReport: %s\n", message.c_str());
    return code;
}

// UTF-8 text to standard output; a console gets it as UTF-16, so labels in
// any script show whatever the console's code page.
void WriteOut(const std::string& text)
{
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out != nullptr && out != INVALID_HANDLE_VALUE && ::GetConsoleMode(out, &mode)) {
        const int units = ::MultiByteToWideChar(CP_UTF8, 0, text.data(),
                                                static_cast<int>(text.size()), nullptr, 0);
        std::vector<wchar_t> wide(static_cast<std::size_t>(units) + 1);
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                              wide.data(), units);
        DWORD written = 0;
        ::WriteConsoleW(out, wide.data(), static_cast<DWORD>(units), &written, nullptr);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

bool ReadFileBytes(const std::string& path, std::vector<unsigned char>& bytes)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    unsigned char buffer[4096];
    std::size_t got = 0;
    // At most one byte more than a report: enough to tell it is too long.
    while (bytes.size() <= DRIVE_REPORT_SIZE && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return !failed;
}

bool WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

int ReadFromService(const ClientOptions& options, std::vector<unsigned char>& bytes)
{
    const std::wstring path = ReportPipePath(options.server);
    const std::string where = Narrow(path);
    unsigned long error = 0;
    switch (ReadReportMessage(path, bytes, error)) {
    case ReadOutcome::Read:
        break;
    case ReadOutcome::NotRunning:
        return Fail(EXIT_NOT_RUNNING, "the Korvex Service is not running or not listening (no pipe " +
                                          where + ", error " + std::to_string(error) + ")");
    case ReadOutcome::AccessDenied:
        return Fail(EXIT_ACCESS_DENIED,
                    "access denied to " + where +
                        ": the pipe admits only the Administrators group and LocalSystem; run "
                        "as an administrator, from an elevated prompt");
    case ReadOutcome::Busy:
        return Fail(EXIT_BUSY, where + " stayed busy with another client; try again");
    case ReadOutcome::TooLong:
        return Fail(EXIT_MALFORMED, "malformed report: the message is longer than 15816 bytes");
    case ReadOutcome::Failed:
        return Fail(EXIT_FAILED, "reading " + where + " failed, error " + std::to_string(error));
    }
    if (!options.saveFile.empty() && !WriteFileBytes(options.saveFile, bytes)) {
        return Fail(EXIT_FAILED, "cannot write " + options.saveFile);
    }
    return EXIT_DONE;
}

}  // namespace

int main(int argc, char** argv)
{
    ClientOptions options;
    std::string problem;
    if (!ParseOptions(argc, argv, options, problem)) {
        std::fprintf(stderr, "KorvexReport: %s (see --help)\n", problem.c_str());
        return EXIT_BAD_ARGUMENT;
    }
    if (options.help) {
        WriteOut(USAGE_TEXT);
        return EXIT_DONE;
    }

    std::vector<unsigned char> bytes;
    std::string source;
    if (!options.readFile.empty()) {
        if (!ReadFileBytes(options.readFile, bytes)) {
            return Fail(EXIT_FAILED, "cannot read " + options.readFile);
        }
        source = options.readFile;
    } else {
        const int code = ReadFromService(options, bytes);
        if (code != EXIT_DONE) {
            return code;
        }
        source = options.server.empty() ? "." : options.server;
    }

    DriveReport report;
    if (!CheckReport(bytes.data(), bytes.size(), report, problem)) {
        return Fail(EXIT_MALFORMED, "malformed report: " + problem);
    }
    WriteOut(options.json ? RenderJson(report, source) : RenderTable(report, options.exactBytes));
    return EXIT_DONE;
}
