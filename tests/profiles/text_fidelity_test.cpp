// What a profile save writes loads back equal, or the save fails: texts
// with carriage returns, CDATA markup, characters XML cannot hold and names
// of host folders that are not UTF-8, saved and loaded through the exports
// and read by Python's XML parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "../api/options_fixture.h"
#include "../api/recorder.h"
#include "Halvard.h"
#include "api/PXFBackup.h"
#include "profile_machine.h"
#include "profiles/PXProfilManager.h"

namespace {

namespace fs = std::filesystem;
using halvard::testing::EngineFilters;
using halvard::testing::FilterInfo;
using halvard::testing::ProfileMachine;
using halvard::testing::Recorder;
using halvard::testing::U8;

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string, because
// the iterator over a failed stream yields nothing.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The texts of the elements without child elements of `file`, as Python's
// XML parser reads them, an element marked escaped="1" turned back by the
// form the README gives: "path" (Filter[i]/Value style) to text.
std::map<std::string, std::u16string> PythonTexts(const fs::path& file) {
    // The script and its UTF-16 output are written beside the profile under the same name with
    // ".py" and ".texts" appended.
    const fs::path py = file.string() + ".py", out = file.string() + ".texts";
    // Each element with no child elements is named by its path of tags joined by '/', and only
    // Filter elements carry a 1-based number in document order, so the third Filter under Types
    // yields "Types/Filter[3]/Value". Each record is written as name, NUL, text, NUL in UTF-16LE
    // with surrogatepass, so lone surrogates reach the C++ side unchanged.
    std::ofstream(py) << "import re, sys, xml.etree.ElementTree as E\n"
                         "out = []\n"
                         "def walk(node, prefix):\n"
                         "    counts = {}\n"
                         "    for child in node:\n"
                         "        counts[child.tag] = counts.get(child.tag, 0) + 1\n"
                         "        name = prefix + child.tag + ('[%d]' % counts[child.tag] "
                         "if child.tag == 'Filter' else '')\n"
                         "        if len(child):\n"
                         "            walk(child, name + '/')\n"
                         "            continue\n"
                         "        text = child.text or ''\n"
                         "        if child.get('escaped') == '1':\n"
                         "            text = re.sub('%([0-9A-Fa-f]{4})', lambda m: "
                         "chr(int(m.group(1), 16)), text)\n"
                         "        out.append(name + '\\0' + text + '\\0')\n"
                         "walk(E.parse(sys.argv[1]).getroot(), '')\n"
                         "open(sys.argv[2], 'wb').write(''.join(out).encode('utf-16-le', "
                         "'surrogatepass'))\n";
    std::map<std::string, std::u16string> texts;
    // A failing run returns one entry whose key matches no wanted path, so the first lookup in the
    // test fails.
    if (std::system(("python3 '" + py.string() + "' '" + file.string() + "' '" + out.string() + "'")
                        .c_str()) != 0)
        return {{"<python failed>", u""}};
    const std::string bytes = ReadAll(out);
    std::u16string all;
    // Joins each little-endian byte pair into one UTF-16 unit; a lone trailing byte is dropped.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        all += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                     static_cast<unsigned char>(bytes[i + 1]) << 8);
    // Relies on every record ending with the two NULs the script writes; a name that occurs twice
    // keeps its last text.
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t cut = all.find(u'\0', at), end = all.find(u'\0', cut + 1);
        texts[U8(all.substr(at, cut - at))] = all.substr(cut + 1, end - cut - 1);
        at = end + 1;
    }
    fs::remove(py);
    fs::remove(out);
    return texts;
}

// The ProfileMachine member is built before the constructor body runs, so the recorder is cleared
// and the callback installed in PXFBackup directly only once the machine exists.
struct Front {
    ProfileMachine pm;
    Front() {
        Recorder::Get().Clear();
        PXFBackup.CBfunction = Recorder::Callback();
    }
};

TEST(ProfileTexts, EveryFieldLoadsBackAsItWasSaved) {
    struct Case {
        const char* name;
        std::u16string text;
    };
    // Each text stresses one risk of the saved XML: carriage returns that parsers normalise, "]]>"
    // closing a CDATA section, controls and U+FFFE/U+FFFF that XML 1.0 cannot hold, lone
    // surrogates such as U+DCxx standing for host bytes, and percent signs that could be taken for
    // the %XXXX escape form.
    const Case cases[] = {
        {"carriage return", u"a\rb"},
        {"CR LF", u"line\r\nnext\r\n"},
        {"CR alone", u"\r"},
        {"CDATA markup", u"<![CDATA[x]]>"},
        {"CDATA close beside CRs", u"x]]>y\r]]\r>"},
        {"controls", u"bell\u0007 esc\u001B"},
        {"non-characters", u"\uFFFE-\uFFFF"},
        {"bytes of a host name", u"caf\xDCE9 \xDC80"},
        {"lone high surrogate", u"\xD800x"},
        {"percent signs", u"100% %DC80 %0025"},
        {"percent beside a control", u"%41\u0001"},
        {"pair and markup", u"\U0001F600 <&>\"'\t"},
    };
    Front f;
    PX_ARCHIVE_PROFILE_BACKUP& p = PXFBackup.PXProfile;
    CPXBackupEngine& engine = PXFBackup.PXBackupEngine;
    std::vector<std::u16string> names;
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string& t = c.text;
        char file[32];
        // The counter is raised before formatting, so the first case expects Profil001.xml, the
        // next Profil002.xml; the assertion after the save checks that the save chose that name.
        std::snprintf(file, sizeof file, "Profil%03d.xml", ++number);
        ResetProfile();
        SetCurrentProfil((std::u16string(ProfileMachine::kProfiles) + u"New").c_str());
        // The profile name is set straight in the profile structure, so the raw text t becomes the
        // ProfileName element.
        p.strCurrentProfil = t;
        ASSERT_EQ(SetArchiveName(t.c_str()), 0u);
        ASSERT_EQ(SetPassword(t.c_str()), 0u);
        ASSERT_EQ(SetDestinationFolder((u"C:\\" + t).c_str()), 0u);
        p.strExtension = t;
        ASSERT_EQ(AddElement((u"C:\\Data\\" + t + u"\\").c_str()), 0u);
        engine.CreateFilters(u"TreeView_File", CPXString(u"C:\\Data\\"), nullptr, 0, t.c_str());
        engine.CreateFilters(u"Pictures", CPXString(u"C:\\Users\\alice\\"), t.c_str(), 4, nullptr);
        // The expected engine filters: the folder added by AddElement keeps its trailing
        // backslash, the file filter carries t as its last field, and the Pictures filter carries
        // t in its third field.
        const std::vector<FilterInfo> filters = {
            {u"TreeView_Folder", u"C:\\Data\\" + t + u"\\", u"", u""},
            {u"TreeView_File", u"C:\\Data\\", u"", t},
            {u"Pictures", u"", t, u""},
        };
        ASSERT_EQ(SaveProfile(), 0u);
        ASSERT_EQ(p.strCurrentFullProfilPath,
                  (std::u16string(ProfileMachine::kProfiles) + win::Utf8ToUtf16(file)).c_str());
        // Called after the save, yet Python and LoadProfile both read t back as the date, so this
        // call must write into the current profile file.
        ASSERT_EQ(SetBackupDate(t.c_str()), 0u);

        const auto texts = PythonTexts(f.pm.Profiles() / file);
        const std::map<std::string, std::u16string> want = {
            {"ProfileName", t},
            {"BackupDate", t},
            {"Archive_Informations/ArchiveName", t},
            {"Archive_Informations/Extension", t},
            {"Archive_Informations/DestinationFolder", u"|DISK0|1|SYS|:\\" + t},
            {"Types/Filter[1]/Value", filters[0].path},
            {"Types/Filter[2]/Value", u"C:\\Data\\" + t},
            {"Types/Filter[3]/Value", t},
        };
        for (const auto& [path, text] : want) {
            const auto found = texts.find(path);
            ASSERT_NE(found, texts.end()) << path;
            EXPECT_EQ(found->second, text) << path;
        }

        // These fields are overwritten so that a load which left them untouched could not pass.
        p.strArchiveName = p.strPassword = p.strBackupDate = u"changed";
        ASSERT_EQ(LoadProfile(), 0u);
        EXPECT_EQ(p.strCurrentProfil, t.c_str());
        EXPECT_EQ(p.strBackupDate, t.c_str());
        EXPECT_EQ(p.strArchiveName, t.c_str());
        EXPECT_EQ(p.strPassword, t.c_str());
        EXPECT_EQ(p.strExtension, t.c_str());
        EXPECT_EQ(p.strDestinationFolder, (u"C:\\" + t).c_str());
        EXPECT_EQ(EngineFilters(), filters);
        names.push_back(t);
    }

    // The list of profiles shows the same names and dates.
    Recorder::Get().Clear();
    // The listing sends one XMLPROFIL_INFOS message per saved profile; each case gave its name and
    // its date the same text, so both fields of every message must match.
    ASSERT_EQ(GetProfilInfos(), 0u);
    std::vector<std::u16string> listed;
    for (const auto& m : Recorder::Get().messages) {
        if (m.command != PXDCOMMAND_CB_XMLPROFIL_INFOS) continue;
        EXPECT_EQ(m.data[0].text, m.data[1].text);
        listed.push_back(m.data[0].text);
    }
    // The order of the listing is not fixed, so both sides are sorted before comparison.
    std::sort(listed.begin(), listed.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(listed, names);
    SetCurrentProfil(nullptr);
}

}  // namespace

namespace {

// The number of files the engine counts for the selection (event 18).
DWORD CountedFiles() {
    Recorder::Get().Clear();
    EXPECT_EQ(GetCount(), 0u);
    for (const auto& m : Recorder::Get().messages)
        if (m.command == PXDCOMMAND_CB_ENGINE_EVENT18) return m.data[0].value;
    // A count that no test expects, returned when no event 18 was recorded.
    return 0xFFFFFFFF;
}

// A folder whose host name is not UTF-8 ("caf" and the Latin-1 byte E9) is
// presented as "caf" U+DCE9; chosen, saved and loaded, it is still counted.
TEST(ProfileTexts, AFolderWhoseHostNameIsNotUtf8StaysSelected) {
    Front f;
    // The host name holds the raw byte E9, while AddElement is given U+DCE9, the form the engine
    // presents for that byte.
    f.pm.Api().Machine().WriteFile("Data/caf\xE9/a.txt", "alpha");
    ASSERT_EQ(SetCB(Recorder::Callback()), 0u);  // the engine's events reach the front end
    ResetProfile();
    SetCurrentProfil((std::u16string(ProfileMachine::kProfiles) + u"Bytes").c_str());
    ASSERT_EQ(AddElement(u"C:\\Data\\caf\xDCE9"), 0u);
    // Counting before the save shows that the selection works, so the later count tests only the
    // save and load.
    ASSERT_EQ(CountedFiles(), 1u);
    ASSERT_EQ(SaveProfile(), 0u);
    ASSERT_EQ(LoadProfile(), 0u);
    EXPECT_EQ(EngineFilters(),
              (std::vector<FilterInfo>{{u"TreeView_Folder", u"C:\\Data\\caf\xDCE9\\", u"", u""}}));
    EXPECT_EQ(CountedFiles(), 1u);
    SetCurrentProfil(nullptr);
}

// The save refuses a password whose stored text the load would refuse,
// and leaves the file as it was; the longest one it takes loads back.
TEST(ProfileTexts, APasswordTheLoadWouldRefuseIsNotSaved) {
    Front f;
    PX_ARCHIVE_PROFILE_BACKUP& p = PXFBackup.PXProfile;
    SetCurrentProfil((std::u16string(ProfileMachine::kProfiles) + u"Long").c_str());
    ASSERT_EQ(SetPassword(u"short"), 0u);
    ASSERT_EQ(SaveProfile(), 0u);
    const fs::path file = f.pm.Profiles() / "Profil001.xml";
    // The file as the accepted save left it, to show that the refused save does not change it.
    const std::string before = ReadAll(file);

    // The longest password whose encrypted text the load reads.
    CPXProfilManager m;
    // Starts above the limit and drops one character at a time until the encrypted hex text fits
    // PX_MAX_PASSWORD_HEX; the loop also stops when EncryptPassword returns false.
    std::u16string longest(16376, u'p');
    while (m.EncryptPassword(CPXString(longest)) &&
           m.szPasswordProfilMgt.GetLength() > PX_MAX_PASSWORD_HEX)
        longest.pop_back();
    // The bounds show the search both shortened the text and did not collapse far below the limit.
    ASSERT_LT(longest.size(), 16376u);
    ASSERT_GT(longest.size(), 16000u);

    // One character more than the longest accepted password, so its encrypted text exceeds what
    // the load reads.
    ASSERT_EQ(SetPassword((longest + u"p").c_str()), 0u);
    EXPECT_EQ(SaveProfile(), 1u) << "a save that did not happen is a failure";
    EXPECT_EQ(ReadAll(file), before);
    EXPECT_TRUE(f.pm.LogHas(u"is longer than a profile holds"));

    ASSERT_EQ(SetPassword(longest.c_str()), 0u);
    ASSERT_EQ(SaveProfile(), 0u);
    p.strPassword = u"changed";
    ASSERT_EQ(LoadProfile(), 0u);
    EXPECT_EQ(p.strPassword, longest.c_str());
    SetCurrentProfil(nullptr);
}

}  // namespace
