// Helpers of the engine tests: a callback that records every event, shell
// commands for the peers (7z, bsdtar), and files of the machine's drives.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "PXBackupEngine.h"
#include "shell.h"

namespace halvard::testing {

struct RecordedEvent {
    DWORD event = 0;
    DWORD phase = 0;
    DWORD d1 = 0;             // the DWORD at p1 (events 3, 4, 18, 19: its text instead)
    std::uint64_t q2 = 0;     // p2 as DWORD (4, 19) or 64-bit value (18)
    std::uint64_t q3 = 0;     // p3 as DWORD (4) or 64-bit value (18)
    std::u16string text;      // events 19, 23 and 24: the path
};

// Records every event; can set the engine's cancel flag once progress
// reaches `cancelAt` percent.
class RecordingCallback : public CPXEngineCallback {
public:
    explicit RecordingCallback(CPXBackupEngine* engine = nullptr, DWORD cancelAt = 1000)
        : engine_(engine), cancelAt_(cancelAt) {}

    DWORD OnEngineEvent(DWORD event, DWORD phase, void* p1, void* p2, void* p3) override {
        RecordedEvent e;
        e.event = event;
        e.phase = phase;
        switch (event) {
            case PXENGINE_EVENT_PROGRESS:
                e.d1 = *static_cast<DWORD*>(p1);
                if (engine_ && e.d1 >= cancelAt_) engine_->bCancel = TRUE;
                break;
            case PXENGINE_EVENT_COUNTS:
                e.d1 = *static_cast<DWORD*>(p1);
                e.q2 = *static_cast<std::uint64_t*>(p2);
                e.q3 = *static_cast<std::uint64_t*>(p3);
                break;
            case PXENGINE_EVENT_SKIPPED:
                e.text = static_cast<const char16_t*>(p1);
                e.q2 = *static_cast<DWORD*>(p2);
                break;
            case PXENGINE_EVENT_PASSED_OVER:
            case PXENGINE_EVENT_NOT_OURS:
                e.text = static_cast<const char16_t*>(p1);
                break;
            case PXENGINE_EVENT_END:
                e.d1 = *static_cast<DWORD*>(p1);
                e.q2 = *static_cast<DWORD*>(p2);
                e.q3 = *static_cast<DWORD*>(p3);
                break;
            default:
                break;
        }
        events.push_back(e);
        return 1;
    }

    std::vector<RecordedEvent> Of(DWORD event) const {
        std::vector<RecordedEvent> out;
        for (const auto& e : events)
            if (e.event == event) out.push_back(e);
        return out;
    }

    // Path -> Windows error of every skipped-file event.
    std::map<std::u16string, std::uint64_t> SkippedReasons() const {
        std::map<std::u16string, std::uint64_t> out;
        for (const auto& e : Of(PXENGINE_EVENT_SKIPPED)) out[e.text] = e.q2;
        return out;
    }

    std::vector<RecordedEvent> events;

private:
    CPXBackupEngine* engine_;
    DWORD cancelAt_;
};

inline std::string FileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Bytes that deflate poorly (so that volumes fill), from a seed.
inline std::string Noise(std::size_t size, std::uint32_t seed) {
    std::string out(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return out;
}

// Files below <driveC>/Set<which>, each poorly compressible (so that
// volumes fill), and what an archive of them holds.
inline std::map<std::string, std::string> MakeFileSet(const std::filesystem::path& driveC, const std::string& which,
                                                      int files, std::size_t size) {
    std::map<std::string, std::string> content;
    for (int i = 0; i < files; ++i) {
        const std::string relative = "Set" + which + "/f" + std::to_string(i) + ".bin";
        const std::string bytes = Noise(size + i, static_cast<std::uint32_t>(which[0] * 100 + i));
        WriteBytes(driveC / relative, bytes);
        content["C/" + relative] = bytes;
    }
    return content;
}

// A commit-step hook that ends the process with status 99 right before
// step `killAtStep`.
inline unsigned killAtStep = 0;
inline void KillAtStep(unsigned step) {
    if (step == killAtStep) _exit(99);
}

// The names of a folder, sorted.
inline std::vector<std::string> Names(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

// Every file below `folder`: relative name -> content.
inline std::map<std::string, std::string> Tree(const std::filesystem::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.is_regular_file()) out[std::filesystem::relative(e.path(), folder).string()] = FileBytes(e.path());
    return out;
}

// The job the engine tests run: D:\Backups\Backup, volumes of `volumeSize`
// bytes, AES-128 when `password` is given.
inline PXS_ARCHIVE_INFO BackupJob(std::uint64_t volumeSize, const char16_t* password = nullptr) {
    PXS_ARCHIVE_INFO job{};
    job.cbSize = sizeof job;
    job.pszStoragePath = u"D:\\Backups";
    job.pszArchiveName = u"Backup";
    job.pszExtension = u"lmx";
    job.pszSelfExtractorPath = u"C:\\Stub\\QuentaStub.exe";
    job.pszPassword = password;
    job.dwKeySize = password ? 128 : 0;
    job.dwOption1 = 1;
    job.i64VolumeSize = volumeSize;
    return job;
}

// The volumes of the archive `name` in `folder`, in order, up to the first
// number missing: "<name>.1.exe", then "<name>.<n>.lmx".
inline std::vector<std::filesystem::path> ArchiveVolumes(const std::filesystem::path& folder,
                                                          const std::string& name = "Backup") {
    std::vector<std::filesystem::path> out;
    for (int i = 1;; ++i) {
        const auto p = folder / (name + "." + std::to_string(i) + (i == 1 ? ".exe" : ".lmx"));
        if (!std::filesystem::exists(p)) break;
        out.push_back(p);
    }
    return out;
}

// Joins `volumes` in order into `joined`.
inline void JoinFiles(const std::vector<std::filesystem::path>& volumes, const std::filesystem::path& joined) {
    std::string bytes;
    for (const auto& v : volumes) bytes += FileBytes(v);
    WriteBytes(joined, bytes);
}

// Extracts the ZIP `joined` with 7z and with bsdtar into folders below
// `work`, and expects each to give exactly `expected`.
inline void ExpectPeersExtract(const std::filesystem::path& joined, const std::filesystem::path& work,
                               const std::map<std::string, std::string>& expected,
                               const std::string& password = "") {
    const std::filesystem::path by7z = work / "out-7z";
    const std::filesystem::path byTar = work / "out-bsdtar";
    std::filesystem::create_directories(by7z);
    std::filesystem::create_directories(byTar);
    const auto seven = Shell("7z x -tzip -y -p" + Quote(password) + " -o" + Quote(by7z) + " " + Quote(joined));
    ASSERT_EQ(seven.status, 0) << seven.output;
    EXPECT_EQ(Tree(by7z), expected);
    const std::string pass = password.empty() ? "" : " --passphrase " + Quote(password);
    const auto tar = Shell("bsdtar -xf " + Quote(joined) + pass + " -C " + Quote(byTar));
    ASSERT_EQ(tar.status, 0) << tar.output;
    EXPECT_EQ(Tree(byTar), expected);
}

}  // namespace halvard::testing
