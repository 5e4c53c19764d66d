// The sample PCs of the backup benchmarks, and the backup case: a home
// folder of photos, sources, documents and a disk image, backed up through
// the exports as a front end does, plain and with AES-128, against bsdtar
// writing the same files as a ZIP at the same deflate level, with zip, 7z
// and one plain read of every file beside it.
#include "backup_bench.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>
#include <vector>

#include "bench.h"
#include "sides.h"

namespace fs = std::filesystem;

namespace {

// A 64-bit xorshift generator with the shifts 13, 7 and 17. Tree and HomeTree seed it with fixed
// nonzero values, so each tree comes out the same on every build. A zero state would stay zero and
// give only zeros.
struct Xorshift {
    std::uint64_t x;
    std::uint64_t Next() {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    }
};

const char* const kWords[] = {"backup", "invoice", "holiday", "the", "and", "report", "budget", "meeting",
                              "family", "music", "photo", "letter", "account", "summary", "draft", "tax",
                              "insurance", "garden", "school", "recipe", "travel", "project", "notes", "year"};

// Random bytes (pictures, music, video: already compressed) or text of
// words (documents): both kinds a backup meets.
void WriteSample(const fs::path& path, std::size_t size, bool text, Xorshift& rng) {
    std::string data;
    data.reserve(size);
    if (text) {
        while (data.size() < size) {
            // Two draws per word: one picks the word out of the 24, the next ends it with a
            // newline about one time in twelve, else a space.
            data += kWords[rng.Next() % (sizeof kWords / sizeof *kWords)];
            data += (rng.Next() % 12 == 0) ? '\n' : ' ';
        }
        // The last word usually overshoots; cutting it keeps the file at exactly `size` bytes.
        data.resize(size);
    } else {
        // Only whole 8-byte draws go in; the resize below pads the rest with 'x'. For example,
        // size 20 gives 16 random bytes and "xxxx".
        while (data.size() + 8 <= size) {
            const std::uint64_t v = rng.Next();
            data.append(reinterpret_cast<const char*>(&v), 8);
        }
        data.resize(size, 'x');
    }
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A file's size is minSize plus a draw modulo spread, so a jpg gets 60000 to 99999 bytes. spread
// must not be zero.
struct Sample {
    const char* folder;
    const char* extension;
    std::size_t minSize;
    std::size_t spread;
    bool text;
};

// One in ten files of each kind, in turn.
const Sample kSamples[] = {
    {"Pictures", "jpg", 60000, 40000, false}, {"Pictures", "png", 60000, 40000, false},
    {"Pictures", "jpg", 60000, 40000, false}, {"Music", "mp3", 60000, 40000, false},
    {"Videos", "mp4", 40000, 20000, false},   {"Documents", "docx", 20000, 40000, true},
    {"Documents", "txt", 20000, 40000, true}, {"Documents", "xlsx", 20000, 40000, true},
    {"Desktop", "pdf", 20000, 40000, true},   {"Documents", "ini", 1000, 3000, true},
};

}  // namespace

// The marker checks in Tree and HomeTree run this only on a tree just removed, and copy_file with
// default options fails on a file that already exists. The registry file names the key that
// startup.cpp tries first, with the InstallPath and UserPath values it reads. When SetCB takes its
// non-WinPE branch, DriveRootOf turns this UserPath into "C:\".
void bench::WriteMachine(const fs::path& pc) {
    fs::create_directories(pc / "d");
    const fs::path quenta = pc / "c/Program Files/Lumidor/Components/Quenta";
    fs::create_directories(quenta);
    fs::copy_file(HALVARD_SOURCE_DIR "/data/GpExt.xml", quenta / "GpExt.xml");
    fs::copy_file(HALVARD_SOURCE_DIR "/data/Exclusions.xml", quenta / "Exclusions.xml");
    fs::copy_file(HALVARD_SOURCE_DIR "/platform/engine/selfextractor.sh", quenta / "QuentaStub.exe");
    std::ofstream(pc / "hklm.reg") << "Windows Registry Editor Version 5.00\r\n\r\n"
                                   << "[HKEY_LOCAL_MACHINE\\Software\\orvane\\lumidor]\r\n"
                                   << "\"InstallPath\"=\"C:\\\\Program Files\\\\Lumidor\"\r\n"
                                   << "\"UserPath\"=\"C:\\\\Users\\\\alice\"\r\n";
    std::ofstream(pc / "machine.ini") << "[machine]\nrecovery = 0\nregistry = hklm.reg\n\n"
                                      << "[drive C]\ntype = fixed\nroot = c\n"
                                      << "filesystem = NTFS\n\n[drive D]\ntype = fixed\nroot = d\nfilesystem = NTFS\n";
}

namespace {

fs::path Tree(const fs::path& work, long files) {
    // The file count is in the folder name, so trees of different sizes sit side by side.
    const fs::path pc = work / ("sample-pc-v2-" + std::to_string(files));
    // The marker is written last: a build that stopped halfway has none, and it is wiped and
    // rebuilt on the next call.
    const fs::path marker = pc.string() + ".complete";
    if (fs::exists(marker)) return pc;
    fs::remove_all(pc);
    Xorshift rng{0x9E3779B97F4A7C15ULL};
    const char* const users[] = {"alice", "bob"};
    for (long i = 0; i < files; ++i) {
        // Kinds follow i modulo 10, and i % 200 == 7 (7, 207, 407, ...) puts one file in 200 under
        // bob. For example, i = 1234 gives a Videos mp4 of alice in set3.
        const Sample& s = kSamples[i % 10];
        // Nearly everything is alice's; bob, another user of the PC, has a few files.
        const fs::path folder =
            pc / "c/Users" / users[i % 200 == 7 ? 1 : 0] / s.folder / ("set" + std::to_string(i / 400));
        fs::create_directories(folder);
        const std::size_t size = s.minSize + rng.Next() % s.spread;
        WriteSample(folder / ("file" + std::to_string(i) + "." + s.extension), size, s.text, rng);
    }
    bench::WriteMachine(pc);
    std::ofstream{marker};
    return pc;
}


// A home folder as users keep it, in the proportions of a real one: about
// three quarters of its bytes are photos and videos that deflate cannot
// shrink, the rest sources, documents and a disk image half made of zeros.
// At 100 percent: 400 photos and videos of 0.5-5 MiB, 8,000 source files,
// 60 documents and a 128 MiB image, about 780 MiB.
const char* const kCode[] = {"int",     "return", "const",   "auto",   "if",     "else",   "for",
                             "while",   "void",   "static",  "struct", "class",  "{",      "}",
                             "(",       ")",      ";",       "=",      "==",     "+",      "->",
                             "::",      "std::string",       "std::vector<int>", "nullptr", "true",
                             "false",   "size",   "count",   "buffer", "index",  "result", "error",
                             "name",    "path",   "data",    "length", "#include", "namespace"};

// Each line is indented by 0, 4, 8 or 12 spaces and holds 2 to 9 tokens. A draw divisible by 7
// gives "item" plus a number below 997. Else, one divisible by 11 gives a number below 100000.
// Anything else gives a keyword. The extra 128 reserved bytes cover the last line's overshoot
// before the resize.
std::string CodeText(std::size_t size, Xorshift& rng) {
    std::string text;
    text.reserve(size + 128);
    while (text.size() < size) {
        text.append(4 * (rng.Next() % 4), ' ');
        for (int n = 2 + static_cast<int>(rng.Next() % 8); n > 0; --n) {
            const std::uint64_t pick = rng.Next();
            if (pick % 7 == 0) text += "item" + std::to_string(pick % 997);  // identifiers and numbers vary
            else if (pick % 11 == 0) text += std::to_string(pick % 100000);
            else text += kCode[pick % (sizeof kCode / sizeof *kCode)];
            text += ' ';
        }
        text += '\n';
    }
    text.resize(size);
    return text;
}

// The last draw fills only what is left: size 13 takes 8 bytes, then 5.
std::string RandomBytes(std::size_t size, Xorshift& rng) {
    std::string data(size, '\0');
    for (std::size_t at = 0; at < size; at += 8) {
        const std::uint64_t v = rng.Next();
        std::memcpy(data.data() + at, &v, std::min<std::size_t>(8, size - at));
    }
    return data;
}

void Put(const fs::path& path, const std::string& data) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// scaled gives count * percent / 100, but never less than 1. At 25 percent that is 100 photos and
// videos, 2000 sources, 15 documents and 128 image blocks (32 MiB).
fs::path HomeTree(const fs::path& work, long percent) {
    const fs::path pc = work / ("home-pc-v1-" + std::to_string(percent));
    const fs::path marker = pc.string() + ".complete";
    if (fs::exists(marker)) return pc;
    fs::remove_all(pc);
    Xorshift rng{0x2545F4914F6CDD1DULL};
    const fs::path alice = pc / "c/Users/alice";
    const auto scaled = [&](long count) { return std::max(1L, count * percent / 100); };
    constexpr std::size_t kMiB = 1 << 20;

    // Photos and videos: random bytes behind the format's first bytes;
    // sizes from 0.5 to 5 MiB, most of them small.
    for (long i = 0; i < scaled(400); ++i) {
        // u lies in [0, 1) in steps of one millionth. Raising it to the fourth power crowds sizes
        // toward 0.5 MiB: u = 0.5 gives 0.5 + 4.5 * 0.0625, about 0.78 MiB. No file reaches 5 MiB.
        const double u = static_cast<double>(rng.Next() % 1000000) / 1000000;
        const std::size_t size = kMiB / 2 + static_cast<std::size_t>(4.5 * kMiB * u * u * u * u);
        // One file in ten is a video. Since those are the i % 10 == 9 cases, photos fill only the
        // year folders 2015 to 2023.
        const bool video = i % 10 == 9;
        const std::string number = std::to_string(1000 + i);
        const fs::path path = video ? alice / "Videos" / ("VID_" + number + ".mp4")
                                    : alice / "Pictures" / std::to_string(2015 + i % 10) / ("IMG_" + number + ".jpg");
        // Written a MiB at a time: the driver's own peak memory stays below ours.
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        for (std::size_t at = 0; at < size; at += kMiB) {
            std::string data = RandomBytes(std::min(kMiB, size - at), rng);
            // The first chunk is at least 0.5 MiB, so these same-length replacements fit and leave
            // the size unchanged.
            if (at == 0 && video) data.replace(4, 8, "ftypisom");
            else if (at == 0) data.replace(0, 4, "\xff\xd8\xff\xe0");
            out.write(data.data(), static_cast<std::streamsize>(data.size()));
        }
    }
    // Sources of a few projects: 1 to 16 KiB, about 8 KiB, and the odd empty file.
    const char* const kinds[] = {".cpp", ".h", ".py", ".md"};
    for (long i = 0; i < scaled(8000); ++i) {
        // Seven projects of 40 modules each: i = 300 goes to project6/module2.
        const fs::path folder = alice / "Source" / ("project" + std::to_string(i % 7)) /
                                ("module" + std::to_string(i / 7 % 40));
        const std::size_t size = 1024 + rng.Next() % (15 * 1024);
        Put(folder / ("file" + std::to_string(i) + kinds[i % 4]), CodeText(size, rng));
        // Every 500th file (i = 0, 500, ...) also gets an empty .keep beside it.
        if (i % 500 == 0) Put(folder / ".keep", "");
    }
    // Documents: text of 100 to 700 KiB.
    for (long i = 0; i < scaled(60); ++i) {
        std::string data;
        const std::size_t size = 100 * 1024 + rng.Next() % (600 * 1024);
        data.reserve(size);
        while (data.size() < size) {
            data += kWords[rng.Next() % (sizeof kWords / sizeof *kWords)];
            data += (rng.Next() % 12 == 0) ? '\n' : ' ';
        }
        data.resize(size);
        // Even i gives .csv, odd i .txt. Sizes run from 100 KiB to one byte under 700 KiB.
        Put(alice / "Documents" / ("report" + std::to_string(i) + (i % 2 ? ".txt" : ".csv")), data);
    }
    // A disk image: blocks of 256 KiB, half of them never written (zeros),
    // the others holding compressed files or text.
    {
        const std::size_t block = 256 * 1024;
        const std::size_t blocks = static_cast<std::size_t>(scaled(512));
        fs::create_directories(alice / "VMs");
        std::ofstream image(alice / "VMs/disk.img", std::ios::binary);
        for (std::size_t b = 0; b < blocks; ++b) {
            // Draws 0 and 1 leave the block as zeros, 2 fills it with random bytes, and 3 with
            // code text. At full size, 512 blocks make 128 MiB.
            const std::uint64_t pick = rng.Next() % 4;
            const std::string data = pick < 2    ? std::string(block, '\0')
                                     : pick == 2 ? RandomBytes(block, rng)
                                                 : CodeText(block, rng);
            image.write(data.data(), static_cast<std::streamsize>(data.size()));
        }
    }
    bench::WriteMachine(pc);
    std::ofstream{marker};
    return pc;
}

// Shell single quoting: each quote becomes '\'', which closes the quotes, adds an escaped quote
// and reopens them. For example, it's becomes 'it'\''s'.
std::string Quoted(const fs::path& path) {
    std::string out = "'";
    for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool Installed(const char* tool) {
    // sh's command -v exits with 0 only when the tool is found.
    return bench::Run({{"sh", "-c", std::string("command -v ") + tool}, {}}, false, true).status == 0;
}

}  // namespace

namespace bench {

fs::path SamplePc(const std::string& workDir) { return Tree(fs::absolute(workDir), BackupFileCount()); }

long HomePercent() {
    // Text that is no positive number, or no variable at all, gives 25.
    const char* v = std::getenv("HALVARD_BENCH_HOME_PERCENT");
    return v && std::atol(v) > 0 ? std::atol(v) : 25;
}

fs::path HomePc(const std::string& workDir) { return HomeTree(fs::absolute(workDir), HomePercent()); }

long BackupFileCount() {
    const char* v = std::getenv("HALVARD_BENCH_BACKUP_FILES");
    // Unset gives 20000. atol reads text that isn't a number as 0, and Tree then writes no sample
    // files.
    return v ? std::atol(v) : 20000;
}

Command BsdtarZip(const fs::path& pc, const std::string& password, const std::string& what) {
    const fs::path out = pc / "d/peer.zip";
    // The archive goes to d/peer.zip. -C makes the stored paths start at `what`, as
    // "Users/alice/...".
    Command c{{"bsdtar", "--format", "zip", "--options"}, {}};
    c.argv.push_back(password.empty() ? "zip:compression=deflate,zip:compression-level=6"
                                      : "zip:compression=deflate,zip:compression-level=6,zip:encryption=aes128");
    if (!password.empty()) {
        c.argv.push_back("--passphrase");
        c.argv.push_back(password);
    }
    for (const std::string& a : {std::string("-cf"), out.string(), std::string("-C"), (pc / "c").string(),
                                 what})
        c.argv.push_back(a);
    return c;
}

}  // namespace bench


void RunBackupBench(const std::string& workDir) {
    const fs::path pc = bench::HomePc(workDir);
    const fs::path c = pc / "c";
    const fs::path d = pc / "d";
    std::uintmax_t bytes = 0;
    long files = 0;
    // Only regular files under alice count toward the label. bytes >> 20 rounds down to whole MiB.
    for (const auto& e : fs::recursive_directory_iterator(c / "Users/alice")) {
        if (e.is_regular_file()) {
            bytes += e.file_size();
            ++files;
        }
    }
    const std::string label = "backup of a home folder, " + std::to_string(files) + " files " +
                              std::to_string(bytes >> 20) + " MiB (" + std::to_string(bench::HomePercent()) +
                              "% of the full mix)";
    const std::string run = (fs::path(bench::RunnerPath()).parent_path() / "halvard_backup_run").string();
    const std::string machine = "HALVARD_MACHINE=" + (pc / "machine.ini").string();
    const bool haveZip = Installed("zip");
    if (!haveZip) std::printf("  zip is not installed (make deps installs it): its side is left out\n");
    // Run from c, so each tool stores the same "Users/alice/..." paths as bsdtar with -C.
    const auto inC = [&](const std::string& command) {
        return bench::Command{{"sh", "-c", "cd " + Quoted(c) + " && " + command}, {}};
    };
    // Two rounds over the same tree: first plain deflate, then with the password. Our runner gets
    // the password as an extra argument only in the second round.
    for (const std::string& password : std::vector<std::string>{"", "bench-secret"}) {
        const bool aes = !password.empty();
        std::vector<bench::Side> sides;
        bench::Command ours{{run}, {machine}};
        if (aes) ours.argv.push_back(password);
        sides.emplace_back("ours, through the exports", ours, [d] { return bench::VolumesOf(d); });
        sides.emplace_back(aes ? "bsdtar --format zip -6 aes128" : "bsdtar --format zip -6",
                           bench::BsdtarZip(pc, password, "Users/alice"),
                           [d] { return bench::SizeOf(d / "peer.zip"); });
        // The rm -f matters because zip and 7z add to an archive that exists instead of replacing
        // it. Without it, the second round would start from the first round's output.
        const std::string zipOut = Quoted(d / "peer-zip.zip");
        if (haveZip)
            sides.emplace_back(aes ? "zip -r -6 -P (ZipCrypto)" : "zip -r -6",
                               inC("rm -f " + zipOut + " && zip -q -r -6 " +
                                   (aes ? "-P " + password + " " : "") + zipOut + " Users/alice"),
                               [d] { return bench::SizeOf(d / "peer-zip.zip"); });
        const std::string sevenOut = Quoted(d / "peer-7z.zip");
        sides.emplace_back(
            aes ? "7z a -tzip -mx=5 -mmt=1 AES128" : "7z a -tzip -mx=5 -mmt=1",
            inC("rm -f " + sevenOut + " && 7z a -bd -tzip -mx=5 -mmt=1 " +
                (aes ? "-mem=AES128 -p" + password + " " : "") + sevenOut + " Users/alice"),
            [d] { return bench::SizeOf(d / "peer-7z.zip"); });
        // No size function: this side measures only the cost of reading every file once.
        sides.emplace_back("one read of every file", inC("find Users/alice -type f -print0 | xargs -0 cat >/dev/null"),
                         nullptr);
        bench::CompareSides(label + (aes ? ", AES-128" : ", deflate"), sides, 0.6, 1.001);
    }
}
