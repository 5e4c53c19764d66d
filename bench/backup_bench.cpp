// A backup of a sample PC (20,000 mixed files, about 1 GiB) against bsdtar
// writing the same files as a ZIP at the same deflate level, plain and with
// AES-128, timed by the harness as every case is.
#include "backup_bench.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bench.h"

namespace fs = std::filesystem;

namespace {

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
            data += kWords[rng.Next() % (sizeof kWords / sizeof *kWords)];
            data += (rng.Next() % 12 == 0) ? '\n' : ' ';
        }
        data.resize(size);
    } else {
        while (data.size() + 8 <= size) {
            const std::uint64_t v = rng.Next();
            data.append(reinterpret_cast<const char*>(&v), 8);
        }
        data.resize(size, 'x');
    }
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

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

fs::path Tree(const fs::path& work, long files) {
    const fs::path pc = work / ("sample-pc-v2-" + std::to_string(files));
    const fs::path marker = pc.string() + ".complete";
    if (fs::exists(marker)) return pc;
    fs::remove_all(pc);
    Xorshift rng{0x9E3779B97F4A7C15ULL};
    const char* const users[] = {"alice", "bob"};
    for (long i = 0; i < files; ++i) {
        const Sample& s = kSamples[i % 10];
        // Nearly everything is alice's; bob, another user of the PC, has a few files.
        const fs::path folder =
            pc / "c/Users" / users[i % 200 == 7 ? 1 : 0] / s.folder / ("set" + std::to_string(i / 400));
        fs::create_directories(folder);
        const std::size_t size = s.minSize + rng.Next() % s.spread;
        WriteSample(folder / ("file" + std::to_string(i) + "." + s.extension), size, s.text, rng);
    }
    fs::create_directories(pc / "d");
    // The program's data where the registry says it is installed.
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
    std::ofstream{marker};
    return pc;
}

}  // namespace

namespace bench {

fs::path SamplePc(const std::string& workDir) { return Tree(fs::absolute(workDir), BackupFileCount()); }

long BackupFileCount() {
    const char* v = std::getenv("HALVARD_BENCH_BACKUP_FILES");
    return v ? std::atol(v) : 20000;
}

Command BsdtarZip(const fs::path& pc, const std::string& password, const std::string& what) {
    const fs::path out = pc / "d/peer.zip";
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
    const fs::path pc = bench::SamplePc(workDir);
    std::uintmax_t bytes = 0;
    for (const auto& e : fs::recursive_directory_iterator(pc / "c"))
        if (e.is_regular_file()) bytes += e.file_size();
    const std::string label = "backup " + std::to_string(bench::BackupFileCount()) + " files " +
                              std::to_string(bytes >> 20) + " MiB";
    const std::string job = (fs::path(bench::RunnerPath()).parent_path() / "halvard_backup_job").string();
    const std::string machine = "HALVARD_MACHINE=" + (pc / "machine.ini").string();
    for (const std::string& password : std::vector<std::string>{"", "bench-secret"}) {
        bench::Command ours{{job, "D:\\", "Backup"}, {machine}};
        if (!password.empty()) ours.argv.push_back(password);
        const bench::Result r = bench::Compare(ours, bench::BsdtarZip(pc, password, "Users"), bench::Runs());
        bench::Report(label + (password.empty() ? " deflate" : " AES-128"), r, "bsdtar --format zip", 1.0,
                      "no slower than bsdtar, under 64 MiB");
    }
}
