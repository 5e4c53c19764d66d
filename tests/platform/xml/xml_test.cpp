#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "held_elsewhere.h"
#include "temp_machine.h"
#include "win/oleaut.h"
#include "win/text.h"
#include "win/volume.h"
#include "xml/PXXml.h"

namespace {

namespace fs = std::filesystem;
using halvard::testing::HeldElsewhere;
using halvard::testing::TempMachine;

// Owners that release what the service hands out.
struct DocRelease {
    void operator()(IPXXml* p) const { p->Release(); }
};
struct NodeRelease {
    void operator()(IPXXmlNode* p) const { p->Release(); }
};
struct AttrRelease {
    void operator()(IPXXmlAttribute* p) const { p->Release(); }
};
using Doc = std::unique_ptr<IPXXml, DocRelease>;
using Node = std::unique_ptr<IPXXmlNode, NodeRelease>;
using Attr = std::unique_ptr<IPXXmlAttribute, AttrRelease>;

Doc NewDoc() { return Doc(GetPXXmlInterface(XML_TYPE_LIBRARY)); }

// Saves a document holding only the root element "Caravel" to `path`.
HRESULT SaveRootOnly(LPCWSTR path) {
    Doc doc = NewDoc();
    IPXXmlNode* root = nullptr;
    if (doc->Create(path, u"Caravel", &root) != 0) return PXXML_E_FAIL;
    Node(root).reset();
    return doc->Save(nullptr);
}

// The text of a BSTR, freed; nullopt-like "<null>" marker for null.
std::u16string Take(BSTR text, bool* wasNull = nullptr) {
    if (wasNull) *wasNull = text == nullptr;
    std::u16string out = text ? std::u16string(text, win::SysStringLen(text)) : u"";
    win::SysFreeString(text);
    return out;
}

Node Get(IPXXml* doc, const char16_t* xpath) {
    IPXXmlNode* n = nullptr;
    EXPECT_GE(doc->GetNode(xpath, &n), 0) << win::Utf16ToUtf8(xpath);
    return Node(n);
}

std::string Bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& p, const std::string& b) {
    std::ofstream(p, std::ios::binary) << b;
}

// The text of `element` read back by Python's XML parser, an independent
// reader of the saved file, as UTF-8.
std::string PythonText(const fs::path& file, const std::string& element) {
    const fs::path out = file.string() + ".py.txt";
    const std::string cmd =
        "python3 -c \"import sys,xml.etree.ElementTree as E; "
        "t=E.parse(sys.argv[1]).getroot().find(sys.argv[2]).text or ''; "
        "open(sys.argv[3],'wb').write(t.encode('utf-8','surrogatepass'))\" '" +
        file.string() + "' '" + element + "' '" + out.string() + "'";
    if (std::system(cmd.c_str()) != 0) return "<python failed>";
    return Bytes(out);
}

TEST(XmlService, TextsRoundTripThroughTheFileAndAnIndependentReader) {
    TempMachine m;
    struct Case {
        const char16_t* set;   // what SetText receives
        const char16_t* want;  // what GetText gives back after a save and a load
    };
    const Case cases[] = {
        {u"<![CDATA[a]]>b]]>", u"a]]>b"},
        {u"<![CDATA[]]>]]>]]]]]>", u"]]>]]>]]]"},
        {u"<![CDATA[<&>\"']]>", u"<&>\"'"},
        {u"<![CDATA[\U0001F600 caf\u00e9]]>", u"\U0001F600 caf\u00e9"},
        {u"<![CDATA[]]>", u""},
        {u"<&> \"plain\" 'text'", u"<&> \"plain\" 'text'"},
        {u"   ", u"   "},
        {u" lead and trail ", u" lead and trail "},
        {u"\U0001F4BE\u4e2d", u"\U0001F4BE\u4e2d"},
        {u"<![CDATA[x", u"<![CDATA[x"},  // not a wrapper: stored as plain text
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(win::Utf16ToUtf8(c.set));
        const std::u16string path = u"C:\\t" + win::Utf8ToUtf16(std::to_string(i++)) + u".xml";
        {
            Doc doc = NewDoc();
            IPXXmlNode* root = nullptr;
            ASSERT_EQ(doc->Create(path.c_str(), u"Caravel", &root), 0);
            Node r(root);
            IPXXmlNode* child = nullptr;
            ASSERT_EQ(r->AddChild(u"ArchiveName", &child), 0);
            Node ch(child);
            ASSERT_EQ(ch->SetText(c.set), 0);
            EXPECT_EQ(Take(ch->GetText()), c.want);  // before saving too
            ASSERT_EQ(doc->Save(nullptr), 0);
        }
        Doc doc = NewDoc();
        ASSERT_EQ(doc->Load(path.c_str()), 0);
        Node n = Get(doc.get(), u"/Caravel/ArchiveName");
        ASSERT_TRUE(n);
        bool wasNull = true;
        EXPECT_EQ(Take(n->GetText(), &wasNull), c.want);
        EXPECT_FALSE(wasNull);
        const fs::path host = m.DriveC() / win::Utf16ToUtf8(path.substr(3));
        EXPECT_EQ(PythonText(host, "ArchiveName"), win::Utf16ToUtf8(c.want));
        EXPECT_TRUE(Bytes(host).starts_with("<?xml version=\"1.0\""));
    }
}

// Characters XML 1.0 cannot hold become U+FFFD in text, CDATA and
// attribute values alike, so that strict readers take every saved file.
TEST(XmlService, CharactersXml10CannotHoldAreReplacedSoStrictReadersAcceptTheFile) {
    TempMachine m;
    struct Case {
        const char16_t* set;
        const char16_t* want;
    };
    const Case cases[] = {
        {u"a\u0001b", u"a\uFFFDb"},
        {u"<![CDATA[a\u0001b]]>", u"a\uFFFDb"},
        {u"<![CDATA[\u0008]]>]]>", u"\uFFFD]]>"},
        {u"x\uFFFFy\uFFFEz", u"x\uFFFDy\uFFFDz"},
        {u"\u001F\u007F\u0085", u"\uFFFD\u007F\u0085"},  // only what XML 1.0 refuses
        {u"tab\tline\n", u"tab\tline\n"},
        {u"lone \xD800 surrogate", u"lone \uFFFD surrogate"},
        {u"\U0001FFFE plane 1", u"\U0001FFFE plane 1"},
    };
    std::string files, want;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        const std::u16string path = u"C:\\c" + win::Utf8ToUtf16(std::to_string(i)) + u".xml";
        {
            Doc doc = NewDoc();
            IPXXmlNode* root = nullptr;
            ASSERT_EQ(doc->Create(path.c_str(), u"Caravel", &root), 0);
            Node r(root);
            IPXXmlNode* child = nullptr;
            ASSERT_EQ(r->AddChild(u"V", &child), 0);
            Node ch(child);
            ASSERT_EQ(ch->SetText(c.set), 0);
            EXPECT_EQ(Take(ch->GetText()), c.want);
            IPXXmlAttribute* a = nullptr;
            ASSERT_EQ(ch->AddAttribute(u"a", &a), 0);
            Attr attr(a);
            ASSERT_EQ(attr->SetValue(u"k\u0001\uFFFF"), 0);
            ASSERT_EQ(doc->Save(nullptr), 0);
        }
        Doc doc = NewDoc();
        ASSERT_EQ(doc->Load(path.c_str()), 0);
        EXPECT_EQ(Take(Get(doc.get(), u"/Caravel/V")->GetText()), c.want);
        files += " '" + (m.DriveC() / ("c" + std::to_string(i) + ".xml")).string() + "'";
        want += win::Utf16ToUtf8(c.want) + "|" + win::Utf16ToUtf8(u"k\uFFFD\uFFFD") + "\n";
    }
    // Both strict readers, once over every file.
    EXPECT_EQ(std::system(("xmllint --noout" + files + " 2>/dev/null").c_str()), 0);
    const fs::path out = m.Folder() / "texts";
    const std::string py =
        "python3 -c \"import sys,xml.etree.ElementTree as E\n"
        "o=open(sys.argv[1],'wb')\n"
        "for f in sys.argv[2:]:\n"
        "  v=E.parse(f).getroot().find('V')\n"
        "  o.write(((v.text or "
        "'')+'|'+v.get('a')).replace('\\n','').encode('utf-8','surrogatepass')+b'\\n')\n"
        "\" '" +
        out.string() + "'" + files;
    ASSERT_EQ(std::system(py.c_str()), 0);
    std::erase(want, '\n');
    std::string got = Bytes(out);
    std::erase(got, '\n');
    EXPECT_EQ(got, want);
}

TEST(XmlService, ReadsTextSpreadOverSeveralChildrenAndKeepsChildElements) {
    TempMachine m;
    m.WriteFile(
        "s.xml",
        "<?xml version=\"1.0\"?>\n<Caravel><V>one<![CDATA[ <two> ]]>three<!-- c --><K>k</K>four</V>"
        "<E></E><F/><W>  \t </W><A a=\"1\" b=\"&amp;\"/></Caravel>");
    Doc doc = NewDoc();
    ASSERT_EQ(doc->Load(u"C:\\s.xml"), 0);
    Node v = Get(doc.get(), u"/Caravel/V");
    EXPECT_EQ(Take(v->GetText()), u"one <two> threefour");
    ASSERT_EQ(v->SetText(u"new"), 0);
    EXPECT_EQ(Take(v->GetText()), u"new");
    Node k = Get(doc.get(), u"/Caravel/V/K");  // the child element stays
    EXPECT_EQ(Take(k->GetText()), u"k");
    for (const char16_t* empty : {u"/Caravel/E", u"/Caravel/F"}) {
        bool wasNull = false;
        EXPECT_EQ(Take(Get(doc.get(), empty)->GetText(), &wasNull), u"");
        EXPECT_TRUE(wasNull) << "an element without text gives null";
    }
    EXPECT_EQ(Take(Get(doc.get(), u"/Caravel/W")->GetText()), u"  \t ");

    Node a = Get(doc.get(), u"/Caravel/A");
    IPXXmlAttribute* at = nullptr;
    ASSERT_EQ(a->GetAttribute(u"b", &at), 0);
    EXPECT_EQ(Take(Attr(at)->GetValue()), u"&");
    EXPECT_LT(a->GetAttribute(u"zz", &at), 0);
    EXPECT_EQ(at, nullptr);
    ASSERT_EQ(a->AddAttribute(u"a", &at), 0);  // already there: the same attribute
    Attr same(at);
    EXPECT_EQ(Take(same->GetValue()), u"1");
    ASSERT_EQ(same->SetValue(u"<\"2\">"), 0);
    ASSERT_EQ(doc->Save(nullptr), 0);
    const std::string saved = Bytes(m.DriveC() / "s.xml");
    EXPECT_EQ(saved.find("a=\"1\""), std::string::npos);
    Doc again = NewDoc();
    ASSERT_EQ(again->Load(u"C:\\s.xml"), 0);
    ASSERT_EQ(Get(again.get(), u"/Caravel/A")->GetAttribute(u"a", &at), 0);
    EXPECT_EQ(Take(Attr(at)->GetValue()), u"<\"2\">");
}

TEST(XmlService, LoadsUtf16WithByteOrderMarks) {
    TempMachine m;
    const std::u16string text =
        u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><Caravel><P>\u00e9\U0001F600</P></Caravel>";
    std::string le = "\xFF\xFE", be = "\xFE\xFF";
    for (char16_t c : text) {
        le += static_cast<char>(c & 0xFF);
        le += static_cast<char>(c >> 8);
        be += static_cast<char>(c >> 8);
        be += static_cast<char>(c & 0xFF);
    }
    WriteBytes(m.DriveC() / "le.xml", le);
    WriteBytes(m.DriveC() / "be.xml", be);
    WriteBytes(m.DriveC() / "u8.xml",
               "\xEF\xBB\xBF<Caravel><P>\xC3\xA9\xF0\x9F\x98\x80</P></Caravel>");
    for (const char16_t* f : {u"C:\\le.xml", u"C:\\be.xml", u"C:\\u8.xml"}) {
        Doc doc = NewDoc();
        ASSERT_EQ(doc->Load(f), 0) << win::Utf16ToUtf8(f);
        EXPECT_EQ(Take(Get(doc.get(), u"/Caravel/P")->GetText()), u"\u00e9\U0001F600");
        // Saved back as UTF-8 with a declaration.
        ASSERT_EQ(doc->Save(nullptr), 0);
        Doc back = NewDoc();
        ASSERT_EQ(back->Load(f), 0);
        EXPECT_EQ(Take(Get(back.get(), u"/Caravel/P")->GetText()), u"\u00e9\U0001F600");
    }
    EXPECT_TRUE(Bytes(m.DriveC() / "le.xml").starts_with("<?xml version=\"1.0\""));
}

TEST(XmlService, XPathFindsByOneBasedPositionAndFailsCleanly) {
    TempMachine m;
    m.WriteFile(
        "p.xml",
        "<Caravel><Types><Filter><N>a</N></Filter><Filter><N>b</N></Filter></Types></Caravel>");
    Doc doc = NewDoc();
    ASSERT_EQ(doc->Load(u"C:\\p.xml"), 0);
    EXPECT_EQ(Take(Get(doc.get(), u"/Caravel/Types/Filter[1]/N")->GetText()), u"a");
    EXPECT_EQ(Take(Get(doc.get(), u"/Caravel/Types/Filter[2]/N")->GetText()), u"b");
    IPXXmlNode* n = reinterpret_cast<IPXXmlNode*>(1);
    const char16_t* failing[] = {
        u"/Caravel/Types/Filter[3]",  // past the last
        u"/Caravel/Missing",          // a missing node
        u"/Caravel/Types/Filter[",    // malformed
        u"/Caravel/[1]",
        u"",
        u"///",
        u"/Caravel/Types/Filter[1]/N/text()",  // not an element
        u"count(/Caravel)",
        u"/Caravel/@x",
    };
    for (const char16_t* x : failing) {
        EXPECT_LT(doc->GetNode(x, &n), 0) << win::Utf16ToUtf8(x);
        EXPECT_EQ(n, nullptr);
    }
    EXPECT_LT(doc->GetNode(nullptr, &n), 0);
    IPXXmlNode* root = nullptr;
    ASSERT_EQ(doc->GetRootNode(&root), 0);
    Node r(root);
    IPXXmlNode* bad = nullptr;
    EXPECT_LT(r->AddChild(u"has space", &bad), 0);
    EXPECT_LT(r->AddChild(u"", &bad), 0);
    EXPECT_LT(r->AddChild(u"1x", &bad), 0);
    EXPECT_EQ(bad, nullptr);
}

TEST(XmlService, ChildrenOfOneNameAreWalkedInOrder) {
    TempMachine m;
    m.WriteFile("w.xml",
                "<Caravel><Types>text<F>1</F><G>x</G><F>2</F><!-- c --><F><F>inner</F>3</F>"
                "</Types></Caravel>");
    Doc doc = NewDoc();
    ASSERT_EQ(doc->Load(u"C:\\w.xml"), 0);
    Node types = Get(doc.get(), u"/Caravel/Types");
    IPXXmlNode* raw = nullptr;
    EXPECT_EQ(types->GetChild(u"Missing", &raw), PXXML_E_NOTFOUND);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(types->GetChild(nullptr, &raw), PXXML_E_INVALIDARG);
    ASSERT_EQ(types->GetChild(u"F", &raw), 0);
    std::u16string seen;
    for (Node f(raw); f;) {
        seen += Take(f->GetText()) + u",";
        IPXXmlNode* next = nullptr;
        const HRESULT hr = f->GetNextSibling(&next);
        EXPECT_EQ(hr == 0, next != nullptr);
        if (hr != 0) {
            EXPECT_EQ(hr, PXXML_E_NOTFOUND);
        }
        f.reset(next);
    }
    EXPECT_EQ(seen, u"1,2,3,");  // siblings only: the nested F is not one
    // An object of the document before its reload refuses.
    ASSERT_EQ(types->GetChild(u"F", &raw), 0);
    Node first(raw);
    ASSERT_EQ(doc->Load(u"C:\\w.xml"), 0);
    EXPECT_EQ(first->GetNextSibling(&raw), PXXML_E_STALE);
    EXPECT_EQ(types->GetChild(u"F", &raw), PXXML_E_STALE);
}

TEST(XmlService, RefusedDocumentsLeaveNothingBehind) {
    TempMachine m;
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"doctype",
         "<?xml version=\"1.0\"?><!DOCTYPE Caravel [<!ENTITY x "
         "\"boom\">]><Caravel><P>&x;</P></Caravel>"},
        {"plain-doctype", "<!DOCTYPE Caravel><Caravel><P>v</P></Caravel>"},
        {"unclosed", "<Caravel><P>v</P>"},
        {"mismatch", "<Caravel><P>v</Q></Caravel>"},
        {"two-roots", "<Caravel><P>v</P></Caravel><Caravel/>"},
        {"text-only", "just text"},
        {"empty", ""},
        {"bad-attr", "<Caravel a=1><P>v</P></Caravel>"},
        {"truncated-after-good-part", "<Caravel><P>v</P><Q>w"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(m.DriveC() / "bad.xml", c.bytes);
        Doc doc = NewDoc();
        EXPECT_LT(doc->Load(u"C:\\bad.xml"), 0);
        IPXXmlNode* n = nullptr;
        EXPECT_LT(doc->GetNode(u"/Caravel/P", &n), 0);
        EXPECT_LT(doc->GetNode(u"/Caravel", &n), 0);
        EXPECT_LT(doc->GetRootNode(&n), 0);
        EXPECT_LT(doc->Save(u"C:\\out.xml"), 0);  // nothing to save
    }
    Doc doc = NewDoc();
    EXPECT_LT(doc->Load(u"C:\\missing.xml"), 0);
    EXPECT_LT(doc->Load(u"Q:\\no-drive.xml"), 0);
    EXPECT_LT(doc->Load(nullptr), 0);
    EXPECT_FALSE(fs::exists(m.DriveC() / "out.xml"));
}

TEST(XmlService, FilesOverTheSizeLimitAreRefused) {
    TempMachine m;
    const fs::path big = m.DriveC() / "big.xml";
    {
        std::ofstream out(big, std::ios::binary);
        out << "<Caravel><P>";
        out.seekp(static_cast<std::streamoff>(PXXML_MAX_FILE_BYTES) - 6);
        out << "</P></Caravel>";  // a sparse file just over the limit
    }
    ASSERT_GT(fs::file_size(big), PXXML_MAX_FILE_BYTES);
    Doc doc = NewDoc();
    EXPECT_LT(doc->Load(u"C:\\big.xml"), 0);
}

// A document of `marks` '<' and '=' in all, in UTF-8 or UTF-16LE: a root
// element holding empty elements, the last of them with one attribute.
std::string MarkupDocument(ULONGLONG marks, bool utf16) {
    std::string text = "<r>";
    for (ULONGLONG i = 0; i + 4 < marks; ++i) text += "<a/>";
    text += "<b c=\"1\"/></r>";  // 3 marks with the root's closing tag
    if (!utf16) return text;
    std::string wide = "\xFF\xFE";
    for (char c : text) wide += {c, '\0'};
    return wide;
}

// Loads `path` in a fresh process (xml_load_peak): whether it loaded, and
// the MiB the load took at its peak.
std::pair<long, bool> PeakOfLoadInChild(const char* path) {
    const std::string command = std::string(XML_LOAD_PEAK) + " '" + path + "'";
    FILE* out = popen(command.c_str(), "r");
    if (!out) return {-1, false};
    int loaded = 0;
    long mib = -1;
    if (std::fscanf(out, "%d %ld", &loaded, &mib) != 2) mib = -1;
    pclose(out);
    return {mib, loaded != 0};
}

// A save never writes what a load would refuse: the document that crosses
// the markup limit fails to save and the file keeps its last good form.
TEST(XmlService, DocumentsBeyondTheLoadLimitAreNotSaved) {
    TempMachine m;
    const std::u16string path = u"C:\\big.xml";
    Doc doc = NewDoc();
    IPXXmlNode* raw = nullptr;
    ASSERT_EQ(doc->Create(path.c_str(), u"r", &raw), PXXML_OK);
    Node root(raw);
    // Each child costs two '<' once saved ("<a>x</a>"); the root and the
    // declaration a few more.
    const ULONGLONG fit = (PXXML_MAX_MARKUP - 16) / 2;
    for (ULONGLONG i = 0; i < fit; ++i) {
        IPXXmlNode* child = nullptr;
        ASSERT_EQ(root->AddChild(u"a", &child), PXXML_OK);
        Node owned(child);
        ASSERT_EQ(owned->SetText(u"x"), PXXML_OK);
    }
    ASSERT_EQ(doc->Save(nullptr), PXXML_OK);
    const std::string saved = Bytes(m.DriveC() / "big.xml");
    {
        Doc again = NewDoc();
        EXPECT_EQ(again->Load(path.c_str()), PXXML_OK);
    }

    for (int i = 0; i < 16; ++i) {
        IPXXmlNode* child = nullptr;
        ASSERT_EQ(root->AddChild(u"a", &child), PXXML_OK);
        Node(child)->SetText(u"x");
    }
    EXPECT_NE(doc->Save(nullptr), PXXML_OK);
    EXPECT_EQ(Bytes(m.DriveC() / "big.xml"), saved);
}

// A file within the byte limit can hold 16 million empty elements, which
// the parser would hold in over a gigabyte: what a load may hold is bounded
// by its count of '<' and '=', in every encoding, before it is parsed.
TEST(XmlService, LoadsAreBoundedByTheirMarkup) {
    TempMachine m;
    struct Case {
        const char* name;
        ULONGLONG marks;
        bool utf16;
        bool loads;
    } cases[] = {
        {"at.xml", PXXML_MAX_MARKUP, false, true},
        {"over.xml", PXXML_MAX_MARKUP + 1, false, false},
        {"at16.xml", PXXML_MAX_MARKUP, true, true},
        {"over16.xml", PXXML_MAX_MARKUP + 1, true, false},
    };
    for (const Case& c : cases) {
        m.WriteFile(c.name, MarkupDocument(c.marks, c.utf16));
        Doc doc = NewDoc();
        const std::u16string path = u"C:\\" + win::Utf8ToUtf16(c.name);
        EXPECT_EQ(doc->Load(path.c_str()) == PXXML_OK, c.loads) << c.name;
        IPXXmlNode* last = nullptr;
        EXPECT_EQ(doc->GetNode(u"/r/b", &last) == PXXML_OK, c.loads) << c.name;
        if (last) last->Release();
    }

    // 16.7 million empty elements in 64 MiB: refused, and the refusal
    // itself stays far below the 256 MiB any load may take (1.2 GiB before
    // the bound).
    {
        std::ofstream out(m.DriveC() / "flood.xml", std::ios::binary);
        out << "<r>";
        const std::string block(4 * 4096, '\0');
        std::string elements;
        for (int i = 0; i < 4096; ++i) elements += "<a/>";
        const ULONGLONG count = (PXXML_MAX_FILE_BYTES - 7) / 4;
        for (ULONGLONG i = 0; i < count / 4096; ++i) out << elements;
        for (ULONGLONG i = 0; i < count % 4096; ++i) out << "<a/>";
        out << "</r>";
    }
    ASSERT_LE(fs::file_size(m.DriveC() / "flood.xml"), PXXML_MAX_FILE_BYTES);
    const auto [floodPeak, floodLoaded] = PeakOfLoadInChild("C:\\flood.xml");
    EXPECT_FALSE(floodLoaded);
    EXPECT_GT(floodPeak, 0);
    EXPECT_LT(floodPeak, 256) << "MiB at the peak of the load";

    // The largest load allowed: 64 MiB of UTF-16 (converted to a larger
    // UTF-8 copy), with the most nodes allowed.
    {
        std::string text = MarkupDocument(PXXML_MAX_MARKUP, true);
        std::string filler;  // U+4E00, three bytes in UTF-8
        while (text.size() + filler.size() < PXXML_MAX_FILE_BYTES) filler.append("\x00\x4E", 2);
        text.insert(text.size() - 8, filler);  // text before "</r>"
        m.WriteFile("largest.xml", text);
    }
    const auto [largestPeak, largestLoaded] = PeakOfLoadInChild("C:\\largest.xml");
    EXPECT_TRUE(largestLoaded);
    EXPECT_LT(largestPeak, 256) << "MiB at the peak of the load";
    std::printf("peak of the refused flood %ld MiB, of the largest load %ld MiB\n", floodPeak, largestPeak);
}

TEST(XmlService, FailedSaveLeavesTheEarlierFileWhole) {
    TempMachine m;
    const std::string old = "<?xml version=\"1.0\"?>\n<Caravel><Old>1</Old></Caravel>\n";
    m.WriteFile("keep/p.xml", old);
    m.MakeDir("keep/dir.xml");
    ASSERT_TRUE(win::SetFileAttributesW(u"C:\\keep\\p.xml", 0x1));  // read-only
    Doc doc = NewDoc();
    IPXXmlNode* root = nullptr;
    ASSERT_EQ(doc->Create(u"C:\\keep\\p.xml", u"Caravel", &root), 0);
    Node(root).reset();
    EXPECT_LT(doc->Save(nullptr), 0);                    // a read-only file is not replaced
    EXPECT_LT(doc->Save(u"C:\\keep\\dir.xml"), 0);       // a folder is not replaced
    EXPECT_LT(doc->Save(u"C:\\nofolder\\p.xml"), 0);     // a missing folder
    EXPECT_LT(doc->Save(u"C:\\keep\\p.xml\\x.xml"), 0);  // a file on the way
    EXPECT_LT(doc->Save(u"Q:\\p.xml"), 0);               // no such drive
    EXPECT_EQ(Bytes(m.DriveC() / "keep/p.xml"), old);
    int entries = 0;
    for (const auto& e : fs::directory_iterator(m.DriveC() / "keep"))
        entries += e.path().filename() != "" ? 1 : 0;
    EXPECT_EQ(entries, 2) << "no temporary file is left behind";
    ASSERT_TRUE(win::SetFileAttributesW(u"C:\\keep\\p.xml", 0x80));
    EXPECT_EQ(doc->Save(nullptr), 0);
    EXPECT_NE(Bytes(m.DriveC() / "keep/p.xml"), old);
}

// A replaced file keeps its access. Leftovers of saves to the same file go
// by their lock, not by their process number: a file no writer holds goes
// whatever process made it (this one's parent still runs); one a writer
// holds stays, though its number names no process here (a save in another
// PID namespace); other names stay.
TEST(XmlService, ReplacingKeepsTheModeAndRemovesLeftoversOfEndedSaves) {
    TempMachine m;
    m.WriteFile("k/p.xml", "<Caravel/>");
    const fs::path p = m.DriveC() / "k/p.xml";
    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    const std::vector<std::string> dead = {"~p.xml." + std::to_string(ended) + ".7.tmp",
                                           "~p.xml." + std::to_string(getppid()) + ".7.tmp"};
    const std::string held = "~p.xml." + std::to_string(ended) + ".8.tmp";
    const std::vector<std::string> kept = {held, "~p.xml.x.7.tmp",
                                           "~q.xml." + std::to_string(ended) + ".1.tmp"};
    for (const auto& d : dead) m.WriteFile("k/" + d, "left");
    for (const auto& k : kept) m.WriteFile("k/" + k, "other");
    HeldElsewhere writer(m.DriveC() / "k" / held);
    ASSERT_TRUE(writer.Held());
    for (const mode_t mode : {0600, 0640, 0604}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(chmod(p.c_str(), mode), 0);
        Doc doc = NewDoc();
        IPXXmlNode* root = nullptr;
        ASSERT_EQ(doc->Create(u"C:\\k\\p.xml", u"Caravel", &root), 0);
        Node(root).reset();
        ASSERT_EQ(doc->Save(nullptr), 0);
        struct stat st {};
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode);
    }
    for (const auto& d : dead) EXPECT_FALSE(fs::exists(m.DriveC() / "k" / d)) << d;
    for (const auto& k : kept) EXPECT_TRUE(fs::exists(m.DriveC() / "k" / k)) << k;
    writer.Release();
    ASSERT_EQ(SaveRootOnly(u"C:\\k\\p.xml"), 0);
    EXPECT_FALSE(fs::exists(m.DriveC() / "k" / held)) << "let go, it is a leftover";
}

// A file written new is its owner's alone, whatever the umask; a symbolic
// link at the target is not replaced (nor written through, nor its mode
// taken): the save fails and the link and its file stay.
TEST(XmlService, NewFilesAreOwnerOnlyAndLinksAreNotReplaced) {
    TempMachine m;
    const mode_t mask = umask(0);
    ASSERT_EQ(SaveRootOnly(u"C:\\new.xml"), 0);
    umask(mask);
    struct stat st {};
    ASSERT_EQ(lstat((m.DriveC() / "new.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    m.WriteFile("real.xml", "<Caravel><Old/></Caravel>");
    ASSERT_EQ(chmod((m.DriveC() / "real.xml").c_str(), 0640), 0);
    fs::create_symlink("real.xml", m.DriveC() / "link.xml");
    EXPECT_LT(SaveRootOnly(u"C:\\link.xml"), 0);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(m.DriveC() / "link.xml")));
    EXPECT_EQ(Bytes(m.DriveC() / "real.xml"), "<Caravel><Old/></Caravel>");
    ASSERT_EQ(stat((m.DriveC() / "real.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    for (const auto& e : fs::directory_iterator(m.DriveC()))
        EXPECT_FALSE(e.path().filename().string().starts_with("~")) << e.path();
}

TEST(XmlService, ObjectsOutliveTheirDocumentButNotItsReload) {
    TempMachine m;
    m.WriteFile("a.xml", "<Caravel><P>v</P></Caravel>");
    Doc doc = NewDoc();
    ASSERT_EQ(doc->Load(u"C:\\a.xml"), 0);
    Node p = Get(doc.get(), u"/Caravel/P");
    IPXXmlAttribute* at = nullptr;
    ASSERT_EQ(p->AddAttribute(u"x", &at), 0);
    Attr a(at);
    ASSERT_EQ(doc->Load(u"C:\\a.xml"), 0);  // a fresh generation
    EXPECT_EQ(p->GetText(), nullptr);
    EXPECT_LT(p->SetText(u"w"), 0);
    EXPECT_EQ(a->GetValue(), nullptr);
    IPXXmlNode* c = nullptr;
    EXPECT_LT(p->AddChild(u"C", &c), 0);
    Node fresh = Get(doc.get(), u"/Caravel/P");
    doc.reset();  // released before its node
    EXPECT_EQ(Take(fresh->GetText()), u"v");
}

TEST(XmlService, MissingServiceHookAndUnknownTypes) {
    EXPECT_EQ(GetPXXmlInterface(1), nullptr);
    SetXmlServiceMissingForTesting(true);
    EXPECT_EQ(GetPXXmlInterface(XML_TYPE_LIBRARY), nullptr);
    SetXmlServiceMissingForTesting(false);
    Doc doc = NewDoc();
    EXPECT_TRUE(doc);
}

TEST(SysString, LengthPrefixedCopies) {
    BSTR s = win::SysAllocString(u"abc");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(win::SysStringLen(s), 3u);
    EXPECT_EQ(std::u16string(s), u"abc");
    win::SysFreeString(s);
    const char16_t withZero[] = {u'a', 0, u'b'};
    s = win::SysAllocStringLen(withZero, 3);
    EXPECT_EQ(win::SysStringLen(s), 3u);
    EXPECT_EQ(s[2], u'b');
    EXPECT_EQ(s[3], 0);
    win::SysFreeString(s);
    EXPECT_EQ(win::SysAllocString(nullptr), nullptr);
    EXPECT_EQ(win::SysStringLen(nullptr), 0u);
    win::SysFreeString(nullptr);
}

}  // namespace
