#include "Client/SavedFiles.h"

#include "Client/ClientOutput.h"
#include "Client/TextCoding.h"
#include "Client/platform/ClientPlatform.h"
#include "Svc/report/DriveReport.h"

namespace {

constexpr DWORD FULL_PATH_UNITS = 32768;
constexpr std::size_t READ_LIMIT = DRIVE_REPORT_SIZE + 1;

// The platform turns a reserved device name (CON, NUL, COM1 ...) into
// \\.\NAME when it makes a full path; so does any path that names a device.
bool NamesDevice(const std::wstring& path)
{
    std::vector<wchar_t> full(FULL_PATH_UNITS);
    const DWORD length =
        clientFileCalls.GetFullPathNameW(path.c_str(), FULL_PATH_UNITS, full.data(), nullptr);
    if (length == 0 || length >= FULL_PATH_UNITS) {
        return false;  // the open that follows reports what is wrong
    }
    return std::wstring(full.data(), length).rfind(L"\\\\.\\", 0) == 0;
}

std::string Quoted(const std::wstring& path)
{
    return "\"" + Utf8FromWide(path) + "\"";
}

std::string LastErrorText()
{
    return SystemErrorText(clientProcessCalls.GetLastError());
}

bool WriteAll(HANDLE file, const unsigned char* bytes, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        DWORD written = 0;
        if (!clientFileCalls.WriteFile(file, bytes + done, static_cast<DWORD>(size - done),
                                       &written, nullptr)) {
            return false;
        }
        if (written == 0) {
            clientProcessCalls.SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        done += written;
    }
    return true;
}

// Writes the data to a temporary file beside path, flushes it and renames it
// over path; on failure path is as it was and the temporary file is gone.
bool ReplaceWhole(const std::wstring& path, const void* data, std::size_t size,
                  const std::string& failure, std::string& problem)
{
    // Beside the target, so that the rename stays on one volume.
    const std::wstring temporary =
        path + L"." + std::to_wstring(clientProcessCalls.GetCurrentProcessId()) + L".tmp";
    HANDLE file = clientFileCalls.CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr,
                                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        problem = failure + ": " + LastErrorText();
        return false;
    }
    bool saved = WriteAll(file, static_cast<const unsigned char*>(data), size) &&
                 clientFileCalls.FlushFileBuffers(file);
    if (!saved) {
        problem = failure + ": " + LastErrorText();
    }
    clientFileCalls.CloseHandle(file);
    if (saved && !clientFileCalls.MoveFileExW(temporary.c_str(), path.c_str(),
                                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        problem = failure + ": " + LastErrorText();
        saved = false;
    }
    if (!saved) {
        clientFileCalls.DeleteFileW(temporary.c_str());
    }
    return saved;
}

}  // namespace

FileProblem CheckFileName(const std::wstring& path, const char* option, std::string& problem)
{
    if (NamesDevice(path)) {
        problem = std::string(option) + " " + Quoted(path) + " names a device, not a file";
        return FileProblem::NotAFile;
    }
    const DWORD attributes = clientFileCalls.GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        problem = std::string(option) + " " + Quoted(path) + " is a folder, not a file";
        return FileProblem::NotAFile;
    }
    return FileProblem::None;
}

FileProblem ReadFileStart(const std::wstring& path, const char* option, std::size_t limit,
                          std::vector<unsigned char>& bytes, std::string& problem)
{
    bytes.clear();
    HANDLE file = clientFileCalls.CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        problem = "cannot read " + Quoted(path) + ": " + LastErrorText();
        return FileProblem::CannotOpen;
    }
    FileProblem result = FileProblem::None;
    if (clientFileCalls.GetFileType(file) != FILE_TYPE_DISK) {
        problem = std::string(option) + " " + Quoted(path) + " is not a regular file";
        result = FileProblem::NotAFile;
    } else {
        bytes.assign(limit, 0);
        std::size_t got = 0;
        DWORD read = 1;
        while (got < limit && read != 0) {
            if (!clientFileCalls.ReadFile(file, bytes.data() + got, static_cast<DWORD>(limit - got),
                                          &read, nullptr)) {
                problem = "cannot read " + Quoted(path) + ": " + LastErrorText();
                result = FileProblem::CannotOpen;
                read = 0;
            }
            got += read;
        }
        bytes.resize(result == FileProblem::None ? got : 0);
    }
    clientFileCalls.CloseHandle(file);
    return result;
}

FileProblem ReadSavedMessage(const std::wstring& path, std::vector<unsigned char>& bytes,
                             std::string& problem)
{
    bytes.clear();
    const FileProblem name = CheckFileName(path, "--file", problem);
    return name != FileProblem::None ? name
                                     : ReadFileStart(path, "--file", READ_LIMIT, bytes, problem);
}

bool SaveMessage(const std::wstring& path, const std::vector<unsigned char>& bytes,
                 std::string& problem)
{
    return ReplaceWhole(path, bytes.data(), bytes.size(),
                        "cannot save the report to " + Quoted(path), problem);
}

bool SaveOutput(const std::wstring& path, const std::string& text, std::string& problem)
{
    return ReplaceWhole(path, text.data(), text.size(),
                        "cannot write the output to " + Quoted(path), problem);
}
