// Indexes the folder given as a Windows path and prints how many items it
// holds; exit status 0 when the walk succeeded.
#include <cstdio>
#include <string>

#include <PXFileArray.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::u16string dir;
    for (const char* c = argv[1]; *c; ++c) dir.push_back(static_cast<char16_t>(*c));
    CPXFileArray index;
    if (!index.AddDirectory(dir.c_str(), 0, 0, nullptr, 0)) {
        std::printf("AddDirectory failed (error %u)\n", GetLastError());
        return 1;
    }
    std::printf("%u items\n", index.GetItemCount(1));
    return 0;
}
