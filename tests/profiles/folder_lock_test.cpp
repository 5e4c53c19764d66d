// The profile folder's lock file "~Profil.lock.tmp": one that another
// process holds, by a lock of any kind on any byte, is neither removed nor
// taken; one that a dead front end of another user left never blocks a
// save; one the user may not even read fails the save at once, and the log
// names it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "child_process.h"
#include "held_elsewhere.h"
#include "new_profiles.h"
#include "profile_machine.h"
#include "profiles/PXProfilManager.h"
#include "support/PX_LOG.h"

namespace {

namespace fs = std::filesystem;
using halvard::testing::AsNobody;
using halvard::testing::HeldElsewhere;
using halvard::testing::ProfileMachine;
using halvard::testing::SaveNewProfiles;

std::size_t ProfileCount(const fs::path& folder) {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder))
        n += e.path().filename().string().starts_with("Profil") ? 1 : 0;
    return n;
}

// Held by another process's flock(), by its record lock of bytes away
// from the first, or by its lease (as a file server holds a file its client
// has open): the cleanup before a save leaves the lock file, and the save
// waits until it is let go, without breaking the lease.
TEST(ProfileFolderLock, AHeldLockFileIsNotRemovedAndTheSaveWaitsForIt) {
    using Kind = HeldElsewhere::Kind;
    ProfileMachine pm;
    fs::create_directories(pm.Profiles());
    const fs::path lock = pm.Profiles() / "~Profil.lock.tmp";
    for (const Kind kind : {Kind::Flock, Kind::RecordAway, Kind::ReadLease, Kind::WriteLease}) {
        SCOPED_TRACE(static_cast<int>(kind));
        pm.Api().Machine().WriteFile("Users/alice/AppData/Local/Brevant/Profiles/~Profil.lock.tmp",
                                     "");
        HeldElsewhere holder(lock, kind);
        ASSERT_TRUE(holder.Held());
        CPXProfilManager::RemoveLeftoverFiles(ProfileMachine::kProfiles);
        EXPECT_TRUE(fs::exists(lock));

        constexpr auto kHeld = std::chrono::milliseconds(400);
        bool kept = false;
        std::thread letGo([&] {
            std::this_thread::sleep_for(kHeld);
            kept = holder.Release();
        });
        const auto start = std::chrono::steady_clock::now();
        const bool saved = SaveNewProfiles("After", 1) == 1;
        const auto took = std::chrono::steady_clock::now() - start;
        letGo.join();
        EXPECT_TRUE(saved);
        EXPECT_GE(took, kHeld) << "the save went in while another held the lock";
        EXPECT_TRUE(kept) << "the save broke the holder's lease";
        EXPECT_FALSE(fs::exists(lock));
    }
}

// A front end running as root was killed holding the lock of the user's
// profile folder: its lock file (root's, mode 0644) does not stop the
// user's saves. One of mode 0600 does, at once, and the log says which file
// and why.
TEST(ProfileFolderLock, ALockFileAnotherOwnerLeftBlocksNoSave) {
    ProfileMachine pm;
    fs::create_directories(pm.Profiles());
    const fs::path top = pm.Api().Machine().Folder();
    ASSERT_EQ(::chmod(top.c_str(), 0755), 0);
    for (const auto& e : fs::recursive_directory_iterator(top))
        ASSERT_EQ(::lchown(e.path().c_str(), halvard::testing::kNobody, halvard::testing::kNobody),
                  0);
    const fs::path lock = pm.Profiles() / "~Profil.lock.tmp";
    const auto leave = [&](fs::perms mode) {
        { std::ofstream(lock).put(' '); }
        ASSERT_EQ(::chown(lock.c_str(), 0, 0), 0);
        fs::permissions(lock, mode);
    };

    leave(fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
          fs::perms::others_read);
    EXPECT_EQ(
        AsNobody([] { return std::string(SaveNewProfiles("Mine", 1) ? "saved" : "not saved"); }),
        "saved");
    EXPECT_EQ(ProfileCount(pm.Profiles()), 1u);
    EXPECT_FALSE(fs::exists(lock));

    leave(fs::perms::owner_read | fs::perms::owner_write);
    const std::string result = AsNobody([] {
        const auto start = std::chrono::steady_clock::now();
        const bool saved = SaveNewProfiles("Blocked", 1) == 1;
        const bool atOnce = std::chrono::steady_clock::now() - start < std::chrono::seconds(2);
        PXLog.Flush();
        return std::string(saved ? "saved" : "not saved") + (atOnce ? " at once" : " late");
    });
    EXPECT_EQ(result, "not saved at once");
    EXPECT_EQ(ProfileCount(pm.Profiles()), 1u);
    EXPECT_TRUE(pm.LogHas(u"ERROR : The profile folder cannot be locked (" +
                          std::u16string(ProfileMachine::kProfiles) +
                          u"~Profil.lock.tmp): nothing is changed in it : Access is denied."))
        << halvard::testing::U8(pm.LogText());
}

}  // namespace
