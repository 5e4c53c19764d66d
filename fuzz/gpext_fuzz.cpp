// The categories file (GpExt.xml), read by the category setters: each
// category chosen and dropped again, its switch read back.
#include <cstddef>
#include <cstdint>

#include "Halvard.h"
#include "fuzz_front_end.h"
#include "fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    halvard::fuzz::FrontEnd();
    halvard::fuzz::WriteHostFile("c/Lumidor/Components/Quenta/GpExt.xml", data, size);
    SetBasePath(u"C:\\Users\\alice");
    const auto setters = {SetImage, SetMusic, SetVideo, SetOfficeDocuments, SetEmail, SetFinancial};
    for (auto set : setters) set(1);
    for (auto get : {GetImage, GetMusic, GetVideo, GetOfficeDocuments, GetEmail, GetFinancial}) get();
    SetImage(0);
    SetMusic(0);
    ResetType();
    return 0;
}
