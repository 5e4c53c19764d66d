// Texts that must come back exactly as they were set: SetLiteralText with
// any UTF-16 text, carriage returns through SetText too, and the escaped
// form as a hand-written file may hold it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "temp_machine.h"
#include "win/oleaut.h"
#include "win/text.h"
#include "xml/PXXml.h"

namespace {

namespace fs = std::filesystem;
using halvard::testing::TempMachine;

template <class T>
struct Releaser {
    void operator()(T* p) const { p->Release(); }
};
template <class T>
using Held = std::unique_ptr<T, Releaser<T>>;

std::u16string TextOf(IPXXmlNode* node) {
    const BSTR text = node->GetText();
    std::u16string out = text ? std::u16string(text, win::SysStringLen(text)) : u"<null>";
    win::SysFreeString(text);
    return out;
}

Held<IPXXmlNode> Find(IPXXml* doc, const char16_t* xpath) {
    IPXXmlNode* node = nullptr;
    EXPECT_GE(doc->GetNode(xpath, &node), 0);
    return Held<IPXXmlNode>(node);
}

// A document at `path` whose root "R" holds one element "V".
Held<IPXXml> OneElement(const char16_t* path, Held<IPXXmlNode>& v) {
    Held<IPXXml> doc(GetPXXmlInterface(XML_TYPE_LIBRARY));
    IPXXmlNode* root = nullptr;
    EXPECT_EQ(doc->Create(path, u"R", &root), 0);
    Held<IPXXmlNode> r(root);
    IPXXmlNode* child = nullptr;
    EXPECT_EQ(r->AddChild(u"V", &child), 0);
    v.reset(child);
    return doc;
}

// The text of R/V and its "escaped" attribute as Python's XML parser reads
// them, as UTF-16 ("text|attribute").
std::u16string PythonView(const fs::path& file) {
    const fs::path out = file.string() + ".py.txt";
    const std::string cmd =
        "python3 -c \"import sys,xml.etree.ElementTree as E; v=E.parse(sys.argv[1]).find('V'); "
        "open(sys.argv[2],'wb').write(((v.text or '')+'|'+(v.get('escaped') or ''))"
        ".encode('utf-16-le','surrogatepass'))\" '" +
        file.string() + "' '" + out.string() + "'";
    if (std::system(cmd.c_str()) != 0) return u"<python failed>";
    std::ifstream in(out, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::u16string text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                      static_cast<unsigned char>(bytes[i + 1]) << 8);
    return text;
}

TEST(XmlLiteralText, AnyTextComesBackUnchangedAndStrictReadersTakeTheFile) {
    TempMachine m;
    struct Case {
        std::u16string set;
        std::u16string stored;  // as an independent reader sees it: "text|escaped"
    };
    const Case cases[] = {
        {u"plain <&> text", u"plain <&> text|"},
        {u"<![CDATA[x]]>", u"<![CDATA[x]]>|"},
        {u"a\rb\r\nc\r", u"a\rb\r\nc\r|"},
        {u"x]]>y\r]]\r>", u"x]]>y\r]]\r>|"},
        {u"100%", u"100%|"},
        {u"bell\u0007", u"bell%0007|1"},
        {u"\uFFFE\uFFFF%", u"%FFFE%FFFF%0025|1"},
        {u"caf\xDCE9\xDC80 %DC80", u"caf%DCE9%DC80 %0025DC80|1"},
        {u"\xD800\U0001F600\xDFFF", u"%D800\U0001F600%DFFF|1"},
        {u"", u"|"},
    };
    int i = 0;
    for (const Case& c : cases) {
        for (const BOOL cdata : {FALSE, TRUE}) {
            SCOPED_TRACE(testing::Message() << i << (cdata ? " cdata" : " text"));
            const std::string name = "t" + std::to_string(i++) + ".xml";
            const std::u16string path = u"C:\\" + win::Utf8ToUtf16(name);
            {
                Held<IPXXmlNode> v;
                Held<IPXXml> doc = OneElement(path.c_str(), v);
                ASSERT_EQ(v->SetLiteralText(c.set.c_str(), cdata), 0);
                EXPECT_EQ(TextOf(v.get()), c.set.empty() && !cdata ? u"<null>" : c.set);
                ASSERT_EQ(doc->Save(nullptr), 0);
            }
            Held<IPXXml> doc(GetPXXmlInterface(XML_TYPE_LIBRARY));
            ASSERT_EQ(doc->Load(path.c_str()), 0);
            EXPECT_EQ(TextOf(Find(doc.get(), u"/R/V").get()),
                      c.set.empty() && !cdata ? u"<null>" : c.set);
            const fs::path host = m.DriveC() / name;
            EXPECT_EQ(PythonView(host), c.stored);
            EXPECT_EQ(std::system(("xmllint --noout '" + host.string() + "'").c_str()), 0);
        }
    }
}

TEST(XmlLiteralText, CarriageReturnsSurviveEverySave) {
    TempMachine m;
    // A file holding one as a reference, as an earlier save wrote it, and
    // one in a CDATA section, which the parser turns into a line feed.
    m.WriteFile("cr.xml", "<R><V>a&#13;b</V><W><![CDATA[c\r\nd]]></W><X>e&#13;</X></R>");
    Held<IPXXml> doc(GetPXXmlInterface(XML_TYPE_LIBRARY));
    ASSERT_EQ(doc->Load(u"C:\\cr.xml"), 0);
    EXPECT_EQ(TextOf(Find(doc.get(), u"/R/V").get()), u"a\rb");
    EXPECT_EQ(TextOf(Find(doc.get(), u"/R/W").get()), u"c\nd");
    // SetText keeps its CDATA convention and keeps carriage returns too.
    ASSERT_EQ(Find(doc.get(), u"/R/X")->SetText(u"<![CDATA[f\r\ng]]>]]>"), 0);
    ASSERT_EQ(doc->Save(nullptr), 0);  // V is saved again as it was loaded

    Held<IPXXml> back(GetPXXmlInterface(XML_TYPE_LIBRARY));
    ASSERT_EQ(back->Load(u"C:\\cr.xml"), 0);
    EXPECT_EQ(TextOf(Find(back.get(), u"/R/V").get()), u"a\rb");
    EXPECT_EQ(TextOf(Find(back.get(), u"/R/W").get()), u"c\nd");
    EXPECT_EQ(TextOf(Find(back.get(), u"/R/X").get()), u"f\r\ng]]>");
    EXPECT_EQ(PythonView(m.DriveC() / "cr.xml"), u"a\rb|");
}

TEST(XmlLiteralText, TheEscapedFormAsAFileMayHoldIt) {
    TempMachine m;
    m.WriteFile("e.xml",
                "<R><V escaped=\"1\">%dc80%zz%12%%0041%</V><W>%0041</W>"
                "<X escaped=\"0\">%0041</X><Y escaped=\"1\"><![CDATA[%0007]]>%0041</Y>"
                "<Z escaped=\"1\">*%0000.jpg</Z></R>");
    Held<IPXXml> doc(GetPXXmlInterface(XML_TYPE_LIBRARY));
    ASSERT_EQ(doc->Load(u"C:\\e.xml"), 0);
    // Lower-case digits are read; a '%' without four digits stays.
    EXPECT_EQ(TextOf(Find(doc.get(), u"/R/V").get()), u"\xDC80%zz%12%A%");
    EXPECT_EQ(TextOf(Find(doc.get(), u"/R/W").get()), u"%0041") << "only a marked element";
    EXPECT_EQ(TextOf(Find(doc.get(), u"/R/X").get()), u"%0041");
    EXPECT_EQ(TextOf(Find(doc.get(), u"/R/Y").get()), u"\u0007A");
    EXPECT_EQ(TextOf(Find(doc.get(), u"/R/Z").get()), u"*%0000.jpg") << "never a U+0000";

    // A text set again drops the mark when it needs none, by either setter.
    Held<IPXXmlNode> v = Find(doc.get(), u"/R/V");
    ASSERT_EQ(v->SetLiteralText(u"%0041", FALSE), 0);
    EXPECT_EQ(TextOf(v.get()), u"%0041");
    Held<IPXXmlNode> y = Find(doc.get(), u"/R/Y");
    ASSERT_EQ(y->SetText(u"%0041"), 0);
    EXPECT_EQ(TextOf(y.get()), u"%0041");
    IPXXmlAttribute* mark = nullptr;
    EXPECT_LT(y->GetAttribute(u"escaped", &mark), 0);
    EXPECT_EQ(mark, nullptr);
}

}  // namespace
