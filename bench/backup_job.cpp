// One backup job in a process of its own, so that the benchmark can time it
// and read its peak memory the same way as the peer's:
//
//   halvard_backup_job <storage folder> <archive name> [password]
//
// The machine map comes from HALVARD_MACHINE; everything below C:\Users is
// selected. Prints the number of files written; exits 0 on success.
#include <cstdio>
#include <string>

#include "PXBackupEngine.h"
#include "win/text.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <storage folder> <archive name> [password]\n", argv[0]);
        return 2;
    }
    const std::u16string storage = win::Utf8ToUtf16(argv[1]);
    const std::u16string name = win::Utf8ToUtf16(argv[2]);
    const std::u16string password = argc > 3 ? win::Utf8ToUtf16(argv[3]) : u"";

    CPXBackupEngine engine;
    engine.CreateFilters(u"TreeView_Folder", CPXString(u"C:\\Users\\"), nullptr, 4, nullptr);
    if (engine.MakeFileList() != 0) return 1;
    PXS_ARCHIVE_INFO job{};
    job.cbSize = sizeof job;
    job.pszStoragePath = storage.c_str();
    job.pszArchiveName = name.c_str();
    job.pszExtension = u"lmx";
    job.pszPassword = password.empty() ? nullptr : password.c_str();
    job.dwKeySize = password.empty() ? 0 : 128;
    job.dwOption1 = 1;
    job.i64VolumeSize = 335544320;
    const DWORD result = engine.BackupControl(&job);
    std::printf("%u files\n", static_cast<unsigned>(engine.dwNbFilesBackuped));
    return result == 0 ? 0 : 1;
}
