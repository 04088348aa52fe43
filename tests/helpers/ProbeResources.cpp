// KorvexProbe's commands about what the executables carry and register: the
// version resource, the event message table, and the event source's key.
#include <cstdio>
#include <string>
#include <vector>

#include "ProbeSupport.h"
#include "Shared/ServiceNames.h"

// version FILE: the version resource as GetFileVersionInfoW reads it.
int Version(int argc, char** argv)
{
    if (argc < 3) {
        return 64;
    }
    const std::wstring path = Widen(argv[2]);
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    std::vector<unsigned char> data(size);
    if (size == 0 || !::GetFileVersionInfoW(path.c_str(), 0, size, data.data())) {
        std::printf("version_error=%lu\n", ::GetLastError());
        return 2;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length)) {
        std::printf("file_version=%u.%u.%u.%u\n",
                    static_cast<unsigned>(HIWORD(fixed->dwFileVersionMS)),
                    static_cast<unsigned>(LOWORD(fixed->dwFileVersionMS)),
                    static_cast<unsigned>(HIWORD(fixed->dwFileVersionLS)),
                    static_cast<unsigned>(LOWORD(fixed->dwFileVersionLS)));
    }
    const wchar_t* names[] = {L"FileVersion", L"ProductVersion", L"ProductName",
                              L"FileDescription"};
    for (const wchar_t* name : names) {
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        wchar_t* value = nullptr;
        if (::VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value),
                             &length)) {
            std::printf("%ls=%ls\n", name, value);
        }
    }
    return 0;
}

namespace {

// FILE mapped for its resources only, never run; null (and a line) when it
// cannot be.
HMODULE LoadForResources(const char* path)
{
    HMODULE module = ::LoadLibraryExW(Widen(path).c_str(), nullptr,
                                      LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr) {
        std::printf("load_error=%lu\n", ::GetLastError());
    }
    return module;
}

}  // namespace

// message FILE FIRST SECOND: message 0 of FILE's message table with the two
// insertion strings, as Event Viewer formats an entry.
int Message(int argc, char** argv)
{
    if (argc < 5) {
        return 64;
    }
    HMODULE module = LoadForResources(argv[2]);
    if (module == nullptr) {
        return 2;
    }
    const std::wstring first = Widen(argv[3]);
    const std::wstring second = Widen(argv[4]);
    const DWORD_PTR inserts[] = {reinterpret_cast<DWORD_PTR>(first.c_str()),
                                 reinterpret_cast<DWORD_PTR>(second.c_str())};
    wchar_t* text = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                             FORMAT_MESSAGE_ARGUMENT_ARRAY,
                         module, 0, 0, reinterpret_cast<LPWSTR>(&text), 0,
                         reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(inserts)));
    int result = 0;
    if (length == 0) {
        std::printf("format_error=%lu\n", ::GetLastError());
        result = 2;
    } else {
        PrintHex("message_hex", text, length);
        ::LocalFree(text);
    }
    ::FreeLibrary(module);
    return result;
}

// manifest FILE: the application manifest embedded in FILE (resource 1 of
// type RT_MANIFEST), as UTF-8 text after "manifest=" up to the end.
int Manifest(int argc, char** argv)
{
    if (argc < 3) {
        return 64;
    }
    HMODULE module = LoadForResources(argv[2]);
    if (module == nullptr) {
        return 2;
    }
    int result = 2;
    HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    HGLOBAL loaded = found == nullptr ? nullptr : ::LoadResource(module, found);
    const void* bytes = loaded == nullptr ? nullptr : ::LockResource(loaded);
    if (bytes == nullptr) {
        std::printf("manifest_error=%lu\n", ::GetLastError());
    } else {
        std::printf("manifest=");
        std::fwrite(bytes, 1, ::SizeofResource(module, found), stdout);
        result = 0;
    }
    ::FreeLibrary(module);
    return result;
}

// eventsource: the Application log's key of the KORVEXSVC source.
int EventSource()
{
    HKEY key = nullptr;
    const LSTATUS opened =
        ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, EVENT_SOURCE_KEY, 0, KEY_QUERY_VALUE, &key);
    if (opened != ERROR_SUCCESS) {
        std::printf("source=0\nopen_error=%ld\n", static_cast<long>(opened));
        return 1;
    }
    std::printf("source=1\n");
    wchar_t file[1024];
    DWORD size = sizeof file;
    DWORD type = 0;
    if (::RegQueryValueExW(key, L"EventMessageFile", nullptr, &type, reinterpret_cast<BYTE*>(file),
                           &size) == ERROR_SUCCESS) {
        std::printf("message_file_type=%lu\n", type);
        PrintHex("message_file_hex", file, size / sizeof(wchar_t));
    }
    DWORD types = 0;
    size = sizeof types;
    if (::RegQueryValueExW(key, L"TypesSupported", nullptr, &type, reinterpret_cast<BYTE*>(&types),
                           &size) == ERROR_SUCCESS) {
        std::printf("types_supported=%lu\ntypes_type=%lu\n", types, type);
    }
    ::RegCloseKey(key);
    return 0;
}
