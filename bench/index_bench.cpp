// The saved form of a large index (save and load against cp of a file of
// the same size) and the comparison of two indexes.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "PXFileArray.h"
#include "bench.h"
#include "win/win.h"

namespace fs = std::filesystem;

namespace {

std::u16string ToWindowsPath(const fs::path& host) {
    std::u16string out = u"C:";
    for (char16_t c : host.generic_u16string()) out.push_back(c == u'/' ? u'\\' : c);
    return out;
}

std::u16string Num(int v) {
    const std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
}

void AddDescribed(CPXFileArray& a, const std::u16string& path, DWORD attributes, ULONGLONG size) {
    _tagPXFA_FILEINFO info{};
    info.dwFileAttributes = attributes;
    info.qwFileSize = size;
    info.qwLastWriteTime = 0x01DA000000000000ULL + size;
    std::memcpy(info.cFileName, path.c_str(), 2 * (path.size() + 1));
    a.Add(nullptr, &info, 0, 0, nullptr);
}

// An index of about `entries` entries: folders of 100 folders of files.
void Build(CPXFileArray& a, long entries) {
    AddDescribed(a, u"V:", FILE_ATTRIBUTE_DIRECTORY, 0);
    long made = 1;
    for (int top = 0; made < entries; ++top) {
        const std::u16string t = u"V:\\top" + Num(top);
        AddDescribed(a, t, FILE_ATTRIBUTE_DIRECTORY, 0);
        ++made;
        for (int mid = 0; mid < 100 && made < entries; ++mid) {
            const std::u16string m = t + u"\\folder" + Num(mid);
            AddDescribed(a, m, FILE_ATTRIBUTE_DIRECTORY, 0);
            ++made;
            for (int f = 0; f < 100 && made < entries; ++f, ++made) {
                AddDescribed(a, m + u"\\file" + Num(f) + (f % 3 ? u".txt" : u".dat"),
                             FILE_ATTRIBUTE_ARCHIVE, static_cast<ULONGLONG>(made));
            }
        }
    }
}

}  // namespace

void RunIndexBench(const std::string& workDir) {
    const long big = 10 * bench::EntryCount();
    CPXFileArray index;
    Build(index, big);
    const fs::path file = fs::absolute(fs::path(workDir) / "index.bin");
    const std::u16string winFile = ToWindowsPath(file);

    const double save = bench::BestOf(3, [&] {
        HANDLE h = win::CreateFileW(winFile.c_str(), win::GENERIC_WRITE, 0, nullptr, win::CREATE_ALWAYS, 0, nullptr);
        index.SaveToFile(h);
        win::CloseHandle(h);
    });
    const double load = bench::BestOf(3, [&] {
        CPXFileArray loaded;
        HANDLE h = win::CreateFileW(winFile.c_str(), win::GENERIC_READ, 0, nullptr, win::OPEN_EXISTING, 0, nullptr);
        if (!loaded.LoadFromFile(h)) std::printf("load failed: %u\n", GetLastError());
        win::CloseHandle(h);
    });
    const double cp = bench::TimeCommand("cp '" + file.string() + "' '" + file.string() + ".copy'", 3);
    const double mb = static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0);
    const std::string name = std::to_string(index.GetItemCount(1)) + " entries";
    bench::Report("save " + name, save, "cp", cp, "at least half cp's speed");
    bench::Report("load " + name, load, "cp", cp, "at least half cp's speed");
    std::printf("  %.1f MiB: save %.0f MiB/s, load %.0f MiB/s, cp %.0f MiB/s\n", mb, mb / save, mb / load, mb / cp);
    fs::remove(file.string() + ".copy");

    CPXFileArray a, b;
    Build(a, bench::EntryCount());
    Build(b, bench::EntryCount());
    DWORD i = 0;
    const double compare = bench::BestOf(3, [&] {
        DWORD size = 0;
        const BYTE* raw = static_cast<const BYTE*>(a.GetRawData(&size));
        long same = 0;
        for (DWORD at = 0;;) {
            WORD step;
            std::memcpy(&step, raw + at, 2);
            if (!step) break;
            at += step;
            same += a.CompareEntries(at, b, at, PXFA_CMP_NAME | PXFA_CMP_SIZE_EQUAL | PXFA_CMP_TIME_EQUAL);
        }
        i = static_cast<DWORD>(same);
    });
    std::printf("%-34s ours %8.3f s   (%u pairs equal; no peer tool)\n",
                ("CompareEntries " + std::to_string(a.GetItemCount(1)) + " pairs").c_str(), compare, i);
    const double subtract = bench::BestOf(1, [&] { a.SubtractArray(b, PXFA_CMP_NAME | PXFA_CMP_PARENT); });
    std::printf("%-34s ours %8.3f s   (%u entries left; no peer tool)\n",
                ("SubtractArray " + std::to_string(b.GetItemCount(1)) + " entries").c_str(), subtract,
                a.GetItemCount(1));
}
