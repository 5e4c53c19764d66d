// Loads one XML file through the XML service, in a process of its own, and
// prints whether it loaded and the memory the load took: the peak resident
// size after it (VmHWM) less the resident size before it, in MiB.
//
//   xml_load_peak <Windows path>      (on the machine of HALVARD_MACHINE)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "xml/PXXml.h"

namespace {

long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::string(field).size(), nullptr, 10);
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::u16string path;
    for (const char* c = argv[1]; *c; ++c) path.push_back(static_cast<char16_t>(*c));
    IPXXml* doc = GetPXXmlInterface(XML_TYPE_LIBRARY);
    if (!doc) return 3;
    const long before = StatusKiB("VmRSS:");
    const bool loaded = doc->Load(path.c_str()) == PXXML_OK;
    const long peak = StatusKiB("VmHWM:");
    doc->Release();
    std::printf("%d %ld\n", loaded ? 1 : 0, (peak - before) / 1024);
    return 0;
}
