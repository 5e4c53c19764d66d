// Which of the listed items whose names meet on restore are left out: the
// spelling every reader restores as it is stays, whatever the order of the
// list; a file meets a folder spelt otherwise; folders that meet merge.
#include "names_meet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace pxengine {
namespace {

struct Item {
    std::u16string path;
    bool folder = false;
    bool leftOut = false;
};

// NamesLeftOut's answers for `items`, listed in that order.
std::vector<NameLeftOut> Answers(const std::vector<Item>& items) {
    FileList listed;
    for (const Item& item : items) listed.Add(item.path, 0, item.folder);
    std::vector<const ListedFile*> files;
    for (const ListedFile& file : listed) files.push_back(&file);
    std::vector<NameLeftOut> answers = NamesLeftOut(files);
    EXPECT_EQ(answers.size(), items.size());
    answers.resize(items.size(), NameLeftOut::No);
    return answers;
}

// The paths of `items` that NamesLeftOut leaves out because they meet others.
std::set<std::u16string> LeftOut(const std::vector<Item>& items) {
    const std::vector<NameLeftOut> answers = Answers(items);
    std::set<std::u16string> out;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (answers[i] == NameLeftOut::Meets) out.insert(items[i].path);
    return out;
}

std::set<std::u16string> Expected(const std::vector<Item>& items) {
    std::set<std::u16string> out;
    for (const Item& item : items)
        if (item.leftOut) out.insert(item.path);
    return out;
}

// Composed and decomposed spellings, and a byte that was not UTF-8 (listed
// as U+DC80) beside the character that stands for it in an entry (U+F780).
const std::u16string kCafe = u"caf\u00E9";
const std::u16string kCafeDecomposed = u"cafe\u0301";
const std::u16string kResume = u"r\u00E9sum\u00E9";
const std::u16string kResumeDecomposed = u"re\u0301sume\u0301";

TEST(NamesMeet, TheSpellingEveryReaderRestoresStaysInAnyOrder) {
    const bool out = true;
    const bool folder = true;
    struct Case {
        const char* label;
        std::vector<Item> items;
    };
    const std::vector<Case> cases = {
        {"composed and decomposed twins",
         {{u"C:\\N\\" + kCafe + u".txt"},
          {u"C:\\N\\" + kCafeDecomposed + u".txt", false, out},
          {u"C:\\N\\\u00C5ngstrom.txt"},
          {u"C:\\N\\A\u030Angstrom.txt", false, out},
          {u"C:\\N\\na\u00EFve.txt"},
          {u"C:\\N\\nai\u0308ve.txt", false, out}}},
        {"valid UTF-8 over a stand-in",
         {{u"C:\\S\\x\xDC80.txt", false, out}, {u"C:\\S\\x\xF780.txt"}}},
        {"three spellings: a stand-in, decomposed, composed",
         {{u"C:\\S\\\xDC80" + kCafeDecomposed, false, out},
          {u"C:\\S\\\xF780" + kCafeDecomposed, false, out},
          {u"C:\\S\\\xF780" + kCafe}}},
        {"a stand-in is weighed below a decomposed name",
         {{u"C:\\S\\\xDC80" + kCafe, false, out}, {u"C:\\S\\\xF780" + kCafeDecomposed}}},
        {"a composed file over a decomposed folder and all below it",
         {{u"C:\\F\\" + kCafe},
          {u"C:\\F\\" + kCafeDecomposed + u"\\inner.txt", false, out},
          {u"C:\\F\\" + kCafeDecomposed + u"\\deeper\\inner4.txt", false, out},
          {u"C:\\F\\" + kCafeDecomposed + u"\\empty", folder, out},
          {u"C:\\F\\plain.txt"}}},
        {"a composed folder over a decomposed file",
         {{u"C:\\F\\" + kResume + u"\\inner3.txt"}, {u"C:\\F\\" + kResumeDecomposed, false, out}}},
        {"a folder of valid UTF-8 over a file with a stand-in",
         {{u"C:\\F\\x\xDC80", false, out}, {u"C:\\F\\x\xF780\\inner2.txt"}}},
        {"a file meets a folder deep in the tree",
         {{u"C:\\F\\a\\b\\" + kCafe},
          {u"C:\\F\\a\\b\\" + kCafeDecomposed + u"\\c\\d.txt", false, out},
          {u"C:\\F\\a\\b\\c\\d.txt"}}},
        {"the folder's best spelling is weighed",
         {{u"C:\\F\\\xDC80" + kCafeDecomposed + u"\\a.txt"},
          {u"C:\\F\\\xF780" + kCafeDecomposed, false, out},
          {u"C:\\F\\\xF780" + kCafe + u"\\b.txt"}}},
        {"a name that only begins as a file's is not below it",
         {{u"C:\\F\\" + kCafe}, {u"C:\\F\\" + kCafeDecomposed + u"x\\in.txt"}}},
        {"twins below a folder that is left out are left out once",
         {{u"C:\\J\\" + kCafe},
          {u"C:\\J\\" + kCafeDecomposed + u"\\na\u00EFve.txt", false, out},
          {u"C:\\J\\" + kCafeDecomposed + u"\\nai\u0308ve.txt", false, out}}},
        {"folders spelt two ways merge",
         {{u"C:\\G\\" + kCafe + u"\\a.txt"}, {u"C:\\G\\" + kCafeDecomposed + u"\\b.txt"}}},
        {"an empty folder merges with a folder of files",
         {{u"C:\\G\\" + kCafeDecomposed, folder}, {u"C:\\G\\" + kCafe + u"\\a.txt"}}},
        {"two empty folders of one name",
         {{u"C:\\G\\" + kCafe, folder}, {u"C:\\G\\" + kCafeDecomposed, folder}}},
        {"an empty folder beside a folder that a file was kept over",
         {{u"C:\\G\\" + kCafe},
          {u"C:\\G\\" + kCafeDecomposed, folder, out},
          {u"C:\\G\\" + kCafeDecomposed + u"\\a.txt", false, out}}},
        {"a file between two empty folders of its name, one spelt better, one worse",
         {{u"C:\\G\\\xF780" + kCafe, folder},
          {u"C:\\G\\\xF780" + kCafeDecomposed, false, out},
          {u"C:\\G\\\xDC80" + kCafeDecomposed, folder}}},
        {"a file kept over two empty folders of its name",
         {{u"C:\\G\\\xF780" + kResume},
          {u"C:\\G\\\xF780" + kResumeDecomposed, folder, out},
          {u"C:\\G\\\xDC80" + kResume, folder, out}}},
        {"a file and an empty folder of one name",
         {{u"C:\\G\\" + kCafe}, {u"C:\\G\\" + kCafeDecomposed, folder, out}}},
        {"one name in two folders, or on two drives",
         {{u"C:\\N\\one\\" + kCafe + u".txt"},
          {u"C:\\N\\two\\" + kCafeDecomposed + u".txt"},
          {u"D:\\N\\one\\" + kCafeDecomposed + u".txt"}}},
        {"names the composing reader keeps apart",
         {{u"C:\\P\\K"},
          {u"C:\\P\\\u212A\\a.txt"},
          {u"C:\\P\\\u00C5.txt"},
          {u"C:\\P\\\u212B.txt"},
          {u"C:\\P\\\u1E69"},
          {u"C:\\P\\s\u0307\u0323"},
          {u"C:\\P\\\u2126"},
          {u"C:\\P\\\u03A9"},
          {u"C:\\P\\\uF900"},
          {u"C:\\P\\\u8C48"}}},
        {"a name the reader composes otherwise meets what it becomes",
         {{u"C:\\P\\\u1E61\u0323"}, {u"C:\\P\\s\u0307\u0323", false, out}}},
        {"a name without an entry name meets nothing", {{u"C:\\L\\a\xD800"}, {u"C:\\L\\a"}}},
        {"names read through . and ..",
         {{u"C:\\K\\.\\" + kCafe + u".txt"},
          {u"C:\\K\\sub\\..\\" + kCafeDecomposed + u".txt", false, out}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(LeftOut(c.items), Expected(c.items));
        std::vector<Item> reversed(c.items.rbegin(), c.items.rend());
        EXPECT_EQ(LeftOut(reversed), Expected(c.items)) << "listed in the other order";
    }
}

// Two spellings equally changed on restore (U+00C5 + U+0301, and "A" +
// U+030A + U+0301: both come back as U+01FA): the one listed first stays.
TEST(NamesMeet, BetweenSpellingsAlikeTheFirstListedStays) {
    const std::u16string halfComposed = u"C:\\T\\\u00C5\u0301.txt";
    const std::u16string decomposed = u"C:\\T\\A\u030A\u0301.txt";
    EXPECT_EQ(LeftOut({{halfComposed}, {decomposed}}), std::set<std::u16string>{decomposed});
    EXPECT_EQ(LeftOut({{decomposed}, {halfComposed}}), std::set<std::u16string>{halfComposed});
}

// A run of marks longer than a composing reader takes makes it skip the
// entry (bsdtar: "empty or unreadable filename ... skipping"): such an item,
// and every item below a folder so named, is left out as not restored, and
// meets nothing, so that its plain twin stays.
TEST(NamesMeet, ANameAReaderSkipsIsLeftOutAsNotRestored) {
    const std::u16string marks =
        u"\u0301\u0334\u093C\u3099\u094D\u05B0\u05B1\u05B2\u05B3\u05B4\u05B5";
    const std::vector<Item> items = {
        {u"C:\\N\\a" + marks + u".txt"},
        {u"C:\\N\\a\u0301.txt"},
        {u"C:\\N\\o" + marks + u"\\f.txt"},
        {u"C:\\N\\d\\f.txt"},
        {u"C:\\N\\e\u0334\u093C\u3099\u094D\u05B0\u05B1\u05B2\u05B3\u05B4.txt"},
    };
    EXPECT_EQ(Answers(items), (std::vector<NameLeftOut>{NameLeftOut::NotRestored, NameLeftOut::No,
                                                        NameLeftOut::NotRestored, NameLeftOut::No,
                                                        NameLeftOut::No}));
}

}  // namespace
}  // namespace pxengine
