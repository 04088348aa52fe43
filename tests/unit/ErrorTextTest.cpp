// The error text the console commands print.
#include <cwchar>
#include <string>

#include "Svc/ConsoleText.h"
#include "Svc/ErrorText.h"
#include "TestSupport.h"

namespace {

struct FormatScript {
    const wchar_t* text;  // what the system returns; null for no text
    DWORD flags;
    DWORD code;
    bool freed;
    HLOCAL allocated;
    bool changesLastError;  // a successful call may leave any last error behind
} formatScript;

DWORD WINAPI FakeFormatMessageW(DWORD flags, LPCVOID source, DWORD code, DWORD language,
                                LPWSTR buffer, DWORD size, va_list* arguments)
{
    EXPECT_EQ(source, nullptr);
    EXPECT_EQ(language, 0U);
    EXPECT_EQ(size, 0U);
    EXPECT_EQ(arguments, nullptr);
    formatScript.flags = flags;
    formatScript.code = code;
    if (formatScript.text == nullptr) {
        return 0;
    }
    const std::size_t length = std::wcslen(formatScript.text);
    auto* copy = static_cast<wchar_t*>(::LocalAlloc(LMEM_FIXED, (length + 1) * sizeof(wchar_t)));
    std::wcscpy(copy, formatScript.text);
    formatScript.allocated = copy;
    *reinterpret_cast<wchar_t**>(buffer) = copy;
    if (formatScript.changesLastError) {
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    }
    return static_cast<DWORD>(length);
}

HLOCAL WINAPI FakeLocalFree(HLOCAL memory)
{
    EXPECT_EQ(memory, formatScript.allocated);
    formatScript.freed = true;
    return ::LocalFree(memory);
}

class ErrorTextTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        formatScript = FormatScript{};
    }

    static void Script(const wchar_t* text)
    {
        formatScript.text = text;
        processCalls.FormatMessageW = FakeFormatMessageW;
        processCalls.LocalFree = FakeLocalFree;
    }

    static std::string Describe(DWORD code)
    {
        ::SetLastError(code);
        return Narrow(FormatLastError());
    }
};

TEST_F(ErrorTextTest, SystemTextWithoutItsLineBreakAndTheCode)
{
    const std::string expected = SystemText(ERROR_ACCESS_DENIED) + " (0x5)";
    ASSERT_GT(expected.size(), 6U);
    EXPECT_EQ(Describe(ERROR_ACCESS_DENIED), expected);
    EXPECT_EQ(FormatLastError(), errorText);
}

TEST_F(ErrorTextTest, AsksForSystemTextWithInsertsLeftAlone)
{
    Script(L"The %1 is wrong.\r\n");
    EXPECT_EQ(Describe(ERROR_SERVICE_EXISTS), "The %1 is wrong. (0x431)");
    EXPECT_EQ(formatScript.flags, 0x3300U);
    EXPECT_EQ(formatScript.code, static_cast<DWORD>(ERROR_SERVICE_EXISTS));
    EXPECT_TRUE(formatScript.freed);
}

TEST_F(ErrorTextTest, RealSystemMessageWithInsertMarkersIsSafe)
{
    // ERROR_WRONG_DISK's system text holds an insert; without the flag the
    // platform would read arguments that do not exist.
    const std::string text = Describe(ERROR_WRONG_DISK);
    EXPECT_EQ(text.substr(text.size() < 6 ? 0 : text.size() - 6), "(0x22)");
}

TEST_F(ErrorTextTest, TextsByLength)
{
    const std::wstring fits = std::wstring(240, L'x') + L"\r\n";  // 242 + 14 = 256
    const std::wstring tooLong = std::wstring(241, L'x') + L"\r\n";
    const struct {
        const wchar_t* systemText;
        DWORD code;
        std::string expected;
    } cases[] = {
        {nullptr, 5, ""},
        {L"x", 0x431, "x (0x431)"},  // shorter than two units: kept whole
        {L"Gone.\r\n", 0xABCDEF12, "Gone. (0xabcdef12)"},
        {fits.c_str(), 0x7, std::string(240, 'x') + " (0x7)"},
        {tooLong.c_str(), 0x7, ""},
    };
    for (const auto& c : cases) {
        Script(c.systemText);
        EXPECT_EQ(Describe(c.code), c.expected) << "code " << c.code;
        EXPECT_EQ(formatScript.freed, c.systemText != nullptr);
        formatScript.freed = false;
    }
}

TEST_F(ErrorTextTest, TheCodeShownIsTheOneReadBeforeTheTextWasAskedFor)
{
    Script(L"Access is denied.\r\n");
    formatScript.changesLastError = true;
    EXPECT_EQ(Describe(ERROR_ACCESS_DENIED), "Access is denied. (0x5)");
    EXPECT_EQ(formatScript.code, static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(ErrorTextTest, CharactersTheLocaleCannotWriteArePrintedAsQuestionMarks)
{
    // A localised system text: e-grave converts in the default locale, the
    // CJK character and the surrogate pair do not; the pair is one character,
    // and a lone surrogate another.
    Script(L"Acc\u00e8s \u4e2d \xD83D\xDCBE \xDCBE\xD83D.\r\n");
    const std::string printed = CaptureStdout([] {
        ::SetLastError(ERROR_ACCESS_DENIED);
        PrintText(L"OpenSCManager failed - %ls\n", FormatLastError());
    });
    EXPECT_EQ(printed, "OpenSCManager failed - Acc\xE8s ? ? ??. (0x5)\n");
}

}  // namespace
