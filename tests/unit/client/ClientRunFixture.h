// The fixture of the client's whole-run tests: the pipe double and a folder
// of the test's own for the files a run reads and writes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PipeDouble.h"

// A folder of the test's own under the temporary folder, emptied first: a
// run cut short may have left files, and Wine hands out the same process ids
// again after a restart.
class ClientRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UsePipeDouble();
        wchar_t temp[MAX_PATH];
        ASSERT_NE(::GetTempPathW(MAX_PATH, temp), 0U);
        folder =
            std::wstring(temp) + L"korvex-client-test-" + std::to_wstring(::GetCurrentProcessId());
        ::CreateDirectoryW(folder.c_str(), nullptr);
        Empty();
        ASSERT_TRUE(FolderNames().empty());
    }
    void TearDown() override
    {
        Empty();
        ::RemoveDirectoryW(folder.c_str());
        EXPECT_EQ(clientPipe.handlesOpen, 0);
        EXPECT_TRUE(clientPipe.refused.empty());
        RestoreClientCalls();
    }

    std::wstring File(const std::wstring& name)
    {
        created.push_back(folder + L"\\" + name);
        return created.back();
    }

    static std::string Contents(const std::wstring& path)
    {
        HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return "(missing)";
        }
        std::string bytes(100000, '\0');
        DWORD read = 0;
        ::ReadFile(file, &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr);
        ::CloseHandle(file);
        bytes.resize(read);
        return bytes;
    }

    static void Write(const std::wstring& path, const std::string& bytes)
    {
        HANDLE file =
            ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        ::CloseHandle(file);
    }

    // Every file in the folder, so that a left-over temporary file shows.
    std::vector<std::wstring> FolderNames() const
    {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                if (std::wcscmp(found.cFileName, L".") != 0 &&
                    std::wcscmp(found.cFileName, L"..") != 0) {
                    names.emplace_back(found.cFileName);
                }
            } while (::FindNextFileW(search, &found));
            ::FindClose(search);
        }
        return names;
    }

    void Empty() const
    {
        for (const std::wstring& name : FolderNames()) {
            const std::wstring path = folder + L"\\" + name;
            ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (!::DeleteFileW(path.c_str())) {
                ::RemoveDirectoryW(path.c_str());
            }
        }
    }

    std::wstring folder;
    std::vector<std::wstring> created;
};
