// Any bytes as an XML file: a load either fails and leaves nothing to find,
// or gives a document whose nodes, texts and attributes can all be read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_machine.h"
#include "win/oleaut.h"
#include "xml/PXXml.h"

namespace {

void ReadNode(IPXXmlNode* node) {
    win::SysFreeString(node->GetText());
    IPXXmlAttribute* attribute = nullptr;
    for (const char16_t* name : {u"name", u"a", u"version"}) {
        if (node->GetAttribute(name, &attribute) >= 0) {
            win::SysFreeString(attribute->GetValue());
            attribute->Release();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    halvard::fuzz::WriteHostFile("c/input.xml", data, size);
    IPXXml* doc = GetPXXmlInterface(XML_TYPE_LIBRARY);
    if (!doc) std::abort();
    const bool loaded = doc->Load(u"C:\\input.xml") >= 0;
    IPXXmlNode* node = nullptr;
    if (doc->GetRootNode(&node) >= 0) {
        if (!loaded) std::abort();  // a failed load leaves the document empty
        ReadNode(node);
        IPXXmlNode* child = nullptr;
        if (node->AddChild(u"Added", &child) >= 0) {
            child->SetText(u"<![CDATA[x]]>y]]>");
            child->Release();
        }
        node->Release();
    }
    for (const char16_t* xpath :
         {u"/Caravel/ProfileName", u"/Caravel/Archive_Informations/Password",
          u"/Caravel/Types/Filter[1]/FilterName", u"/Caravel/Types/Filter[2]",
          u"/gpext/groupe[1]/extension[1]", u"/*[1]/*[1]"}) {
        if (doc->GetNode(xpath, &node) >= 0) {
            if (!loaded) std::abort();
            ReadNode(node);
            node->Release();
        }
    }
    doc->Release();
    return 0;
}
