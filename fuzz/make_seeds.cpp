// Writes the seed inputs of the saved-index and raw-chunk targets into
// corpus/: indexes of a few shapes, saved and raw.
//   make_seeds <corpus folder>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PXFileArray.h"

namespace fs = std::filesystem;

namespace {

// Adds each ancestor prefix of path as a folder entry, then the entry itself. For "C:\Users\bob\"
// the cuts fall at 2, 8 and 12, giving "C:", "C:\Users" and "C:\Users\bob". The memcpy copies
// 2*cut bytes; the zeroed struct terminates the name.
void Describe(CPXFileArray& a, std::u16string path, bool folder, BYTE udLen, DWORD flags = 0) {
    for (std::size_t cut = path.find(u'\\'); cut != std::u16string::npos; cut = path.find(u'\\', cut + 1)) {
        _tagPXFA_FILEINFO f{};
        f.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
        std::memcpy(f.cFileName, path.c_str(), 2 * cut);
        a.Add(nullptr, &f, 0, 0, nullptr);
    }
    _tagPXFA_FILEINFO info{};
    info.dwFileAttributes = folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    // Size and time come from the path length. For the report.docx path (36 units) these are 36000
    // bytes and 0x01D9000000000000 + 36.
    info.qwFileSize = path.size() * 1000;
    info.qwLastWriteTime = 0x01D9000000000000ULL + path.size();
    // This copies the terminating zero too: 2*(length+1) bytes.
    std::memcpy(info.cFileName, path.c_str(), 2 * (path.size() + 1));
    a.Add(nullptr, &info, flags, udLen, nullptr);
}

void Write(const fs::path& file, const std::vector<BYTE>& bytes) {
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// The saved_index seed is the magic, the used count (size - 2), the raw block, and two zero bytes.
// The raw_chunks seed is the block behind a 2-byte header.
void Emit(const fs::path& corpus, const std::string& name, CPXFileArray& a) {
    DWORD size = 0;
    const BYTE* raw = static_cast<const BYTE*>(a.GetRawData(&size));
    std::vector<BYTE> saved(8);
    const DWORD magic = PXFA_SAVE_MAGIC, used = size - 2;
    std::memcpy(saved.data(), &magic, 4);
    std::memcpy(saved.data() + 4, &used, 4);
    saved.insert(saved.end(), raw, raw + size);
    saved.push_back(0);
    saved.push_back(0);
    Write(corpus / "saved_index" / name, saved);
    // The raw_chunks target reads this header little-endian as data[0] | data[1] << 8, so the
    // block goes over in 37-byte chunks.
    std::vector<BYTE> chunks = {37, 0};
    chunks.insert(chunks.end(), raw, raw + size);
    Write(corpus / "raw_chunks" / name, chunks);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const fs::path corpus = argv[1];
    fs::create_directories(corpus / "saved_index");
    fs::create_directories(corpus / "raw_chunks");

    CPXFileArray empty;
    Emit(corpus, "empty", empty);

    CPXFileArray tree;
    Describe(tree, u"C:\\Users\\alice\\Documents\\report.docx", false, 0);
    Describe(tree, u"C:\\Users\\bob\\", true, 0);
    Describe(tree, u"C:\\Windows\\System32\\kernel32.dll", false, 8);
    // The same file is added again, with PXFA_ADD_CLONE and 3 as the user-data length instead of
    // 8.
    Describe(tree, u"C:\\Windows\\System32\\kernel32.dll", false, 3, PXFA_ADD_CLONE);
    Describe(tree, u"C:\\System Volume Information\\tracking.log", false, 1);
    Emit(corpus, "tree", tree);

    // Copying tree keeps the tree block as written. This seed is the block after a DeleteItem.
    CPXFileArray deleted(tree);
    deleted.DeleteItem(86, 3);
    Emit(corpus, "deleted", deleted);
    return 0;
}
