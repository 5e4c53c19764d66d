// No exception leaves the exported class: its members report failures
// through their result and the last-error code, whatever fails below them
// (memory, a machine map that cannot be read).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "PXFileArray.h"
#include "failing_allocations.h"
#include "temp_machine.h"
#include "win/machine.h"
#include "win/win.h"

namespace {

namespace fs = std::filesystem;
using halvard::testing::NeverThrows;
using halvard::testing::TempMachine;
using halvard::testing::Unarmed;

// Runs a shell command and returns std::system's status, where 0 means the whole command chain
// succeeded.
int Shell(const std::string& command) { return std::system(command.c_str()); }

TEST(NoException, MachineMapThatCannotBeRead) {
    TempMachine m;
    // Points the machine map at a file that does not exist. The reset makes the next access reread
    // it.
    setenv("HALVARD_MACHINE", (m.Folder() / "missing.ini").c_str(), 1);
    win::ResetMachineForTesting();
    CPXFileArray a;
    SetLastError(0);
    // Each member below must fail through its result or the error code rather than throw.
    EXPECT_EQ(a.OpenDrive(u'C'), 0);
    EXPECT_NE(GetLastError(), 0u);
    EXPECT_EQ(a.LoadVolume(u"C:", nullptr, 0), 0);
    EXPECT_EQ(a.Add(u"C:\\a.txt", nullptr, 0, 0, nullptr), 0u);
    a.AddDirectory(u"C:\\", 0, 0, nullptr, 0);
    // Even the root entry is absent here, so the count is 0 rather than 1.
    EXPECT_EQ(a.GetItemCount(1), 0u);
}

TEST(NoException, EveryAllocationOfTheIndexMembers) {
    TempMachine m;
    m.WriteFile("docs/a.txt", "alpha");
    m.WriteFile("docs/sub/b.txt", "beta");
    m.WriteFile("c.bin", "gamma");

    // Each named body below runs under NeverThrows from failing_allocations.h. As this file's
    // opening comment states, the members must report a failure through their result or last error
    // and never throw.
    NeverThrows("AddDirectory and the queries", [] {
        CPXFileArray a;
        a.AddDirectory(u"C:\\", 0, 4, nullptr, 0);
        const DWORD found = a.Add(u"C:\\docs\\sub\\b.txt", nullptr, PXFA_ADD_LOOKUP_ONLY, 0, nullptr);
        a.Add(u"C:\\docs\\new\\made.txt", nullptr, 0, 0, nullptr);
        a.GetPathName(found);
        a.GetPath(found);
        a.GetFileName(found);
        _tagPXFA_FILEINFO info{};
        a.GetFileInfo(found, &info);
        a.HasChildren(0, 0);
        a.GetItemCount(1);
        a.GetTotalSize();
        std::u16string text;
        a.Towstring("text", text);
    });
    NeverThrows("search", [] {
        CPXFileArray a;
        a.AddDirectory(u"C:\\", 0, 0, nullptr, 0);
        PX_FINDFILTER filter{};
        filter.dwFlags = PXFA_FIND_SUBTREE;
        filter.lpszStartDirectory = u"C:\\docs";
        filter.lpszNamePattern = u"*.txt";
        DWORD index = 0;
        HANDLE find = a.FindFirstFileW(index, &filter);
        // Walks all matches until FindNextFileW fails. A null find handle means nothing was found
        // or the search did not start.
        while (find && a.FindNextFileW(find, index)) {
        }
        if (find) a.FindClose(find);
    });
    NeverThrows("editing and comparing", [] {
        CPXFileArray a, b;
        a.AddDirectory(u"C:\\", 0, 0, nullptr, 0);
        b.AddDirectory(u"C:\\docs", 0, 0, nullptr, 0);
        a.CompareEntries(a.Add(u"C:\\docs", nullptr, PXFA_ADD_LOOKUP_ONLY, 0, nullptr), b,
                         b.Add(u"C:\\docs", nullptr, PXFA_ADD_LOOKUP_ONLY, 0, nullptr), PXFA_CMP_NAME);
        a.SubtractArray(b, PXFA_CMP_NAME | PXFA_CMP_PARENT);
        a.DeleteItem(a.Add(u"C:\\c.bin", nullptr, PXFA_ADD_LOOKUP_ONLY, 0, nullptr), 0);
        a.Compact(1);
        // Exercises copy construction and copy assignment in both directions.
        CPXFileArray copy(a);
        copy = b;
        a = copy;
    });
    NeverThrows("saving and loading", [&m] {
        CPXFileArray a;
        a.AddDirectory(u"C:\\", 0, 0, nullptr, 0);
        // File creation, rewinding and closing go through Unarmed rather than running directly in
        // the body.
        HANDLE file = Unarmed([] {
            return win::CreateFileW(u"C:\\saved.idx", win::GENERIC_READ | win::GENERIC_WRITE, 0, nullptr,
                                    win::CREATE_ALWAYS, 0, nullptr);
        });
        // Without a file there is nothing to save or load, so the body ends early.
        if (file == INVALID_HANDLE_VALUE) return;
        a.SaveToFile(file);
        // Rewinds to offset 0 so that LoadFromFile reads what SaveToFile wrote.
        Unarmed([file] {
            win::LARGE_INTEGER start{};
            return win::SetFilePointerEx(file, start, nullptr, win::FILE_BEGIN);
        });
        CPXFileArray b;
        b.LoadFromFile(file);
        Unarmed([file] { return win::CloseHandle(file); });
        DWORD size = 0;
        void* raw = a.GetRawData(&size);
        CPXFileArray c;
        c.SetRawData(raw, size);
        // The raw data goes in twice: once whole through SetRawData, and once through the start,
        // chunk and end calls.
        c.StartSetRawData(size);
        c.AddRawDataChunk(raw, size);
        c.EndSetRawData();
    });
}

TEST(NoException, EveryAllocationOfTheVolumeReaders) {
    // F: is a removable drive and N: a fixed one. Each is backed by an image file in the machine
    // folder and has a host folder as its root.
    TempMachine m("[drive F]\ntype = removable\nroot = f\ndevice = f.img\n"
                  "[drive N]\ntype = fixed\nroot = n\ndevice = n.img\n");
    // The host folder for F: mirrors the tree put into the FAT image below.
    fs::create_directories(m.Folder() / "f" / "dir");  // the tree the file system shows of the image
    std::ofstream(m.Folder() / "f" / "dir" / "x.txt") << "x\n";
    fs::create_directories(m.Folder() / "n");
    const std::string fat = (m.Folder() / "f.img").string();
    // mkfs.fat makes a 1024 KiB FAT image, then mtools makes ::/dir and copies x.txt into it.
    // MTOOLS_SKIP_CHECK lets mtools work on the image without its checks.
    ASSERT_EQ(Shell("mkfs.fat -C " + fat + " 1024 >/dev/null && echo x > " + m.Folder().string() + "/x.txt &&"
                    " MTOOLS_SKIP_CHECK=1 mmd -i " + fat + " ::/dir && MTOOLS_SKIP_CHECK=1 mcopy -i " + fat + " " +
                    m.Folder().string() + "/x.txt ::/dir/"),
              0);
    const std::string ntfs = (m.Folder() / "n.img").string();
    // Makes a 4 MiB file and formats it quickly with mkntfs; -F lets mkntfs work on a plain file.
    ASSERT_EQ(Shell("truncate -s 4M " + ntfs + " && mkntfs -q -F -f " + ntfs + " >/dev/null 2>&1"), 0);

    {  // Without failures both volumes load whole.
        CPXFileArray a, b;
        EXPECT_EQ(a.LoadVolume(u"F:", nullptr, 0), 1);
        EXPECT_EQ(a.GetItemCount(1), 3u);  // the root, dir and x.txt
        EXPECT_EQ(b.LoadVolume(u"N:", nullptr, 0), 1) << GetLastError();
        // An NTFS volume lists its system files, such as $MFT, so it holds many more entries than
        // the three of the FAT image.
        EXPECT_GT(b.GetItemCount(1), 10u);
    }
    NeverThrows("a FAT volume", [] {
        CPXFileArray a;
        a.LoadVolume(u"F:", nullptr, 0);
        std::vector<PXFA_RUN> runs;
        a.GetRunList(a.Add(u"F:\\dir\\x.txt", nullptr, PXFA_ADD_LOOKUP_ONLY, 0, nullptr), runs);
        a.CloseDrive();
    });
    NeverThrows("an NTFS volume", [] {
        CPXFileArray a;
        a.LoadVolume(u"N:", nullptr, 0);
        const DWORD mft = a.Add(u"N:\\$MFT", nullptr, PXFA_ADD_LOOKUP_ONLY, 0, nullptr);
        std::vector<PXFA_RUN> runs;
        a.GetRunList(mft, runs);
        // The entry data returned here belongs to the caller and is deleted at once.
        delete static_cast<PXFA_ENTRYDATA*>(a.FindEntryData(mft, 0));
        // Opens the drive first, and only on success adds the NTFS volume.
        if (a.OpenDrive(u'N')) a.AddNTFSVolume2(u"N:", nullptr, 0);
        a.CloseDrive();
    });
}

}  // namespace
