#include "Client/SavedFiles.h"

#include <algorithm>
#include <cwchar>

#include "Client/ClientOutput.h"
#include "Client/Owned.h"
#include "Client/TextCoding.h"
#include "Client/platform/ClientPlatform.h"
#include "Shared/AsciiText.h"
#include "Shared/DriveReport.h"

namespace {

constexpr DWORD FULL_PATH_UNITS = 32768;
constexpr std::size_t READ_LIMIT = DRIVE_REPORT_SIZE + 1;

constexpr int TEMPORARY_ATTEMPTS = 8;

// The first piece a file is read in; later pieces double.
constexpr std::size_t READ_PIECE = std::size_t{64} * 1024;

// The full path the platform makes of path; empty when it cannot.
std::wstring FullPath(const std::wstring& path)
{
    std::vector<wchar_t> full(FULL_PATH_UNITS);
    const DWORD length =
        clientFileCalls.GetFullPathNameW(path.c_str(), FULL_PATH_UNITS, full.data(), nullptr);
    if (length == 0 || length >= FULL_PATH_UNITS) {
        return std::wstring();
    }
    return std::wstring(full.data(), length);
}

// A reader (a metrics collector scraping the file) may hold the target open
// without delete sharing for a moment; the rename is tried again meanwhile.
constexpr ULONGLONG REPLACE_PATIENCE_MS = 5000;
constexpr DWORD FIRST_RETRY_MS = 10;
constexpr DWORD LONGEST_RETRY_MS = 500;

// Lower-case ASCII with forward slashes as backslashes: how the platform
// reads a path's separators and namespace prefixes.
std::wstring Folded(const std::wstring& path)
{
    std::wstring folded = path;
    for (wchar_t& c : folded) {
        c = c == L'/' ? L'\\' : FoldAscii(c);
    }
    return folded;
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix)
{
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

// \\SERVER\pipe\... in any case: a pipe on this machine or another.
bool IsPipePath(const std::wstring& folded)
{
    if (!StartsWith(folded, L"\\\\")) {
        return false;
    }
    const std::size_t serverEnd = folded.find(L'\\', 2);
    if (serverEnd == std::wstring::npos) {
        return false;
    }
    const std::wstring share = folded.substr(serverEnd + 1, 5);
    return share == L"pipe" || share == L"pipe\\";
}

// The names the platform keeps for devices in every folder, with or
// without an extension: CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$.
bool IsReservedName(const std::wstring& folded)
{
    const std::size_t slash = folded.find_last_of(L"\\:");
    std::wstring base = folded.substr(slash == std::wstring::npos ? 0 : slash + 1);
    const std::size_t dot = base.find(L'.');
    if (dot != std::wstring::npos) {
        base.resize(dot);
    }
    while (!base.empty() && base.back() == L' ') {
        base.pop_back();
    }
    if (base == L"con" || base == L"prn" || base == L"aux" || base == L"nul" || base == L"conin$" ||
        base == L"conout$") {
        return true;
    }
    const bool numbered =
        base.size() == 4 && (StartsWith(base, L"com") || StartsWith(base, L"lpt"));
    return numbered && ((base[3] >= L'0' && base[3] <= L'9') || base[3] == L'\u00b9' ||
                        base[3] == L'\u00b2' || base[3] == L'\u00b3');
}

// What is wrong with the name as a file's name, or nothing. Device paths
// (\\.\, \\?\ other than \\?\X:\ and \\?\UNC\, \??\) reach pipes, disks and ports.
const char* NameProblem(const std::wstring& path)
{
    std::wstring folded = Folded(path);
    if (StartsWith(folded, L"\\\\?\\unc\\")) {
        folded = L"\\\\" + folded.substr(8);
    } else if (StartsWith(folded, L"\\\\?\\")) {
        const bool drive = folded.size() >= 7 && folded[4] >= L'a' && folded[4] <= L'z' &&
                           folded[5] == L':' && folded[6] == L'\\';
        if (!drive) {
            return "names a device path, not a file";
        }
    } else if (StartsWith(folded, L"\\\\.\\") || StartsWith(folded, L"\\??\\") ||
               folded == L"\\\\." || folded == L"\\\\?") {
        return "names a device path, not a file";
    }
    if (IsPipePath(folded)) {
        return "names a pipe, not a file";
    }
    if (IsReservedName(folded)) {
        return "names a device, not a file";
    }
    // The platform drops trailing spaces and dots of a name: "dir\", " " and
    // "C:" leave no name of a file to write.
    const std::size_t slash = folded.find_last_of(L"\\:");
    const std::wstring base = folded.substr(slash == std::wstring::npos ? 0 : slash + 1);
    if (base.find_first_not_of(L" .") == std::wstring::npos) {
        return "names no file (a folder, or no name at all)";
    }
    return nullptr;
}

// The platform turns a reserved device name (CON, NUL, COM1 ...) into
// \\.\NAME when it makes a full path; so does any path that names a device.
bool NamesDevice(const std::wstring& path)
{
    const std::wstring full = FullPath(path);
    return StartsWith(full, L"\\\\.\\");
}

std::string Quoted(const std::wstring& path)
{
    return "\"" + Utf8FromWide(path) + "\"";
}

// A failure of a file operation that just failed: "<what>: <the platform's text>".
Failure FileFailure(int code, const std::string& what)
{
    const DWORD error = clientProcessCalls.GetLastError();
    return Failure{code, error, what + ": " + SystemErrorText(error)};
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

// A name for the temporary file beside path that nobody can guess before
// the run: path.<16 random hex digits>.tmp.
bool TemporaryName(const std::wstring& path, std::wstring& name)
{
    unsigned char random[8];
    if (!BCRYPT_SUCCESS(clientProcessCalls.BCryptGenRandom(nullptr, random, sizeof random,
                                                           BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        clientProcessCalls.SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    static const wchar_t HEX[] = L"0123456789abcdef";
    name = path + L".";
    for (unsigned char byte : random) {
        name += HEX[byte >> 4];
        name += HEX[byte & 0x0F];
    }
    name += L".tmp";
    return true;
}

// A new temporary file beside path, never one that exists already (a file
// planted under that name, or a link to another file, is left alone).
HANDLE CreateTemporary(const std::wstring& path, std::wstring& temporary)
{
    for (int attempt = 0; attempt < TEMPORARY_ATTEMPTS; ++attempt) {
        if (!TemporaryName(path, temporary)) {
            return INVALID_HANDLE_VALUE;
        }
        HANDLE file = clientFileCalls.CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr,
                                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE ||
            clientProcessCalls.GetLastError() != ERROR_FILE_EXISTS) {
            return file;
        }
    }
    return INVALID_HANDLE_VALUE;
}

// Renames temporary over path. While a reader holds path open without delete
// sharing the rename fails with a sharing or access error: it is tried again,
// backing off, for a few seconds.
bool ReplaceTarget(const std::wstring& temporary, const std::wstring& path)
{
    const ULONGLONG giveUp = clientProcessCalls.GetTickCount64() + REPLACE_PATIENCE_MS;
    DWORD pause = FIRST_RETRY_MS;
    for (;;) {
        if (clientFileCalls.MoveFileExW(temporary.c_str(), path.c_str(),
                                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        const DWORD error = clientProcessCalls.GetLastError();
        const ULONGLONG now = clientProcessCalls.GetTickCount64();
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) || now >= giveUp) {
            clientProcessCalls.SetLastError(error);
            return false;
        }
        clientProcessCalls.Sleep(static_cast<DWORD>(std::min<ULONGLONG>(pause, giveUp - now)));
        pause = std::min(pause * 2, LONGEST_RETRY_MS);
    }
}

// Opens an existing file or folder for its identity only (no right to read
// or write it).
HANDLE OpenForIdentity(const std::wstring& path)
{
    return clientFileCalls.CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// True when both handles are one file or folder: the same volume, the same index.
bool SameIdentity(const OwnedFile& a, const OwnedFile& b)
{
    BY_HANDLE_FILE_INFORMATION one = {};
    BY_HANDLE_FILE_INFORMATION other = {};
    return a.Valid() && b.Valid() && clientFileCalls.GetFileInformationByHandle(a.Get(), &one) &&
           clientFileCalls.GetFileInformationByHandle(b.Get(), &other) &&
           one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
           one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
}

// The folder of a full path, with its closing separator ("C:\dir\", "C:\"),
// and the name in it.
void SplitFullPath(const std::wstring& full, std::wstring& folder, std::wstring& name)
{
    const std::size_t slash = full.find_last_of(L"\\/");
    folder = slash == std::wstring::npos ? std::wstring() : full.substr(0, slash + 1);
    name = slash == std::wstring::npos ? full : full.substr(slash + 1);
}

// A folder as people read it: without its closing separator unless it is a root.
std::string FolderText(const std::wstring& folder)
{
    std::wstring shown = folder;
    if (shown.size() > 1 && (shown.back() == L'\\' || shown.back() == L'/') &&
        shown[shown.size() - 2] != L':') {
        shown.pop_back();
    }
    return Quoted(shown);
}

}  // namespace

PreparedFile::~PreparedFile()
{
    AbandonFile(*this);
}

Failure PrepareFile(const std::wstring& path, const char* option, const std::string& what,
                    PreparedFile& file)
{
    AbandonFile(file);
    file.path = path;
    file.what = what;
    // Beside the target, so that the rename stays on one volume.
    file.handle = CreateTemporary(path, file.temporary);
    if (file.handle != INVALID_HANDLE_VALUE) {
        return NoFailure();
    }
    const DWORD error = clientProcessCalls.GetLastError();
    std::wstring folder;
    std::wstring name;
    SplitFullPath(FullPath(path), folder, name);
    file.path.clear();
    file.temporary.clear();
    return Failure{EXIT_BAD_ARGUMENT, error,
                   std::string(option) + " " + Quoted(path) +
                       ": no file can be made in the folder " + FolderText(folder) + ": " +
                       SystemErrorText(error)};
}

Failure CommitFile(PreparedFile& file, const void* data, std::size_t size)
{
    Failure failure = NoFailure();
    if (!WriteAll(file.handle, static_cast<const unsigned char*>(data), size) ||
        !clientFileCalls.FlushFileBuffers(file.handle)) {
        failure = FileFailure(EXIT_FAILED, file.what);
    }
    clientFileCalls.CloseHandle(file.handle);  // closed before the rename
    file.handle = INVALID_HANDLE_VALUE;
    if (!Failed(failure) && !ReplaceTarget(file.temporary, file.path)) {
        failure = FileFailure(EXIT_FAILED, file.what);
    }
    if (!Failed(failure)) {
        file.temporary.clear();  // it is the target now
    }
    AbandonFile(file);
    return failure;
}

void AbandonFile(PreparedFile& file)
{
    if (file.handle != INVALID_HANDLE_VALUE) {
        clientFileCalls.CloseHandle(file.handle);
        file.handle = INVALID_HANDLE_VALUE;
    }
    if (!file.temporary.empty()) {
        clientFileCalls.DeleteFileW(file.temporary.c_str());
        file.temporary.clear();
    }
    file.path.clear();
}

Failure CheckFileName(const std::wstring& path, const char* option)
{
    const char* wrong = NameProblem(path);
    if (wrong == nullptr && NamesDevice(path)) {
        wrong = "names a device, not a file";
    }
    if (wrong == nullptr) {
        const DWORD attributes = clientFileCalls.GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            wrong = "is a folder, not a file";
        }
    }
    if (wrong != nullptr) {
        return BadArgument(std::string(option) + " " + Quoted(path) + " " + wrong);
    }
    return NoFailure();
}

bool SameFile(const std::wstring& first, const std::wstring& second)
{
    {
        const OwnedFile a(OpenForIdentity(first));
        const OwnedFile b(a.Valid() ? OpenForIdentity(second) : INVALID_HANDLE_VALUE);
        if (b.Valid()) {
            return SameIdentity(a, b);
        }
    }
    // One of them does not exist yet: the same name in the same folder.
    std::wstring firstFolder;
    std::wstring firstName;
    std::wstring secondFolder;
    std::wstring secondName;
    SplitFullPath(FullPath(first), firstFolder, firstName);
    SplitFullPath(FullPath(second), secondFolder, secondName);
    if (clientFileCalls.CompareStringOrdinal(firstName.c_str(), -1, secondName.c_str(), -1, TRUE) !=
        CSTR_EQUAL) {
        return false;
    }
    const OwnedFile a(OpenForIdentity(firstFolder));
    const OwnedFile b(OpenForIdentity(secondFolder));
    if (a.Valid() && b.Valid()) {
        return SameIdentity(a, b);
    }
    return Folded(firstFolder) == Folded(secondFolder);
}

Failure ReadFileStart(const std::wstring& path, const char* option, std::size_t limit,
                      std::vector<unsigned char>& bytes)
{
    bytes.clear();
    // Another program may hold the file open for writing (an editor, the
    // tool that makes the list): reading it is still fine.
    const OwnedFile file(
        clientFileCalls.CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        return FileFailure(EXIT_FAILED, "cannot read " + Quoted(path));
    }
    if (clientFileCalls.GetFileType(file.Get()) != FILE_TYPE_DISK) {
        return BadArgument(std::string(option) + " " + Quoted(path) + " is not a regular file");
    }
    // Grown as the file turns out to be long, never zero-filled to the limit.
    std::size_t got = 0;
    DWORD read = 1;
    while (got < limit && read != 0) {
        if (bytes.size() == got) {
            bytes.resize(std::min(limit, std::max(READ_PIECE, got * 2)));
        }
        if (!clientFileCalls.ReadFile(file.Get(), bytes.data() + got,
                                      static_cast<DWORD>(bytes.size() - got), &read, nullptr)) {
            bytes.clear();
            return FileFailure(EXIT_FAILED, "cannot read " + Quoted(path));
        }
        got += read;
    }
    bytes.resize(got);
    return NoFailure();
}

Failure ReadSavedMessage(const std::wstring& path, std::vector<unsigned char>& bytes)
{
    return ReadFileStart(path, "--file", READ_LIMIT, bytes);
}
