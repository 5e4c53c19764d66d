/*
 * Tests CPXProfilManager's EncryptPassword and DecryptPassword through its szPasswordProfilMgt
 * member. Each helper call uses a fresh manager, so no state carries over between calls except the
 * machine's passphrase. Good passwords must encrypt to deterministic uppercase hex that decodes
 * back, in either letter case. Malformed texts must fail and give an empty password. A text must
 * not decode under another passphrase. A machine map that cannot be read must make both calls
 * fail.
 */
#include <gtest/gtest.h>

#include <string>

#include "profiles/PXProfilManager.h"
#include "temp_machine.h"
#include "win/machine.h"

namespace {

using halvard::testing::TempMachine;

std::u16string Repeat(std::u16string_view unit, int times) {
    std::u16string s;
    for (int i = 0; i < times; ++i) s += unit;
    return s;
}

// A failed EncryptPassword is recorded by the EXPECT, but the member's current text is still
// returned.
std::u16string Encrypt(const std::u16string& password) {
    CPXProfilManager m;
    EXPECT_TRUE(m.EncryptPassword(CPXString(password)));
    return m.szPasswordProfilMgt.str();
}

// FALSE/TRUE of DecryptPassword for `hex`, and the password it gave.
bool Decrypt(const std::u16string& hex, std::u16string& password) {
    CPXProfilManager m;
    m.szPasswordProfilMgt = hex;
    // The output starts non-empty so that a failing decrypt which leaves it untouched shows up in
    // the caller's empty-password check.
    CPXString out(u"left over");
    const BOOL ok = m.DecryptPassword(out);
    password = out.str();
    return ok;
}

// An empty string counts as uppercase hex.
bool IsUpperHex(const std::u16string& s) {
    for (char16_t c : s)
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'))) return false;
    return true;
}

TEST(Password, RoundTripsOfEveryLength) {
    TempMachine m;
    const std::u16string cases[] = {
        u"",
        u"Pa55 w0rd!",
        u"\U0001F512\U0001F511 caf\u00e9",
        Repeat(u"a", 117),
        Repeat(u"b", 118),
        Repeat(u"c", 119),
        Repeat(u"\U0001F600", 250),  // 500 units of surrogate pairs
        Repeat(u"d", 500),
        std::u16string(u"\u0001\u007f\uffff"),
    };
    for (const auto& pw : cases) {
        SCOPED_TRACE(pw.size());
        const std::u16string hex = Encrypt(pw);
        EXPECT_FALSE(hex.empty()) << "an empty password still has a text";
        // Each byte is two hex digits, so 4 bytes make 8 digits.
        EXPECT_EQ(hex.size() % 8, 0u) << "the encrypted size is a multiple of 4 bytes";
        EXPECT_TRUE(IsUpperHex(hex));
        EXPECT_EQ(Encrypt(pw), hex) << "deterministic";
        std::u16string back;
        ASSERT_TRUE(Decrypt(hex, back));
        EXPECT_EQ(back, pw);
        std::u16string lower = hex;
        // Adding 32 maps 'A'..'F' to 'a'..'f'. Digits are left as they are.
        for (auto& c : lower) c = (c >= u'A' && c <= u'F') ? static_cast<char16_t>(c + 32) : c;
        ASSERT_TRUE(Decrypt(lower, back));
        EXPECT_EQ(back, pw);
    }
    EXPECT_NE(Encrypt(u"a"), Encrypt(u"b"));
    // 16 tag bytes plus 4 padded bytes make 20 bytes, which is 40 hex digits.
    EXPECT_EQ(Encrypt(u"").size(), 40u);  // 2 clear bytes, padded to 4, behind a 16-byte tag
}

TEST(Password, BadTextsFailVisiblyWithoutAPassword) {
    TempMachine m;
    const std::u16string good = Encrypt(u"secret");
    std::u16string flipped = good;
    // Swapping the middle digit between '0' and '1' keeps the text valid hex, so only the content
    // check can reject it.
    flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == u'0' ? u'1' : u'0';
    std::u16string badPair = good;
    // Index 4 is the first digit of the third pair.
    badPair[4] = u'G';
    struct Case {
        const char* name;
        std::u16string text;
    };
    const Case cases[] = {
        {"empty", u""},
        {"odd length", good.substr(0, good.size() - 1)},
        {"odd length, one more", good + u"0"},
        {"non-hexadecimal pair", badPair},
        {"spaces", u"  " + good.substr(2)},
        {"truncated by four bytes", good.substr(0, good.size() - 8)},
        {"one byte more", good + u"00"},
        {"four zero bytes more", good + u"00000000"},
        {"altered byte", flipped},
        {"tag alone", good.substr(0, 32)},
        {"short", u"0000"},
        {"too long", std::u16string(PX_MAX_PASSWORD_HEX + 2, u'A')},
        {"all zero", std::u16string(good.size(), u'0')},
    };
    for (const auto& c : cases) {
        std::u16string pw;
        EXPECT_FALSE(Decrypt(c.text, pw)) << c.name;
        EXPECT_EQ(pw, u"") << c.name;
    }
}

TEST(Password, AnotherPassPhraseDoesNotReadTheText) {
    std::u16string hex;
    {
        TempMachine m;
        // The passphrase of a default TempMachine.
        EXPECT_EQ(win::Machine().passphrase, u"Tivro");
        hex = Encrypt(u"secret");
    }
    {
        // Overrides the passphrase through the machine's keys.
        TempMachine other("", "passphrase = Arbol\n");
        EXPECT_NE(Encrypt(u"secret"), hex);
        std::u16string pw;
        EXPECT_FALSE(Decrypt(hex, pw));
        EXPECT_EQ(pw, u"");
    }
    // A fresh default machine reads the text again, so the text depends on the passphrase and not
    // on the machine instance.
    TempMachine same;
    std::u16string pw;
    EXPECT_TRUE(Decrypt(hex, pw));
    EXPECT_EQ(pw, u"secret");
}

TEST(Password, AnUnreadableMachineMapIsAFailureNotADefault) {
    TempMachine m;
    // Points the machine map at a file that does not exist. The reset makes the next read use this
    // path.
    setenv("HALVARD_MACHINE", (m.Folder() / "missing.ini").c_str(), 1);
    win::ResetMachineForTesting();
    CPXProfilManager manager;
    EXPECT_FALSE(manager.EncryptPassword(CPXString(u"x")));
    EXPECT_TRUE(manager.szPasswordProfilMgt.IsEmpty());
    // A well-formed 40-digit text, so the failure can only come from the unreadable map.
    manager.szPasswordProfilMgt = u"00112233445566778899AABBCCDDEEFF00112233";
    CPXString pw;
    EXPECT_FALSE(manager.DecryptPassword(pw));
}

}  // namespace
