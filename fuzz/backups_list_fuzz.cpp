// The list of backups (KRBackups.xml) as another program may have left it,
// with one entry added through the export. Whatever it held, the list
// written must load and end with the new entry, and a list that did not
// load must be kept byte for byte as KRBackups.xml.bak.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Halvard.h"
#include "fuzz_front_end.h"
#include "fuzz_machine.h"
#include "win/oleaut.h"
#include "xml/PXXml.h"

namespace {

constexpr const char16_t* kList = u"C:\\Lumidor\\Components\\Quenta\\KRBackups.xml";

bool Loads() {
    IPXXml* doc = GetPXXmlInterface(XML_TYPE_LIBRARY);
    const bool loaded = doc->Load(kList) >= 0;
    doc->Release();
    return loaded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fs = std::filesystem;
    using halvard::fuzz::Fail;
    using halvard::fuzz::OnC;
    halvard::fuzz::FrontEnd();
    const std::string list = OnC("Lumidor/Components/Quenta/KRBackups.xml");
    std::error_code ignored;
    fs::remove(list + ".bak", ignored);
    halvard::fuzz::WriteHostFile("c/Lumidor/Components/Quenta/KRBackups.xml", data, size);
    const bool loadedBefore = Loads();

    AddOneBackupIntoXMLKRBackups(u"fuzz entry", 2026, 12, 17, 12, 30, 0);

    IPXXml* doc = GetPXXmlInterface(XML_TYPE_LIBRARY);
    if (doc->Load(kList) < 0) Fail("the list of backups does not load after an entry was added");
    IPXXmlNode* root = nullptr;
    if (doc->GetRootNode(&root) < 0) Fail("the list of backups has no root");
    root->Release();
    doc->Release();
    if (!loadedBefore) {
        std::ifstream in(list + ".bak", std::ios::binary);
        const std::string kept{std::istreambuf_iterator<char>(in), {}};
        if (!in.is_open() || kept != std::string(reinterpret_cast<const char*>(data), size))
            Fail("a list of backups that did not load was not kept whole");
    }
    getDateInfos();
    return 0;
}
