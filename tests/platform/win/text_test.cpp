// UTF-8 and UTF-16 conversions at the edge between the library and host names.
#include "win/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, Utf8ToUtf16) {
    struct {
        const char* name;
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"ascii", "abc", u"abc"},
        {"two and three bytes", "\xC3\xA9\xE2\x82\xAC", u"\u00e9\u20ac"},
        {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"stray byte",
         "a\xFF"
         "b",
         u"a\uFFFDb"},
        {"lone continuation", "\x80", u"\uFFFD"},
        {"truncated sequence", "\xE2\x82", u"\uFFFD"},
        {"truncated then ascii", "\xE2\x82x", u"\uFFFDx"},
        {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(win::Utf8ToUtf16(c.utf8), c.utf16);
    }
}

TEST(Text, Utf16ToUtf8) {
    EXPECT_EQ(win::Utf16ToUtf8(u"\u00e9\U0001F600"), "\xC3\xA9\xF0\x9F\x98\x80");
    const char16_t lowAlone[] = {u'a', 0xDC00, u'b', 0};
    EXPECT_EQ(win::Utf16ToUtf8(lowAlone),
              "a\xEF\xBF\xBD"
              "b");
    const char16_t highAtEnd[] = {u'a', 0xD800, 0};
    EXPECT_EQ(win::Utf16ToUtf8(highAtEnd), "a\xEF\xBF\xBD");
}

// Host names go to Windows names and back byte for byte: every stray byte
// becomes its own escape surrogate, valid UTF-8 is decoded as text.
TEST(Text, HostNamesRoundTrip) {
    const struct {
        const char* host;
        std::u16string windows;
    } cases[] = {
        {"plain \xC3\xA9\xF0\x9F\x98\x80", u"plain \u00e9\U0001F600"},
        {"a\xFF" "b", u"a\xDCFF" "b"},
        {"\xE2\x82x", u"\xDCE2\xDC82x"},
        {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
        {"\xC0\xAF\xF4\x90\x80\x80", u"\xDCC0\xDCAF\xDCF4\xDC90\xDC80\xDC80"},
        {"\xEF\xBF\xBD", u"\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(win::HostNameToWindows(c.host), c.windows);
        EXPECT_EQ(win::WindowsNameToHost(c.windows), c.host);
    }
    // Surrogates that no host byte gives have no host form.
    const char16_t other[] = {0xDC7F, 0xD800, 0};
    EXPECT_EQ(win::WindowsNameToHost(other), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
