// A job that runs out of memory, at whichever of its allocations: it ends
// with ERROR_NOT_ENOUGH_MEMORY (or as a whole new backup), never a crash;
// the earlier archive stays byte for byte and still restores, and nothing
// of the failed job is left beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <string>

#include "PXBackupEngine.h"
#include "engine_support.h"
#include "failing_allocations.h"
#include "temp_machine.h"

namespace fs = std::filesystem;
using namespace halvard::testing;

namespace {

constexpr std::uint64_t kVolume = 64 * 1024;

// Records events with the test's own allocations left out of the count.
class UnarmedRecorder : public RecordingCallback {
public:
    DWORD OnEngineEvent(DWORD event, DWORD phase, void* p1, void* p2, void* p3) override {
        return Unarmed([&] { return RecordingCallback::OnEngineEvent(event, phase, p1, p2, p3); });
    }
};

// Every file of `folder` with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& name : Names(folder)) out[name] = FileBytes(folder / name);
    return out;
}

std::vector<std::string> NamesOf(const std::map<std::string, std::string>& files) {
    std::vector<std::string> out;
    for (const auto& entry : files) out.push_back(entry.first);
    return out;
}

void PutBack(const fs::path& folder, const std::map<std::string, std::string>& files) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& [name, bytes] : files) WriteBytes(folder / name, bytes);
}

class OutOfMemory : public ::testing::TestWithParam<const char16_t*> {
protected:
    OutOfMemory() : machine_("[drive D]\ntype = fixed\nroot = d\nfilesystem = NTFS\n") {}

    fs::path Storage() const { return machine_.Folder() / "d/Backups"; }

    void AddSource(const std::string& relative, const std::string& content) {
        machine_.WriteFile("Users/alice/" + relative, content);
        sources_["C/Users/alice/" + relative] = content;
    }

    void Select(CPXBackupEngine& engine) {
        engine.CreateFilters(u"TreeView_Folder", CPXString(u"C:\\Users\\alice"), nullptr, 4,
                             nullptr);
        ASSERT_EQ(engine.MakeFileList(), 0u);
    }

    TempMachine machine_;
    std::map<std::string, std::string> sources_;
};

TEST_P(OutOfMemory, AtEveryAllocationOfAJobTheEarlierArchiveStays) {
    const char16_t* password = GetParam();
    fs::create_directories(Storage());
    fs::create_directories(machine_.DriveC() / "Stub");
    fs::copy_file(HALVARD_STUB_SOURCE, machine_.DriveC() / "Stub/QuentaStub.exe");
    AddSource("a.bin", Noise(70000, 1));
    AddSource("docs/b.txt", std::string(30000, 'b'));
    {
        CPXBackupEngine engine;
        Select(engine);
        PXS_ARCHIVE_INFO job = BackupJob(kVolume, password);
        ASSERT_EQ(engine.BackupControl(&job), 0u);
    }
    const std::map<std::string, std::string> earlier = Snapshot(Storage());
    const std::map<std::string, std::string> earlierSources = sources_;
    ASSERT_GE(earlier.size(), 2u);  // an earlier archive of several volumes

    // The next run holds more, and meets the memory's end at one allocation.
    AddSource("docs/c.txt", "later");
    AddSource("d.bin", Noise(50000, 2));
    CPXBackupEngine engine;
    Select(engine);
    UnarmedRecorder recorder;
    engine.pCallback = &recorder;
    int failed = 0;
    int leftBehind = 0;  // runs after which a file of the job stayed
    long n = 0;
    for (; n < 20000; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        recorder.events.clear();
        PXS_ARCHIVE_INFO job = BackupJob(kVolume, password);
        failureInjected = false;
        allocationsBeforeFailure = n;
        DWORD result = 0;
        try {
            result = engine.BackupControl(&job);
        } catch (...) {
            allocationsBeforeFailure = -1;
            FAIL() << "an exception left the engine";
        }
        allocationsBeforeFailure = -1;
        if (!failureInjected) {  // every allocation was tried: the run went through
            EXPECT_EQ(result, 0u);
            break;
        }
        ASSERT_FALSE(recorder.events.empty());
        EXPECT_EQ(recorder.events.back().event, PXENGINE_EVENT_END);
        EXPECT_EQ(recorder.events.back().d1, result);
        if (result == 0) {  // the failure was met and gone round: a whole new backup
            PutBack(Storage(), earlier);
            continue;
        }
        ++failed;
        ASSERT_EQ(result, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
        // Every volume of the earlier archive byte for byte.
        const auto now = Snapshot(Storage());
        for (const auto& [name, bytes] : earlier) {
            ASSERT_TRUE(now.count(name) && now.at(name) == bytes) << name;
        }
        // Nothing of the failed job beside it, but what the removal of its
        // own files could not remove for want of memory: that the next job
        // removes, as it does what a job that died left.
        if (now.size() != earlier.size()) {
            ++leftBehind;
            std::map<std::string, std::string> extra;
            for (const auto& [name, bytes] : now)
                if (!earlier.count(name)) extra[name] = "";
            ASSERT_LE(extra.size(), 1u) << ::testing::PrintToString(NamesOf(extra));
            Unarmed([&] {
                PXS_ARCHIVE_INFO next = BackupJob(kVolume, password);
                EXPECT_EQ(engine.BackupControl(&next), 0u);
                for (const auto& name : Names(Storage()))
                    EXPECT_EQ(name.find('~'), std::string::npos) << name;
                PutBack(Storage(), earlier);
                return 0;
            });
        }
    }
    EXPECT_LT(n, 20000);
    EXPECT_GT(failed, 0);
    // Only where the removal itself met the end of memory.
    EXPECT_LE(leftBehind, 4) << "of " << failed;
    std::cout << n << " allocations, " << failed << " runs failed, " << leftBehind
              << " left a file behind\n";
    // The run that met no failure wrote the whole new backup; the earlier
    // one, kept byte for byte by every failed run, restores as it was.
    std::string text;
    if (password) text = "S\xc3\xa9same";
    const fs::path joined = machine_.Folder() / "joined.zip";
    JoinFiles(ArchiveVolumes(Storage()), joined);
    ExpectPeersExtract(joined, machine_.Folder() / "new", sources_, text);
    PutBack(Storage(), earlier);
    JoinFiles(ArchiveVolumes(Storage()), joined);
    ExpectPeersExtract(joined, machine_.Folder() / "earlier", earlierSources, text);
}

INSTANTIATE_TEST_SUITE_P(Job, OutOfMemory, ::testing::Values(nullptr, u"S\u00e9same"),
                         [](const auto& info) { return info.param ? "WithAPassword" : "Plain"; });

}  // namespace
