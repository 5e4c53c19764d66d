// Support of the FAT reader's tests: images made by mkfs.fat and mtools
// (built once per build folder and shared by the tests), the listing of the
// same image by fls (sleuthkit) as the independent peer, a machine whose
// drive F: is an image, and a small builder of hand-made hostile images.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "PXFileArray.h"
#include "inspector.h"
#include "temp_machine.h"

namespace halvard::testing {

namespace fs = std::filesystem;

inline std::string Run(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) throw std::runtime_error("popen: " + command);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
    return out;
}

inline std::string ScriptPath() {
    const char* fixtures = std::getenv("HALVARD_FIXTURES");
    // The test folders' fixtures variable names tests/<folder>/fixtures.
    fs::path base = fixtures ? fs::path(fixtures).parent_path().parent_path() / "fixtures"
                             : fs::path(__FILE__).parent_path().parent_path() / "fixtures";
    return (base / "make_fat_image.sh").string();
}

struct FatFixture {
    fs::path image;
    fs::path root;
};

// The test volume of `bits` (12, 16, 32), or `count` files in folders,
// built once into the build folder (under a lock: tests run in parallel)
// and rebuilt when the script changes.
inline FatFixture SharedFatImage(int bits, long count = 0) {
    const fs::path dir = fs::read_symlink("/proc/self/exe").parent_path() / "fat_fixtures";
    fs::create_directories(dir);
    const std::string tag = std::to_string(bits) + (count ? "-" + std::to_string(count) : "");
    FatFixture f{dir / (tag + ".img"), dir / (tag + "-root")};
    const fs::path done = dir / (tag + ".done");
    const int lock = ::open((dir / ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    ::flock(lock, LOCK_EX);
    const std::string script = ScriptPath();
    if (!fs::exists(done) || fs::last_write_time(done) < fs::last_write_time(script)) {
        const std::string cmd = "sh '" + script + "' " + std::to_string(bits) + " '" +
                                f.image.string() + "' '" + f.root.string() + "' " +
                                (count ? std::to_string(count) : "") + " 2>&1";
        const std::string out = Run(cmd + "; echo rc=$?");
        if (out.find("rc=0") == std::string::npos) {
            ::close(lock);
            throw std::runtime_error("fixture failed: " + out);
        }
        std::ofstream(done) << "ok";
    }
    ::close(lock);
    return f;
}

// One item of a listing: path in Windows form below the drive ("F:\a\b").
struct Listed {
    bool directory = false;
    unsigned long long size = 0;
    long long atime = 0, mtime = 0, crtime = 0;  // host seconds, 0: none
};

// `fls -r -p -m F:` of an image, without deleted items, the volume label and
// the reader's own virtual files ($MBR, $FAT1...).
inline std::map<std::u16string, Listed> FlsListing(const fs::path& image) {
    std::map<std::u16string, Listed> out;
    const std::string text = Run("TZ=UTC fls -r -p -m F: '" + image.string() + "'");
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        std::vector<std::string> f;
        std::size_t p = 0;
        for (std::size_t q; (q = line.find('|', p)) != std::string::npos; p = q + 1)
            f.push_back(line.substr(p, q - p));
        f.push_back(line.substr(p));
        if (f.size() < 11) continue;
        std::string name = f[1];
        if (name.find("(deleted") != std::string::npos ||
            name.find("(Volume Label Entry)") != std::string::npos ||
            name.rfind("F:/$", 0) == 0) {
            continue;
        }
        Listed l;
        l.directory = f[3].rfind("d/", 0) == 0;
        l.size = std::stoull(f[6]);
        l.atime = std::stoll(f[7]);
        l.mtime = std::stoll(f[8]);
        l.crtime = std::stoll(f[10]);
        for (char& c : name)
            if (c == '/') c = '\\';
        out[fs::path(name).u16string()] = l;
    }
    return out;
}

// Host seconds of an entry's time; 0 for 0.
inline long long HostSeconds(ULONGLONG fileTime) {
    return fileTime ? static_cast<long long>((fileTime - 116444736000000000ULL) / 10000000ULL) : 0;
}

struct Indexed {
    DWORD offset = 0;
    DWORD attributes = 0;
    ULONGLONG size = 0, created = 0, accessed = 0, written = 0, written2 = 0;
};

// Every entry of an index by full path.
inline std::map<std::u16string, Indexed> IndexListing(CPXFileArray& a) {
    std::map<std::u16string, Indexed> out;
    for (DWORD e : Entries(a)) {
        Indexed i;
        i.offset = e;
        i.attributes = PXFA_GET(a, e, DWORD, dwAttributes);
        i.size = PXFA_GET(a, e, ULONGLONG, qwSize);
        i.created = PXFA_GET(a, e, ULONGLONG, qwCreationTime);
        i.accessed = PXFA_GET(a, e, ULONGLONG, qwLastAccessTime);
        i.written = PXFA_GET(a, e, ULONGLONG, qwChangeTime);
        i.written2 = PXFA_GET(a, e, ULONGLONG, qwLastWriteTime);
        out[a.GetPathName(e)] = i;
    }
    return out;
}

inline std::string Narrow(const std::u16string& s) { return fs::path(s).string(); }

// A machine whose drive F: is `image` with the host tree `root`, TZ=UTC.
inline std::unique_ptr<TempMachine> FatMachine(const fs::path& image, const fs::path& root,
                                               const std::string& machineKeys = "") {
    setenv("TZ", "UTC", 1);
    tzset();
    return std::make_unique<TempMachine>("[drive F]\ntype = fixed\nroot = " +
                                             fs::absolute(root).string() + "\ndevice = " +
                                             fs::absolute(image).string() + "\n",
                                         machineKeys);
}

// ------------------------------------------------------------ hostile images

// Builds small FAT volumes slot by slot: 512-byte sectors, one sector per
// cluster, one FAT, 16 root slots (FAT12/16) or a root cluster 2 (FAT32).
class FatBuilder {
public:
    using Slot = std::array<BYTE, 32>;

    FatBuilder(int bits, DWORD clusters) : bits_(bits) {
        const DWORD fatBytes = bits == 12 ? (clusters + 2) * 3 / 2 + 1
                               : bits == 16 ? (clusters + 2) * 2
                                            : (clusters + 2) * 4;
        fatSectors_ = (fatBytes + 511) / 512;
        rootSectors_ = bits == 32 ? 0 : 1;
        dataStart_ = 1 + fatSectors_ + rootSectors_;
        total_ = dataStart_ + clusters;
        bytes_.assign(std::size_t{total_} * 512, 0);
        BYTE* b = bytes_.data();
        b[0] = 0xEB; b[1] = 0x3C; b[2] = 0x90;
        std::memcpy(b + 3, "HALVARD ", 8);
        Put16(11, 512);
        b[13] = 1;
        Put16(14, 1);
        b[16] = 1;
        Put16(17, bits == 32 ? 0 : 16);
        if (total_ < 0x10000 && bits != 32) Put16(19, static_cast<WORD>(total_)); else Put32(32, total_);
        b[21] = 0xF8;
        if (bits == 32) {
            Put32(36, fatSectors_);
            Put32(44, 2);
            std::memcpy(b + 82, "FAT32   ", 8);
        } else {
            Put16(22, static_cast<WORD>(fatSectors_));
            std::memcpy(b + 54, bits == 12 ? "FAT12   " : "FAT16   ", 8);
        }
        b[510] = 0x55; b[511] = 0xAA;
        SetFat(0, 0x0FFFFFF8 & Mask());
        SetFat(1, Mask());
        if (bits == 32) SetFat(2, Mask());  // the root: one cluster
    }

    DWORD Mask() const { return bits_ == 12 ? 0xFFF : bits_ == 16 ? 0xFFFF : 0x0FFFFFFF; }
    DWORD Eoc() const { return Mask() & 0x0FFFFFF8; }
    BYTE* Boot() { return bytes_.data(); }
    void Put16(std::size_t at, WORD v) { std::memcpy(&bytes_[at], &v, 2); }
    void Put32(std::size_t at, DWORD v) { std::memcpy(&bytes_[at], &v, 4); }

    void SetFat(DWORD n, DWORD value) {
        const std::size_t base = 512;
        if (bits_ == 32) return Put32(base + n * 4, value);
        if (bits_ == 16) return Put16(base + n * 2, static_cast<WORD>(value));
        const std::size_t o = base + n + n / 2;
        if (n & 1) {
            bytes_[o] = static_cast<BYTE>((bytes_[o] & 0x0F) | ((value & 0x0F) << 4));
            bytes_[o + 1] = static_cast<BYTE>(value >> 4);
        } else {
            bytes_[o] = static_cast<BYTE>(value);
            bytes_[o + 1] = static_cast<BYTE>((bytes_[o + 1] & 0xF0) | ((value >> 8) & 0x0F));
        }
    }

    // Links `clusters` into a chain ending with an end-of-chain mark.
    void Chain(const std::vector<DWORD>& clusters) {
        for (std::size_t i = 0; i < clusters.size(); ++i)
            SetFat(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : Eoc());
    }

    // Writes slots into a directory: cluster 0 on FAT12/16 is the root region;
    // otherwise the slots fill `clusters` in order (16 per cluster).
    void WriteDir(const std::vector<DWORD>& clusters, const std::vector<Slot>& slots) {
        for (std::size_t i = 0; i < slots.size(); ++i) {
            std::size_t at;
            if (clusters.size() == 1 && clusters[0] == 0) {
                at = std::size_t{1 + fatSectors_} * 512 + i * 32;
            } else {
                at = ClusterOffset(clusters.at(i / 16)) + (i % 16) * 32;
            }
            std::memcpy(&bytes_[at], slots[i].data(), 32);
        }
    }
    std::size_t ClusterOffset(DWORD c) const { return std::size_t{dataStart_ + c - 2} * 512; }
    DWORD RootCluster() const { return bits_ == 32 ? 2 : 0; }

    // A short-name slot: `name11` is the 11 bytes of base and extension.
    static Slot Short(const std::string& name11, BYTE attributes, DWORD cluster = 0,
                      DWORD size = 0, WORD date = Date(2011, 3, 15), WORD time = Time(15, 30, 30)) {
        Slot s{};
        std::memcpy(s.data(), name11.data(), 11);
        s[11] = attributes;
        std::memcpy(&s[14], &time, 2);
        std::memcpy(&s[16], &date, 2);
        std::memcpy(&s[18], &date, 2);
        const WORD hi = static_cast<WORD>(cluster >> 16), lo = static_cast<WORD>(cluster);
        std::memcpy(&s[20], &hi, 2);
        std::memcpy(&s[22], &time, 2);
        std::memcpy(&s[24], &date, 2);
        std::memcpy(&s[26], &lo, 2);
        std::memcpy(&s[28], &size, 4);
        return s;
    }
    static BYTE Checksum(const Slot& shortSlot) {
        BYTE sum = 0;
        for (int i = 0; i < 11; ++i) sum = static_cast<BYTE>(((sum & 1) << 7) + (sum >> 1) + shortSlot[i]);
        return sum;
    }
    // The long-name slots of `name` for `shortSlot`, in disk order.
    static std::vector<Slot> Long(const std::u16string& name, const Slot& shortSlot) {
        static constexpr int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        const std::size_t pieces = (name.size() + 12) / 13;
        std::vector<Slot> out;
        for (std::size_t k = pieces; k >= 1; --k) {
            Slot s{};
            s[0] = static_cast<BYTE>(k | (k == pieces ? 0x40 : 0));
            s[11] = 0x0F;
            s[13] = Checksum(shortSlot);
            for (int i = 0; i < 13; ++i) {
                const std::size_t at = (k - 1) * 13 + i;
                const char16_t c = at < name.size() ? name[at] : at == name.size() ? 0 : 0xFFFF;
                std::memcpy(&s[kOffsets[i]], &c, 2);
            }
            out.push_back(s);
        }
        return out;
    }
    static WORD Date(int y, int m, int d) { return static_cast<WORD>(((y - 1980) << 9) | (m << 5) | d); }
    static WORD Time(int h, int m, int s) { return static_cast<WORD>((h << 11) | (m << 5) | (s / 2)); }

    void Save(const fs::path& path) const {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
    }
    std::vector<BYTE>& Bytes() { return bytes_; }

private:
    int bits_;
    DWORD fatSectors_ = 0, rootSectors_ = 0, dataStart_ = 0, total_ = 0;
    std::vector<BYTE> bytes_;
};

}  // namespace halvard::testing
