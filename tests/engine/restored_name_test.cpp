// Names as the composing reader restores them: the model against bsdtar
// itself, on every character that has a canonical decomposition.
#include "restored_name.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "shell.h"
#include "temp_machine.h"

namespace fs = std::filesystem;
using namespace halvard::testing;

namespace {

std::string Utf8(const std::u32string& text) {
    std::string out;
    const icu::UnicodeString wide = icu::UnicodeString::fromUTF32(
        reinterpret_cast<const UChar32*>(text.data()), static_cast<int32_t>(text.size()));
    wide.toUTF8String(out);
    return out;
}

std::u32string Characters(const icu::UnicodeString& text) {
    std::u32string out;
    for (int32_t at = 0; at < text.length(); at = text.moveIndex32(at, 1))
        out.push_back(static_cast<char32_t>(text.char32At(at)));
    return out;
}

// "U+0073 U+0307" for a message.
std::string Spelt(const std::string& utf8) {
    std::string out;
    for (const char32_t c : Characters(icu::UnicodeString::fromUTF8(utf8))) {
        char code[16];
        std::snprintf(code, sizeof code, "%sU+%04X", out.empty() ? "" : " ",
                      static_cast<unsigned>(c));
        out += code;
    }
    return out;
}

TEST(RestoredName, KeepsWhatTheReaderKeepsAndComposesWhatItComposes) {
    struct Case {
        const char* label;
        std::u32string name;
        std::u32string restored;
    };
    const std::vector<Case> cases = {
        {"plain ASCII", U"a/b.txt", U"a/b.txt"},
        {"a mark joins the letter before it", U"cafe\u0301/x", U"caf\u00E9/x"},
        {"joined twice", U"A\u030A\u0301", U"\u01FA"},
        {"ANGSTROM SIGN stays", U"\u212B.txt", U"\u212B.txt"},
        {"KELVIN SIGN stays", U"\u212A", U"\u212A"},
        {"OHM SIGN stays", U"\u2126", U"\u2126"},
        {"GREEK QUESTION MARK and ANO TELEIA stay", U"\u037E\u0387", U"\u037E\u0387"},
        {"OXIA stays", U"\u1F71", U"\u1F71"},
        {"a CJK compatibility ideograph stays", U"\uF900", U"\uF900"},
        {"marks are not put in order", U"s\u0307\u0323", U"\u1E61\u0323"},
        {"marks in order join", U"s\u0323\u0307", U"\u1E69"},
        {"a mark of a lower class is passed over", U"a\u0323\u0302", U"\u1EAD"},
        {"Hangul syllables", U"\u1100\u1161\u11A8/\u1100\u1161", U"\uAC01/\uAC00"},
        {"an excluded composition stays apart", U"\u0915\u093C", U"\u0915\u093C"},
        {"a character of a later Unicode composes nothing", U"\U00011131\U00011127",
         U"\U00011131\U00011127"},
        {"no mark joins across a folder", U"e/\u0301", U"e/\u0301"},
        // Ten marks of rising classes, more than the reader gathers: it
        // skips the entry, which it does not restore at all.
        {"a run of marks the reader skips",
         U"a\u0301\u0334\u093C\u3099\u094D\u05B0\u05B1\u05B2\u05B3\u05B4\u05B5", U""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Spelt(pxengine::RestoredName(Utf8(c.name))), Spelt(Utf8(c.restored)));
    }
}

// Every spelling of `c` worth weighing: the character, its decomposition one
// step down and all the way, and the marks of the latter in every order.
std::set<std::u32string> Spellings(UChar32 c, const icu::Normalizer2& nfd) {
    std::set<std::u32string> out{std::u32string(1, static_cast<char32_t>(c))};
    icu::UnicodeString raw, full;
    if (nfd.getRawDecomposition(c, raw)) out.insert(Characters(raw));
    nfd.getDecomposition(c, full);
    std::u32string spelt = Characters(full);
    out.insert(spelt);
    const auto marks = std::find_if(spelt.begin(), spelt.end(),
                                    [](char32_t m) { return u_getCombiningClass(m) != 0; });
    std::sort(marks, spelt.end());
    do out.insert(spelt);
    while (std::next_permutation(marks, spelt.end()));
    return out;
}

la_ssize_t Append(struct archive*, void* file, const void* buffer, size_t length) {
    return std::fwrite(buffer, 1, length, static_cast<std::FILE*>(file)) == length
               ? static_cast<la_ssize_t>(length)
               : -1;
}

// Splits a name of the packed form "<n>-<a>-<b>..." at its dashes.
std::vector<std::string> Parts(const std::string& name) {
    std::vector<std::string> out(1);
    for (const char c : name) {
        if (c == '-')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

// One archive holds every spelling of every character with a canonical
// decomposition (Hangul syllables too), with the UTF-8 flag set as a backup
// writes it: empty files named "<n>-<spelling>-<spelling>...", a number and
// a few spellings apart (a dash composes with nothing and stops every run of
// marks), so that bsdtar makes a few thousand files, not tens of thousands.
// bsdtar extracts it as the self-extractor does; what it made of each name
// is what the model must say.
TEST(RestoredName, AgreesWithBsdtarOnEveryDecomposableCharacter) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    ASSERT_TRUE(U_SUCCESS(status));
    std::vector<std::string> spellings;
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        icu::UnicodeString decomposed;
        if (!nfd->getDecomposition(c, decomposed)) continue;
        for (const std::u32string& spelt : Spellings(c, *nfd)) spellings.push_back(Utf8(spelt));
    }
    ASSERT_GT(spellings.size(), 20000u);
    std::vector<std::string> names;
    for (const std::string& spelt : spellings) {
        if (names.empty() || names.back().size() + 1 + spelt.size() > 200)
            names.push_back(std::to_string(names.size()));
        names.back() += "-" + spelt;
    }

    TempMachine machine;
    const fs::path zip = machine.Folder() / "names.zip";
    std::FILE* out = std::fopen(zip.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    struct archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_set_options(a, "zip:compression=store,zip:hdrcharset=UTF-8");
    archive_write_set_bytes_in_last_block(a, 1);
    ASSERT_EQ(archive_write_open2(a, out, nullptr, Append, nullptr, nullptr), ARCHIVE_OK);
    for (const std::string& name : names) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname_utf8(e, name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, 0);
        ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << Spelt(name);
        archive_entry_free(e);
    }
    ASSERT_EQ(archive_write_close(a), ARCHIVE_OK);
    archive_write_free(a);
    std::fclose(out);

    const fs::path restored = machine.Folder() / "restored";
    fs::create_directories(restored);
    const CommandResult tar = Shell("bsdtar -x -f " + Quote(zip) + " -C " + Quote(restored));
    ASSERT_EQ(tar.status, 0) << tar.output.substr(0, 2000);
    std::map<std::size_t, std::string> made;  // a name's number -> what bsdtar made of it
    for (const auto& file : fs::directory_iterator(restored)) {
        const std::string name = file.path().filename().string();
        made[std::stoul(name.substr(0, name.find('-')))] = name;
    }
    ASSERT_EQ(made.size(), names.size());

    std::size_t disagreements = 0;
    for (std::size_t n = 0; n < names.size(); ++n) {
        const std::vector<std::string> by = Parts(made[n]);
        const std::vector<std::string> model = Parts(pxengine::RestoredName(names[n]));
        const std::vector<std::string> given = Parts(names[n]);
        ASSERT_EQ(by.size(), given.size()) << Spelt(made[n]);
        ASSERT_EQ(model.size(), given.size());
        for (std::size_t part = 1; part < given.size(); ++part) {
            if (model[part] == by[part]) continue;
            if (++disagreements <= 10)
                ADD_FAILURE() << Spelt(given[part]) << ": bsdtar made " << Spelt(by[part])
                              << ", the model says " << Spelt(model[part]);
        }
    }
    EXPECT_EQ(disagreements, 0u) << "of " << spellings.size() << " spellings";
}

}  // namespace
