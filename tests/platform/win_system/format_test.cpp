/*
 * Checks the library's printf-style formatting, its system message texts, its code page 1252
 * conversion and its environment lookup. Fmt runs one format through wvsprintfW into a buffer
 * sized to the library's format limit. A scan of the library's own sources collects the error
 * numbers it can set, and each must have an English message. This ties the message table to the
 * code that raises the errors.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "win/format.h"
#include "win/system.h"

namespace {

// The buffer is not cleared first; the string is built up to the terminator that the formatter
// writes.
std::u16string Fmt(const char16_t* format, std::initializer_list<win::FormatArg> args) {
    WCHAR out[win::kFormatLimit];
    win::wvsprintfW(out, format, args);
    return out;
}

TEST(Format, Conversions) {
    struct Case {
        const char16_t* format;
        std::initializer_list<win::FormatArg> args;
        const char16_t* expected;
    };
    // Arguments keep their own types whatever the conversion says. 0x80004005 is 2147500037, which
    // as a signed %d is 2147500037 - 4294967296 = -2147467259, and -1 as %u is 4294967295. A
    // mismatched kind prints nothing for %s and 0 for %d.
    const Case cases[] = {
        {u"F(int n = %d)", {5}, u"F(int n = 5)"},
        {u"%s|%s", {u"abc", static_cast<const char16_t*>(nullptr)}, u"abc|(null)"},
        {u"%i %u", {-3, -1}, u"-3 4294967295"},
        {u"%d", {0x80004005u}, u"-2147467259"},
        {u"%x %X %#x", {255, 255, 255}, u"ff FF 0xff"},
        {u"%c:\\", {u'D'}, u"D:\\"},
        {u"Profil%03d.xml", {7}, u"Profil007.xml"},
        {u"%02d/%02d", {3, 12}, u"03/12"},
        {u"[%5d][%-5d]", {42, 42}, u"[   42][42   ]"},
        {u"%I64d %I64u", {-5000000000LL, 18446744073709551615ULL}, u"-5000000000 18446744073709551615"},
        {u"%.2s", {u"abcdef"}, u"ab"},
        {u"100%%", {}, u"100%"},
        {u"%s", {42}, u""},            // a number where a text is expected prints nothing
        {u"%d", {u"text"}, u"0"},      // and a text where a number is expected prints 0
        {u"%d %d", {1}, u"1 "},        // a missing argument prints nothing
        {u"%ld %hd", {7, 8}, u"7 8"},
    };
    for (const auto& c : cases) {
        // The failure message shows the format cut down to one byte per unit.
        EXPECT_EQ(Fmt(c.format, c.args), c.expected) << std::string(c.format, c.format + std::char_traits<char16_t>::length(c.format));
    }
}

// 3000 units cannot fit, so the output holds '<' and 1022 'x's and loses the closing '>'. The
// terminator lands at index 1023, and the returned count of 1023 excludes it. out[1024] keeping
// its '#' shows nothing is written past the limit.
TEST(Format, OutputIsCutAt1024UnitsWithTerminator) {
    const std::u16string longText(3000, u'x');
    WCHAR out[win::kFormatLimit + 8];
    std::fill(std::begin(out), std::end(out), u'#');
    EXPECT_EQ(win::wsprintfW(out, u"<%s>", longText.c_str()), 1023);
    EXPECT_EQ(out[0], u'<');
    EXPECT_EQ(out[1022], u'x');
    EXPECT_EQ(out[1023], 0);
    EXPECT_EQ(out[1024], u'#');
}

TEST(FormatMessage, EnglishTextsEndWithLineBreak) {
    WCHAR buffer[512];
    const DWORD n = win::FormatMessageW(win::FORMAT_MESSAGE_FROM_SYSTEM | win::FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, 5, 0x409, buffer, 512, nullptr);
    // The English text carries the trailing CR LF, and n counts units without a terminator.
    EXPECT_EQ(std::u16string(buffer, n), u"Access is denied.\r\n");
    // More than two units means each code has text beyond the line break alone.
    for (DWORD code : {2u, 3u, 6u, 13u, 14u, 18u, 32u, 87u, 123u, 183u, 1168u, 1314u, 5023u}) {
        EXPECT_GT(win::FormatMessageW(win::FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0x409, buffer, 512, nullptr), 2u)
            << code;
    }
}

TEST(FormatMessage, Failures) {
    WCHAR buffer[16];
    SetLastError(0);
    // An unknown code fails with ERROR_MR_MID_NOT_FOUND.
    EXPECT_EQ(win::FormatMessageW(win::FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 987654, 0x409, buffer, 16, nullptr), 0u);
    EXPECT_EQ(GetLastError(), win::ERROR_MR_MID_NOT_FOUND);
    // A known code asked for in a language with no texts fails with ERROR_RESOURCE_LANG_NOT_FOUND.
    EXPECT_EQ(win::FormatMessageW(win::FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0x40C, buffer, 16, nullptr), 0u);
    EXPECT_EQ(GetLastError(), win::ERROR_RESOURCE_LANG_NOT_FOUND);
    // Code 32 has a text, but it does not fit in sixteen units with its terminator, so nothing is
    // returned.
    EXPECT_EQ(win::FormatMessageW(win::FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 32, 0x409, buffer, 16, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(CodePage, Cp1252ToUtf16) {
    const char text[] = "RECOVERY\x80\x9F\xE9";
    WCHAR out[16];
    // With a length of -1 the terminator is converted too: eight letters, three high bytes that
    // each become one unit, and the terminator make 12. A null output asks only for the count.
    EXPECT_EQ(win::MultiByteToWideChar(win::CP_ACP, 0, text, -1, nullptr, 0), 12);
    ASSERT_EQ(win::MultiByteToWideChar(win::CP_ACP, 0, text, -1, out, 16), 12);
    EXPECT_EQ(std::u16string(out), u"RECOVERY\u20AC\u0178\u00E9");
    // Four units are too few for the 12 needed, so the call returns 0 instead of a partial
    // conversion.
    EXPECT_EQ(win::MultiByteToWideChar(win::CP_ACP, 0, text, -1, out, 4), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // This code page is refused with invalid parameter.
    EXPECT_EQ(win::MultiByteToWideChar(65001, 0, text, -1, out, 16), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace

// Every error number the library's own code can set, gathered from its
// sources: the named constants (constexpr, or HALVARD_CONSTANT in the
// headers that compile as C) and the numbers given to SetLastError and the
// Fail helpers directly. The log writes each one's text, so each must have
// one.
std::set<DWORD> NumbersTheLibrarySets() {
    namespace fs = std::filesystem;
    // Captures the digits after an ERROR_ name when they follow " = " or ", " and are closed by
    // ';' or ')'. The direct form captures only a decimal literal standing alone in the call's
    // parentheses, so hex or named arguments are not collected.
    const std::regex named(R"(\bERROR_[A-Z0-9_]+(?: = |, )(\d+)[;)])");
    const std::regex direct(R"(\b(?:SetLastError|Fail|FailHandle)\((\d+)\))");
    std::set<DWORD> numbers;
    // Only .h and .cpp files under these four folders are read, and the set keeps each number once
    // however often it appears.
    for (const char* folder : {"include", "platform", "support", "fileindex"}) {
        for (const auto& item : fs::recursive_directory_iterator(fs::path(HALVARD_SOURCE_DIR) / folder)) {
            const auto ext = item.path().extension();
            if (ext != ".h" && ext != ".cpp") continue;
            std::ifstream in(item.path());
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            for (const std::regex* re : {&named, &direct}) {
                for (std::sregex_iterator it(text.begin(), text.end(), *re), end; it != end; ++it) {
                    numbers.insert(static_cast<DWORD>(std::stoul((*it)[1].str())));
                }
            }
        }
    }
    return numbers;
}

TEST(FormatMessage, KnowsEveryNumberTheLibrarySets) {
    // Numbers known to occur in the sources are checked first, so a scan that finds nothing fails
    // loudly instead of passing with an empty loop.
    const std::set<DWORD> numbers = NumbersTheLibrarySets();
    // The scan itself works: numbers met in several places are among them.
    for (DWORD known : {5u, 24u, 317u, 1392u, 1921u, 15100u}) EXPECT_TRUE(numbers.count(known)) << known;
    WCHAR buffer[512];
    for (DWORD code : numbers) {
        const DWORD n = win::FormatMessageW(win::FORMAT_MESSAGE_FROM_SYSTEM | win::FORMAT_MESSAGE_IGNORE_INSERTS,
                                            nullptr, code, 0x409, buffer, 512, nullptr);
        // Above two units means a real text, not just the line break.
        EXPECT_GT(n, 2u) << "no text for error " << code;
    }
}

namespace {

TEST(GetEnvironmentVariable, ValueSizeAndAbsence) {
    // The host value is UTF-8 and comes back as UTF-16: "D:\Dossier été" is 3 + 7 + 1 + 3 = 14
    // units.
    setenv("HALVARD_TEST_VARIABLE", "D:\\Dossier \xC3\xA9t\xC3\xA9", 1);  // UTF-8 "été"
    WCHAR buffer[64] = {0};
    // On success the count excludes the terminator.
    EXPECT_EQ(win::GetEnvironmentVariableW(u"HALVARD_TEST_VARIABLE", buffer, 64), 14u);
    EXPECT_EQ(std::u16string(buffer), u"D:\\Dossier \u00e9t\u00e9");
    // Too short: the size needed with the terminator, nothing written.
    WCHAR shortBuffer[14] = {u'x', 0};
    EXPECT_EQ(win::GetEnvironmentVariableW(u"HALVARD_TEST_VARIABLE", shortBuffer, 14), 15u);
    EXPECT_EQ(shortBuffer[0], u'x');
    // Asking with no buffer gives the same needed size of 15.
    EXPECT_EQ(win::GetEnvironmentVariableW(u"HALVARD_TEST_VARIABLE", nullptr, 0), 15u);
    unsetenv("HALVARD_TEST_VARIABLE");
    ::SetLastError(0);
    EXPECT_EQ(win::GetEnvironmentVariableW(u"HALVARD_TEST_VARIABLE", buffer, 64), 0u);
    // Once the variable is gone, the call returns 0 and sets ERROR_ENVVAR_NOT_FOUND.
    EXPECT_EQ(::GetLastError(), win::ERROR_ENVVAR_NOT_FOUND);
}

}  // namespace
