// Writes seeds of the targets that go through the exported functions (run
// by hand): files the library itself writes on the fuzz machine, each put
// in its target's corpus below the folder given.
//
//   halvard_make_api_seeds <fuzz/corpus>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Halvard.h"
#include "fuzz_front_end.h"
#include "fuzz_machine.h"
#include "mfc/cstring.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const fs::path corpus = argv[1];
    using halvard::fuzz::OnC;
    halvard::fuzz::FrontEnd();

    // A profile of every kind of choice.
    SetBasePath(u"C:\\Users\\alice");
    SetArchiveName(u"Nightly");
    SetDestinationFolder(u"C:\\Work\\");
    SetPassword(u"secret");
    SetImage(1);
    SetMusic(1);
    AddElement(u"C:\\Users\\alice\\Documents");
    AddElement(u"C:\\Users\\alice\\Documents\\notes.txt");
    SaveProfile();
    for (const auto& e : fs::directory_iterator(OnC("Users/alice/AppData/Local/Brevant/Profiles")))
        fs::copy_file(e.path(), corpus / "profile" / "saved-profile", fs::copy_options::overwrite_existing);
    SetCurrentProfil(u"C:\\Users\\alice\\AppData\\Local\\Brevant\\Profiles\\Profil001.xml");
    SetBackupDate(u"17/12/2026 12:00");
    fs::copy_file(OnC("Users/alice/AppData/Local/Brevant/Profiles/Profil001.xml"), corpus / "profile" / "dated-profile",
                  fs::copy_options::overwrite_existing);

    // Every category, burning on and a destination named by disk identity:
    // what a profile saved on another machine holds and a save here never
    // writes (no disk identity on the fuzz machine, no DoBurn ever saved).
    SetDestinationFolder(u"C:\\Work\\");
    for (auto set : {SetImage, SetMusic, SetVideo, SetOfficeDocuments, SetEmail, SetFinancial}) set(1);
    SaveProfile();
    {
        std::ifstream in(OnC("Users/alice/AppData/Local/Brevant/Profiles/Profil001.xml"), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string folder = "<DestinationFolder>C:\\Work\\</DestinationFolder>";
        const auto at = text.find(folder);
        if (at == std::string::npos) {
            std::fprintf(stderr, "no destination in the saved profile\n");
            return 1;
        }
        text.replace(at, folder.size(),
                     "<DestinationFolder>|DISK0|1|DATA|:\\Work\\</DestinationFolder><DoBurn>1</DoBurn>");
        const std::string filter = "<Filter><FilterName>MesDocs</FilterName><Param1>Extension</Param1>"
                                   "<Value>doc</Value></Filter>";
        const auto types = text.find("<Types>");
        if (types == std::string::npos) {
            std::fprintf(stderr, "no filters in the saved profile\n");
            return 1;
        }
        text.insert(types + 7, filter);
        std::ofstream(corpus / "profile" / "every-choice", std::ios::binary) << text;
    }

    // A list of two backups.
    AddOneBackupIntoXMLKRBackups(u"first", 2026, 12, 1, 9, 0, 0);
    AddOneBackupIntoXMLKRBackups(u"second", 2026, 12, 2, 9, 0, 0);
    fs::copy_file(OnC("Lumidor/Components/Quenta/KRBackups.xml"), corpus / "backups_list" / "two-backups",
                  fs::copy_options::overwrite_existing);

    // The burn list of three volumes in C:\Work.
    fs::create_directories(OnC("Work"));
    for (const char* v : {"Work/Arch.1.exe", "Work/Arch.2.lmx", "Work/Arch.3.lmx"}) std::fopen(OnC(v).c_str(), "w");
    CreateXMLForBurn(u"Arch", CString(u"C:\\Work"), CString(u"C:\\Lumidor\\KRBackupForBurning.xml"));
    fs::copy_file(OnC("Lumidor/KRBackupForBurning.xml"), corpus / "burn_list" / "three-volumes",
                  fs::copy_options::overwrite_existing);
    std::printf("seeds written below %s\n", corpus.c_str());
    return 0;
}
