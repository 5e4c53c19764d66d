// An INI file (the trace log's settings are read from one found on any drive).
#include <cstddef>
#include <cstdint>

#include "fuzz_machine.h"
#include "win/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    halvard::fuzz::WriteHostFile("c/PX_LOG.INI", data, size);
    WCHAR out[300];
    for (const char16_t* key : {u"OutputName", u"OutputFileName", u"LogLevel", u""}) {
        win::GetPrivateProfileStringW(u"LOG", key, u"default", out, 300, u"C:\\PX_LOG.INI");
        win::GetPrivateProfileStringW(u"log", key, nullptr, out, 3, u"C:\\PX_LOG.INI");
        win::GetPrivateProfileIntW(u"LOG", key, 3, u"C:\\PX_LOG.INI");
    }
    return 0;
}
