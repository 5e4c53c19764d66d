// NTFS images for the tests: built once per machine by
// tests/fixtures/make_ntfs_image.sh (mkntfs, filled through an ntfs-3g
// mount), kept in the temporary folder and shared by the test processes;
// the sleuthkit tools as the independent peer; and a small record editor
// that damages records of a copy of an image with their fixups kept sound.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

namespace halvard::testing {

namespace fs = std::filesystem;

inline std::string RunCommand(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[65536];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int rc = pclose(pipe);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// The machine map section of a drive N: whose device is `image`.
inline std::string DriveN(const fs::path& image) {
    return "[drive N]\ntype = fixed\nroot = n\ndevice = " + image.string() + "\n";
}

// The image of a variant ("small": 1024-byte records and 4 KiB clusters;
// "large": 4096-byte records and 64 KiB clusters; "users": a small volume of
// user profile folders; "reused" and "repeated": the small volumes of that
// name in make_ntfs_image.sh), built when missing.
// Empty with `why` set when it cannot be built here (no FUSE).
inline fs::path NtfsImage(const std::string& variant, std::string& why) {
    // Images are kept between test processes and runs, under a name that
    // changes with the script that builds them.
    std::ifstream script(HALVARD_NTFS_SCRIPT, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(script), {}};
    const fs::path dir = fs::temp_directory_path() /
                         ("halvard-ntfs-fixtures-" + std::to_string(std::hash<std::string>{}(text)));
    fs::create_directories(dir);
    const fs::path image = dir / (variant + ".img");
    const int lock = ::open((dir / ".lock").c_str(), O_CREAT | O_RDWR, 0644);
    ::flock(lock, LOCK_EX);
    if (!fs::exists(image)) {
        const std::string args = variant == "large"      ? " 96 65536 4096"
                                 : variant == "users"    ? " 8 4096 512 users"
                                 : variant == "reused"   ? " 8 4096 512 reused"
                                 : variant == "repeated" ? " 8 4096 512 repeated"
                                                         : " 48 4096 512";
        int status = 0;
        const fs::path partial = dir / (variant + ".partial");
        const std::string log = RunCommand(
            std::string(HALVARD_NTFS_SCRIPT) + " " + partial.string() + args + " 2>&1", &status);
        if (status == 0) {
            fs::rename(partial, image);
        } else {
            why = status == 77 ? "FUSE cannot mount ntfs-3g here: " + log
                               : "the NTFS image could not be built: " + log;
        }
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return fs::exists(image) ? image : fs::path();
}

// A private copy of a variant's image, for a test that damages it: the
// empty path (with `why` set) when the image cannot be built here.
inline fs::path CopyOfNtfsImage(const std::string& variant, const std::string& tag, std::string& why) {
    const fs::path image = NtfsImage(variant, why);
    if (image.empty()) return {};
    const fs::path copy =
        fs::temp_directory_path() / ("halvard-" + tag + "-" + std::to_string(getpid()) + ".img");
    fs::copy_file(image, copy, fs::copy_options::overwrite_existing);
    return copy;
}

// One item as the peer lists it (fls -m: the $STANDARD_INFORMATION times in
// seconds since 1970).
struct PeerItem {
    std::string path;  // "C:\dir\name"
    std::uint64_t record = 0;
    std::uint64_t size = 0;
    bool directory = false;
    std::int64_t atime = 0, mtime = 0, ctime = 0, crtime = 0;
    bool operator<(const PeerItem& o) const {
        return std::tie(path, record) < std::tie(o.path, o.record);
    }
};

// Every named item of the image with its default stream, from
// `fls -r -p -m N:` (-u: allocated only; -d: deleted only), without the
// peer's own folder of orphans; with `orphans`, the named items of that
// folder are kept, as names without a folder ("report.doc"), the way the
// index hangs them below its dummy root.
inline std::vector<PeerItem> FlsItems(const fs::path& image, const char* which,
                                      bool orphans = false) {
    std::vector<PeerItem> items;
    std::set<std::pair<std::string, std::uint64_t>> names;
    std::istringstream in(
        RunCommand("fls -r -p " + std::string(which) + " -m N: '" + image.string() + "'"));
    std::string line;
    std::vector<PeerItem> all;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::size_t at = 0;
        for (std::size_t bar; (bar = line.find('|', at)) != std::string::npos; at = bar + 1) {
            f.push_back(line.substr(at, bar - at));
        }
        f.push_back(line.substr(at));
        const std::string orphanFolder = "N:/$OrphanFiles/";
        const bool orphan = f.size() >= 2 && f[1].rfind(orphanFolder, 0) == 0;
        if (f.size() < 11 || f[1].find(" ($FILE_NAME)") != std::string::npos ||
            (f[1].rfind("N:/$OrphanFiles", 0) == 0 && !(orphans && orphan))) {
            continue;
        }
        PeerItem item;
        item.path = orphan ? f[1].substr(orphanFolder.size()) : f[1];
        const std::string deleted = " (deleted)";
        if (item.path.size() > deleted.size() &&
            item.path.compare(item.path.size() - deleted.size(), deleted.size(), deleted) == 0) {
            item.path.resize(item.path.size() - deleted.size());
        }
        for (char& c : item.path) {
            if (c == '/') c = '\\';
        }
        item.record = std::stoull(f[2]);
        // The mode ("d/drwxrwxrwx", "-/drwxrwxrwx"): its file type letter.
        const std::size_t slash = f[3].find('/');
        item.directory =
            slash != std::string::npos && f[3].size() > slash + 1 && f[3][slash + 1] == 'd';
        item.size = std::stoull(f[6]);
        item.atime = std::stoll(f[7]);
        item.mtime = std::stoll(f[8]);
        item.ctime = std::stoll(f[9]);
        item.crtime = std::stoll(f[10]);
        names.insert({item.path, item.record});
        all.push_back(item);
    }
    // "name:stream" is a named stream of "name" when that is listed with
    // the same record; a name with ":" of its own (POSIX) is kept.
    for (const PeerItem& item : all) {
        const std::size_t colon = item.path.rfind(':');
        const std::size_t slash = item.path.rfind('\\');
        if (colon != std::string::npos && colon > 2 &&
            (slash == std::string::npos || colon > slash) &&
            names.count({item.path.substr(0, colon), item.record})) {
            continue;
        }
        items.push_back(item);
    }
    return items;
}

// Editing records of an image (a copy: the tests never touch the shared
// image). Records are read and written with their update sequence applied
// and re-applied.
class RecordEditor {
public:
    explicit RecordEditor(const fs::path& image) : path_(image) {
        std::ifstream in(image, std::ios::binary);
        char boot[512];
        in.read(boot, 512);
        const std::uint16_t bps = Get<std::uint16_t>(boot + 11);
        const std::uint8_t spc = static_cast<std::uint8_t>(boot[13]);
        cluster_ = std::uint64_t(bps) * (spc > 0x80 ? 1u << (256 - spc) : spc);
        const auto cpr = static_cast<std::int8_t>(boot[64]);
        recordSize_ = cpr > 0 ? cpr * cluster_ : 1u << -cpr;
        // The MFT's runs, from record 0.
        mft_ = Get<std::uint64_t>(boot + 48) * cluster_;
        std::vector<std::uint8_t> r0 = ReadAt(mft_, recordSize_);
        Unfix(r0);
        for (std::size_t at = Get<std::uint16_t>(r0.data() + 20); at + 16 < r0.size();) {
            const std::uint32_t type = Get<std::uint32_t>(r0.data() + at);
            const std::uint32_t len = Get<std::uint32_t>(r0.data() + at + 4);
            if (type == 0xFFFFFFFF || len == 0) break;
            if (type == 0x80 && r0[at + 9] == 0) {
                std::size_t p = at + Get<std::uint16_t>(r0.data() + at + 32);
                std::int64_t lcn = 0;
                while (r0[p]) {
                    const int ln = r0[p] & 15, on = r0[p] >> 4;
                    std::uint64_t n = 0;
                    std::int64_t d = 0;
                    for (int i = 0; i < ln; ++i) n |= std::uint64_t(r0[p + 1 + i]) << (8 * i);
                    for (int i = 0; i < on; ++i) d |= std::int64_t(r0[p + 1 + ln + i]) << (8 * i);
                    if (on && (r0[p + ln + on] & 0x80)) d -= std::int64_t(1) << (8 * on);
                    lcn += d;
                    runs_.push_back({std::uint64_t(lcn) * cluster_, n * cluster_});
                    p += 1 + ln + on;
                }
            }
            at += len;
        }
    }

    std::uint64_t RecordSize() const { return recordSize_; }
    std::size_t MftRuns() const { return runs_.size(); }

    // Byte position of record r on the volume.
    std::uint64_t Position(std::uint64_t r) const {
        std::uint64_t off = r * recordSize_;
        for (const auto& [pos, len] : runs_) {
            if (off < len) return pos + off;
            off -= len;
        }
        return 0;
    }

    // The record with its fixups applied.
    std::vector<std::uint8_t> Read(std::uint64_t r) const {
        std::vector<std::uint8_t> rec = ReadAt(Position(r), recordSize_);
        Unfix(rec);
        return rec;
    }
    // Writes a record back, its update sequence made again; with `sealed`
    // false the stride ends keep the record's own bytes (a bad update
    // sequence).
    void Write(std::uint64_t r, std::vector<std::uint8_t> rec, bool sealed = true) const {
        if (sealed) Seal(rec);
        std::fstream out(path_, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(Position(r)));
        out.write(reinterpret_cast<const char*>(rec.data()),
                  static_cast<std::streamsize>(rec.size()));
    }

    // Offset of the first attribute of `type` in a record (0 when none).
    static std::size_t FindAttribute(const std::vector<std::uint8_t>& rec, std::uint32_t type,
                                     int nth = 0) {
        for (std::size_t at = Get<std::uint16_t>(rec.data() + 20); at + 16 < rec.size();) {
            const std::uint32_t t = Get<std::uint32_t>(rec.data() + at);
            const std::uint32_t len = Get<std::uint32_t>(rec.data() + at + 4);
            if (t == 0xFFFFFFFF || len == 0) break;
            if (t == type && nth-- == 0) return at;
            at += len;
        }
        return 0;
    }

    template <typename T>
    static T Get(const void* p) {
        T v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    template <typename T>
    static void Put(std::vector<std::uint8_t>& rec, std::size_t at, T v) {
        std::memcpy(rec.data() + at, &v, sizeof v);
    }

private:
    std::vector<std::uint8_t> ReadAt(std::uint64_t pos, std::size_t n) const {
        std::vector<std::uint8_t> out(n);
        std::ifstream in(path_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(pos));
        in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(n));
        return out;
    }
    static void Unfix(std::vector<std::uint8_t>& rec) {
        const std::uint16_t off = Get<std::uint16_t>(rec.data() + 4);
        const std::uint16_t count = Get<std::uint16_t>(rec.data() + 6);
        for (std::size_t i = 1; i < count; ++i) {
            std::memcpy(rec.data() + i * 512 - 2, rec.data() + off + 2 * i, 2);
        }
    }
    static void Seal(std::vector<std::uint8_t>& rec) {
        const std::uint16_t off = Get<std::uint16_t>(rec.data() + 4);
        const std::uint16_t count = Get<std::uint16_t>(rec.data() + 6);
        const std::uint16_t usn = Get<std::uint16_t>(rec.data() + off);
        for (std::size_t i = 1; i < count; ++i) {
            std::memcpy(rec.data() + off + 2 * i, rec.data() + i * 512 - 2, 2);
            std::memcpy(rec.data() + i * 512 - 2, &usn, 2);
        }
    }

    fs::path path_;
    std::uint64_t cluster_ = 0, recordSize_ = 0, mft_ = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs_;  // (position, length)
};

}  // namespace halvard::testing

// In a test: `var` is the image of `variant`, or the test is skipped with the
// reason it could not be built.
#define NEED_IMAGE(var, variant)                                                  \
    std::string why_;                                                             \
    const std::filesystem::path var = halvard::testing::NtfsImage(variant, why_); \
    if (var.empty()) GTEST_SKIP() << why_
