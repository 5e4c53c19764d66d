// A folder swapped for a link to outside the drive while the file calls run:
// the check of a path and the host call that follows it are apart in time,
// and nothing that happens in between may send the call outside the root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "temp_machine.h"
#include "win/volume.h"
#include "win/win.h"

namespace {

namespace fs = std::filesystem;
using halvard::testing::TempMachine;

struct HostItem {
    std::string content;
    fs::perms perms;
};

// Every item below `folder` with its content and permissions.
std::map<std::string, HostItem> Snapshot(const fs::path& folder) {
    // Keyed by path relative to folder. symlink_status gives a link's own permissions, so no link
    // is followed while recording.
    std::map<std::string, HostItem> items;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        std::stringstream content;
        if (item.is_regular_file()) content << std::ifstream(item.path(), std::ios::binary).rdbuf();
        items[fs::relative(item.path(), folder).string()] = {content.str(), item.symlink_status().permissions()};
    }
    return items;
}

// The content of a file read through the stand-in; "" when it cannot be opened.
std::string ReadThrough(LPCWSTR path) {
    // Reads at most 16 bytes, enough for "inside" and "outside".
    HANDLE h = win::CreateFileW(path, win::GENERIC_READ, 0, nullptr, win::OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    char buffer[16] = {};
    DWORD read = 0;
    win::ReadFile(h, buffer, sizeof buffer, &read, nullptr);
    win::CloseHandle(h);
    return std::string(buffer, read);
}

TEST(PathRace, FolderSwappedForALinkNeverSendsACallOutside) {
    TempMachine m;
    // The outside folder holds files with the names the calls use, so any call sent through the
    // link would change or reveal one of them. outside-only.txt exists only there.
    const fs::path outside = m.Folder() / "outside";
    fs::create_directories(outside / "sub");
    std::ofstream(outside / "f.txt") << "outside";
    std::ofstream(outside / "victim.txt") << "outside";
    std::ofstream(outside / "moved.txt") << "outside";
    std::ofstream(outside / "outside-only.txt") << "outside";
    std::ofstream(outside / "sub" / "g.txt") << "outside";
    const auto before = Snapshot(outside);

    m.WriteFile("d/f.txt", "inside");
    m.MakeDir("d/sub");
    const fs::path folder = m.DriveC() / "d";
    const fs::path link = m.DriveC() / "l";
    // l links to outside, and the swapper exchanges d and l in one renameat2 step. At each moment
    // C:\d is either the real folder or the link.
    fs::create_directory_symlink(outside, link);

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop) ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    });

    // Counts any content or listing entry seen from outside.
    int outsideReads = 0;
    int insideReads = 0;  // the calls still work between the swaps
    int calls = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
        ++calls;
        // Each round creates, truncates, reads, lists, changes attributes, makes a folder, moves
        // and deletes. Any of these sent through the link would show in the outside snapshot.
        HANDLE h = win::CreateFileW(u"C:\\d\\victim.txt", win::GENERIC_WRITE, 0, nullptr, win::CREATE_ALWAYS, 0,
                                    nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            win::WriteFile(h, "inside", 6, &written, nullptr);
            win::CloseHandle(h);
        }
        for (const char16_t* path : {u"C:\\d\\f.txt", u"C:\\d\\sub\\g.txt"}) {
            const std::string content = ReadThrough(path);
            if (content == "outside") ++outsideReads;
            if (content == "inside") ++insideReads;
        }
        win::WIN32_FIND_DATAW data;
        h = win::FindFirstFileW(u"C:\\d\\*", &data);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                if (std::u16string(data.cFileName) == u"outside-only.txt") ++outsideReads;
            } while (win::FindNextFileW(h, &data));
            win::FindClose(h);
        }
        win::SetFileAttributesW(u"C:\\d\\f.txt", FILE_ATTRIBUTE_READONLY);
        win::SetFileAttributesW(u"C:\\d\\f.txt", FILE_ATTRIBUTE_NORMAL);
        win::CreateDirectoryW(u"C:\\d\\made", nullptr);
        win::MoveFileW(u"C:\\d\\victim.txt", u"C:\\d\\moved.txt");
        win::DeleteFileW(u"C:\\d\\moved.txt");
        win::DeleteFileW(u"C:\\d\\victim.txt");
    }
    // The swapper is joined before the snapshot, so the check sees a tree that no longer changes.
    stop = true;
    swapper.join();

    EXPECT_EQ(outsideReads, 0) << "of " << calls << " rounds";
    const auto after = Snapshot(outside);
    // The count catches items made outside, such as made or moved.txt. The loop below catches
    // items deleted, rewritten or given new permissions.
    EXPECT_EQ(after.size(), before.size()) << "items made or deleted outside the drive";
    for (const auto& [name, item] : before) {
        const auto it = after.find(name);
        if (it == after.end()) {
            ADD_FAILURE() << name << " deleted outside the drive";
            continue;
        }
        EXPECT_EQ(it->second.content, item.content) << name;
        EXPECT_EQ(it->second.perms, item.perms) << name;
    }
    // At least one inside read shows the calls ran while the real folder was in place, so the zero
    // outside count does not come from every call failing.
    EXPECT_GT(insideReads, 0);
}

}  // namespace
