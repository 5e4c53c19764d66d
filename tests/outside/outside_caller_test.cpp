// A caller outside the library saves an index to a file and loads it back
// through the exported file functions, on the default machine (C: is "/").
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "PXFileArray.h"

namespace fs = std::filesystem;

namespace {

// Turns a host path into a C: path for the default machine, flipping each slash: /tmp/x becomes
// C:\tmp\x.
std::u16string WindowsPath(const fs::path& host) {
    std::u16string out = u"C:";
    for (char16_t c : host.generic_u16string()) out.push_back(c == u'/' ? u'\\' : c);
    return out;
}

class OutsideCaller : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps the folders of test runs that overlap apart.
        dir_ = fs::temp_directory_path() / ("halvard-outside-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    // Removes the folder and everything a test left in it, even after a failed assertion.
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

// Described entries; every folder on the way is described before its items.
void AddFile(CPXFileArray& a, const std::u16string& path, ULONGLONG size,
             DWORD attributes = FILE_ATTRIBUTE_ARCHIVE) {
    _tagPXFA_FILEINFO info{};
    info.dwFileAttributes = attributes;
    info.qwFileSize = size;
    // Copies the path with its terminating zero: two bytes for each char16_t, plus two for the
    // terminator.
    std::memcpy(info.cFileName, path.c_str(), 2 * (path.size() + 1));
    // Add returns zero when it refuses an entry.
    ASSERT_NE(a.Add(nullptr, &info, 0, 0, nullptr), 0u);
}

}  // namespace

TEST_F(OutsideCaller, SavesAndLoadsAnIndexThroughExportedFileFunctions) {
    CPXFileArray index;
    for (const char16_t* folder : {u"V:", u"V:\\docs", u"V:\\pics"})
        AddFile(index, folder, 0, FILE_ATTRIBUTE_DIRECTORY);
    AddFile(index, u"V:\\docs\\a.txt", 10);
    AddFile(index, u"V:\\docs\\b.txt", 20);
    AddFile(index, u"V:\\pics\\c.jpg", 30);
    const std::u16string file = WindowsPath(dir_ / "index.bin");

    HANDLE out = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE) << GetLastError();
    // SaveToFile and LoadFromFile return 1 on success; both go through handles from the library's
    // exported CreateFileW.
    ASSERT_EQ(index.SaveToFile(out), 1);
    ASSERT_TRUE(CloseHandle(out));

    HANDLE in = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr);
    ASSERT_NE(in, INVALID_HANDLE_VALUE) << GetLastError();
    CPXFileArray loaded;
    ASSERT_EQ(loaded.LoadFromFile(in), 1);
    ASSERT_TRUE(CloseHandle(in));
    // Equal counts alone could hide changed entries, so the raw data of both indexes is also
    // compared byte for byte.
    EXPECT_EQ(loaded.GetItemCount(1), index.GetItemCount(1));
    DWORD a = 0, b = 0;
    const void* original = index.GetRawData(&a);
    const void* copy = loaded.GetRawData(&b);
    ASSERT_EQ(a, b);
    EXPECT_EQ(std::memcmp(original, copy, a), 0);

    // Saving again over the file reports that it existed.
    out = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    // As on Windows, CREATE_ALWAYS succeeds over an existing file and still sets
    // ERROR_ALREADY_EXISTS.
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(CloseHandle(out));

    ASSERT_TRUE(DeleteFileW(file.c_str()));
    EXPECT_FALSE(fs::exists(dir_ / "index.bin"));
}

TEST_F(OutsideCaller, FileFunctionsReportFailuresWithWindowsErrors) {
    const std::u16string missing = WindowsPath(dir_ / "missing.bin");
    // Clearing the last error first shows that the failing call set it.
    SetLastError(0);
    EXPECT_EQ(CreateFileW(missing.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    const std::u16string inMissingFolder = WindowsPath(dir_ / "no" / "x.bin");
    EXPECT_EQ(CreateFileW(inMissingFolder.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                          nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // 9 is not a creation disposition this CreateFileW accepts, so the call is refused with
    // ERROR_INVALID_PARAMETER.
    EXPECT_EQ(CreateFileW(missing.c_str(), GENERIC_READ, 0, nullptr, 9, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(DeleteFileW(missing.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    const std::u16string file = WindowsPath(dir_ / "once.bin");
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // CREATE_NEW refuses a file that already exists, here one that is still open.
    EXPECT_EQ(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    ASSERT_TRUE(CloseHandle(h));
    EXPECT_FALSE(CloseHandle(h));  // closed twice
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(0x1234)));  // never issued
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // A handle that cannot write: the save fails instead of reporting success.
    HANDLE readOnly = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
    CPXFileArray index;
    AddFile(index, u"V:", 0, FILE_ATTRIBUTE_DIRECTORY);
    AddFile(index, u"V:\\a.txt", 1);
    // The failed write through a read-only handle is reported as 0 with ERROR_ACCESS_DENIED.
    EXPECT_EQ(index.SaveToFile(readOnly), 0);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(CloseHandle(readOnly));
}

TEST(OutsideExports, FileFunctionsAreFoundByName) {
    for (const char* name : {"CreateFileW", "CloseHandle", "DeleteFileW", "GetLastError", "SetLastError"}) {
        // RTLD_DEFAULT searches every loaded image, so each name must be exported under its plain
        // C name for an outside caller to find it.
        EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
    }
}
