// A flat search with an extension pattern over an index of one million
// entries built from descriptions. No tool searches such an index, so the
// figure is printed against the goal alone.

#include <cstdio>
#include <cstring>
#include <string>

#include "PXFileArray.h"
#include "bench.h"

namespace {

constexpr long kEntries = 1000000;
constexpr double kGoal = 20e6;  // entries per second

std::u16string Num(long v) {
    const std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
}

void AddDescribed(CPXFileArray& a, const std::u16string& path, DWORD attributes) {
    _tagPXFA_FILEINFO info{};
    info.dwFileAttributes = attributes;
    std::memcpy(info.cFileName, path.c_str(), 2 * (path.size() + 1));
    a.Add(nullptr, &info, 0, 0, nullptr);
}

// Folders of 100 folders of 100 files; one file in ten is a ".txt".
void Build(CPXFileArray& a, long entries) {
    static const char16_t* const kExtensions[] = {u".txt", u".doc", u".jpg", u".dll", u".exe",
                                                  u".dat", u".log", u".ini", u".xml", u".png"};
    AddDescribed(a, u"V:", FILE_ATTRIBUTE_DIRECTORY);
    long made = 1;
    for (long top = 0; made < entries; ++top) {
        const std::u16string t = u"V:\\top" + Num(top);
        AddDescribed(a, t, FILE_ATTRIBUTE_DIRECTORY);
        ++made;
        for (long mid = 0; mid < 100 && made < entries; ++mid) {
            const std::u16string m = t + u"\\folder" + Num(mid);
            AddDescribed(a, m, FILE_ATTRIBUTE_DIRECTORY);
            ++made;
            for (long f = 0; f < 100 && made < entries; ++f, ++made)
                AddDescribed(a, m + u"\\file" + Num(f) + kExtensions[f % 10],
                             FILE_ATTRIBUTE_ARCHIVE);
        }
    }
}

}  // namespace

void RunSearchBench(const std::string&) {
    CPXFileArray index;
    Build(index, kEntries);
    const DWORD entries = index.GetItemCount(1);

    PX_FINDFILTER filter{};
    filter.lpszExtensionPattern = u"txt";
    long found = 0;
    const double seconds = bench::BestOf(5, [&] {
        found = 0;
        DWORD at = 0;
        HANDLE find = index.FindFirstFileW(at, &filter);
        if (!find) return;
        do ++found;
        while (index.FindNextFileW(find, at));
        index.FindClose(find);
    });
    const double rate = entries / seconds;
    std::printf("%-34s ours %8.3f s   %6.1fM entries/s (%ld found)   goal %.0fM entries/s: %s\n",
                ("flat search *.txt, " + std::to_string(entries) + " entries").c_str(), seconds,
                rate / 1e6, found, kGoal / 1e6, rate >= kGoal ? "met" : "NOT met");
    std::fflush(stdout);
}
