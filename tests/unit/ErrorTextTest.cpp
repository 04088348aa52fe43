// The error text the console commands print.
#include <cwchar>
#include <string>

#include "Svc/ConsoleText.h"
#include "Svc/ErrorText.h"
#include "TestSupport.h"

namespace {

// Checks the text that FormatLastError builds from the thread's last error, and how PrintText
// delivers such text to a file and to a console. Script sets what the system is to answer and
// routes FormatMessageW and LocalFree to the fakes, which note in formatScript what they were
// asked and whether the buffer was released. Describe then sets the last error and asks for the
// text. SetUp clears the record before each test; a test that skips Script does not use these
// fakes.
struct FormatScript {
    const wchar_t* text;  // what the system returns; null for no text
    DWORD flags;
    DWORD code;
    bool freed;
    HLOCAL allocated;
    bool changesLastError;  // a successful call may leave any last error behind
} formatScript;

// With a size of 0 the buffer argument is really the address of a pointer, which receives a block
// the caller must free.
DWORD WINAPI FakeFormatMessageW(DWORD flags, LPCVOID source, DWORD code, DWORD language,
                                LPWSTR buffer, DWORD size, va_list* arguments)
{
    EXPECT_EQ(source, nullptr);
    EXPECT_EQ(language, 0U);
    EXPECT_EQ(size, 0U);
    EXPECT_EQ(arguments, nullptr);
    formatScript.flags = flags;
    formatScript.code = code;
    // No block is handed out here, so the caller must not free one either.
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

    // Leaves the other fields as they are, so a test that scripts twice must clear the freed mark
    // itself.
    static void Script(const wchar_t* text)
    {
        formatScript.text = text;
        processCalls.FormatMessageW = FakeFormatMessageW;
        processCalls.LocalFree = FakeLocalFree;
    }

    // The code travels through the thread's last error, so nothing may come between setting it and
    // the call.
    static std::string Describe(DWORD code)
    {
        ::SetLastError(code);
        return Narrow(FormatLastError());
    }
};

TEST_F(ErrorTextTest, SystemTextWithoutItsLineBreakAndTheCode)
{
    const std::string expected = SystemText(ERROR_ACCESS_DENIED) + " (0x5)";
    // The suffix " (0x5)" has 6 characters, so a longer result proves that the system text was not
    // empty.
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
    // The system's wording varies, so just the 6 characters of the suffix are compared; 34 is
    // 0x22. A shorter text is taken from 0, as the unsigned subtraction would wrap.
    EXPECT_EQ(text.substr(text.size() < 6 ? 0 : text.size() - 6), "(0x22)");
}

TEST_F(ErrorTextTest, TextsByLength)
{
    const std::wstring fits = std::wstring(240, L'x') + L"\r\n";  // 242 + 14 = 256
    // One unit too many: 243 + 14 = 257. The line break counts towards the limit although it is
    // dropped from the result.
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
        // A text too long to show must be freed as well; without a text there is nothing to free.
        EXPECT_EQ(formatScript.freed, c.systemText != nullptr);
        formatScript.freed = false;
    }
}

TEST_F(ErrorTextTest, TheCodeShownIsTheOneReadBeforeTheTextWasAskedFor)
{
    Script(L"Access is denied.\r\n");
    // The fake leaves 122 behind, so a code read after the call would show as 0x7a.
    formatScript.changesLastError = true;
    EXPECT_EQ(Describe(ERROR_ACCESS_DENIED), "Access is denied. (0x5)");
    EXPECT_EQ(formatScript.code, static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// A localised system text reaches a file or a pipe as UTF-8: every character
// as itself, the surrogate pair as one, each lone surrogate as U+FFFD.
TEST_F(ErrorTextTest, AFileOrAPipeGetsUtf8OfEveryCharacter)
{
    Script(L"Acc\u00e8s d\u00e9j\u00e0 \u4e2d \xD83D\xDCBE \xDCBE\xD83D.\r\n");
    const std::string printed = CaptureStdout([] {
        ::SetLastError(ERROR_ACCESS_DENIED);
        PrintText(L"OpenSCManager failed - %ls\n", FormatLastError());
    });
    EXPECT_EQ(printed, "OpenSCManager failed - Acc\xC3\xA8s d\xC3\xA9j\xC3\xA0 \xE4\xB8\xAD "
                       "\xF0\x9F\x92\xBE \xEF\xBF\xBD\xEF\xBF\xBD. (0x5)\n");
}

// A console gets the UTF-16 itself, whatever its code page.
TEST_F(ErrorTextTest, AConsoleGetsTheTextAsUtf16)
{
    // Static because the fakes are lambdas without captures, as a plain function pointer needs;
    // cleared because it outlives the test.
    static std::wstring console;
    console.clear();
    processCalls.GetConsoleMode = [](HANDLE, LPDWORD mode) -> BOOL {
        *mode = ENABLE_PROCESSED_OUTPUT;
        return TRUE;
    };
    processCalls.WriteConsoleW = [](HANDLE, const void* units, DWORD count, LPDWORD written,
                                    LPVOID) -> BOOL {
        console.append(static_cast<const wchar_t*>(units), count);
        *written = count;
        return TRUE;
    };
    const std::string file = CaptureStdout([] { PrintText(L"d\u00e9j\u00e0 %ls\n", L"\u03a9"); });
    EXPECT_EQ(console, L"d\u00e9j\u00e0 \u03a9\n");
    EXPECT_EQ(file, "");
}

}  // namespace
