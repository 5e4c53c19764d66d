// A profile file written by another program, through the exports a front
// end calls on it: made current and loaded, listed with the other profiles,
// browsed, its date and choices read back; then the record is reset.
#include <cstddef>
#include <cstdint>

#include "Halvard.h"
#include "fuzz_front_end.h"
#include "fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    halvard::fuzz::FrontEnd();
    halvard::fuzz::WriteHostFile("c/Users/alice/AppData/Local/Brevant/Profiles/Profil001.xml", data, size);
    SetCurrentProfil(u"C:\\Users\\alice\\AppData\\Local\\Brevant\\Profiles\\Profil001.xml");
    LoadProfile();
    GetProfilInfos();
    GetBrowseElementStoredInProfil();
    GetBackupDate();
    for (auto get : {GetArchiveName, GetDestinationFolder, GetPassword, GetMyDocuments, GetImage, GetMusic,
                     GetVideo, GetOfficeDocuments, GetEmail, GetFinancial})
        get();
    ResetProfile();
    SetCurrentProfil(nullptr);
    return 0;
}
