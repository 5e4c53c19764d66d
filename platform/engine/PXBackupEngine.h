// The backup engine: selects files by filters and exclusion lists, builds
// the list of files to back up, writes it as a ZIP archive cut into volumes
// (through libarchive), and reports what it does through a callback object.
//
// Every path it takes and gives is a Windows path ("C:\Users\alice\a.jpg");
// files are reached through the stand-in's Windows file functions, so the
// machine map decides what each drive is. Calls run on the caller's thread;
// the callback is called on that same thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "PXArchiveInfo.h"
#include "PXWinTypes.h"
#include "mfc/cstring.h"
#include "strings/PXString.h"
#include "strings/PXStringArray.h"

struct PX_ARCHIVE_PROFILE_BACKUP;

// What the engine reports. OnEngineEvent(event, phase, p1, p2, p3); the data
// pointers are valid for the length of the call only.
//   10, phase 0   a job starts (no data)
//    3, phase 2   progress of a job: p1 -> DWORD percentage of the bytes done, 0..100;
//                 p2 null, or -> DWORD PXENGINE_PROGRESS_RESENT when the same
//                 percentage is sent again: each second while the job waits
//                 for another job of its storage folder and archive name, so
//                 that the caller is asked (and can cancel) during the wait
//   18, phase 2   a job's counts: p1 -> DWORD files done, p2 -> ULONGLONG bytes done,
//                 p3 -> ULONGLONG total bytes
//   18, phase 0   GetCount's result: p1 -> DWORD files, p2 -> ULONGLONG bytes,
//                 p3 -> ULONGLONG 0
//   19, phase 0   a file was skipped because it could not be read, or a chosen
//                 folder or file is not there (error 2 or 3): p1 -> its
//                 0-terminated UTF-16 Windows path, p2 -> DWORD Windows error code
//   23, phase 0   an item passed over on purpose, not a skipped file (a symbolic
//                 link inside a walked folder, never followed): p1 -> its
//                 0-terminated UTF-16 Windows path; for the caller's trace log
//   24, phase 0   a job did not act on a file beside its volumes, at a name
//                 of its own commit, because another user owns it (planted in a
//                 shared folder): p1 -> its 0-terminated UTF-16 Windows path;
//                 for the caller's trace log. The job then fails with 5.
//    4, phase 0   a job ended (whatever the outcome): p1 -> DWORD the job's result
//                 (as BackupControl returns it), p2 -> DWORD files written,
//                 p3 -> DWORD files skipped
class CPXEngineCallback {
public:
    virtual DWORD OnEngineEvent(DWORD event, DWORD phase, void* p1, void* p2, void* p3) = 0;

protected:
    CPXEngineCallback() = default;
    CPXEngineCallback(const CPXEngineCallback&) = default;
    CPXEngineCallback& operator=(const CPXEngineCallback&) = default;
    ~CPXEngineCallback() = default;
};

// Event codes and phases, for the engine and for tests.
constexpr DWORD PXENGINE_EVENT_PROGRESS = 3;
constexpr DWORD PXENGINE_EVENT_END = 4;
constexpr DWORD PXENGINE_EVENT_START = 10;
constexpr DWORD PXENGINE_EVENT_COUNTS = 18;
constexpr DWORD PXENGINE_EVENT_SKIPPED = 19;
constexpr DWORD PXENGINE_EVENT_PASSED_OVER = 23;
constexpr DWORD PXENGINE_EVENT_NOT_OURS = 24;
constexpr DWORD PXENGINE_PHASE_INFO = 0;
constexpr DWORD PXENGINE_PHASE_RUNNING = 2;
// What p2 of a progress event points to when it repeats the last percentage.
constexpr DWORD PXENGINE_PROGRESS_RESENT = 1;

// Filter kinds of CreateFilters.
constexpr DWORD PXENGINE_FILTER_FILE = 0;    // one file: folder plus file name
constexpr DWORD PXENGINE_FILTER_FOLDER = 4;  // a folder and everything below it, maybe one extension

// Results of MakeFileList, BackupControl, GetCount and BuildLSTFile: 0 on
// success, otherwise a Windows error number:
//   ERROR_INVALID_PARAMETER (87)   BackupControl: a job refused (bad cbSize, no or
//                                  missing storage folder, a name or extension
//                                  empty or holding "\", "/", ":" or "..", a
//                                  volume size below 64 KiB, a password that
//                                  RefusePassword refuses); nothing written
//   ERROR_PATH_NOT_FOUND (3)       BackupControl: the storage folder does not exist
//                                  (one that cannot be looked at gives the error
//                                  met instead: 4 for no descriptor left, 5 ...);
//                                  BuildLSTFile: the list file's folder does not
//   ERROR_NO_MORE_FILES (18)       BackupControl: no file could be written (empty
//                                  list, or every file unreadable); nothing kept
//   ERROR_CANCELLED (1223)         BackupControl: bCancel was set (seen within a
//                                  second while waiting for another job too);
//                                  nothing kept
//   ERROR_WRITE_FAULT (29)         BackupControl, BuildLSTFile: writing failed (disk
//                                  full, a volume that cannot be renamed into place)
//   ERROR_NOT_ENOUGH_MEMORY (8)    any: memory ran out
//   ERROR_LOCK_VIOLATION (33)      BackupControl: another job of the same storage
//                                  folder and archive name (in this process or
//                                  another) still ran after a wait of 30 s;
//                                  nothing written
//   ERROR_INVALID_DATA (13)        BackupControl: the folder holds a commit journal
//                                  of this archive name that the engine did not
//                                  write; nothing changed
//   ERROR_ACCESS_DENIED (5)        BackupControl: the folder holds a commit journal
//                                  of this archive name, or a file of its commit,
//                                  that another user owns (event 24 names it);
//                                  nothing changed
//   ERROR_BUSY (170)               MakeFileList, GetCount, BuildLSTFile,
//                                  ClearListofFileToBackup, BackupControl called
//                                  (from the callback) while a job runs: refused,
//                                  nothing changed, no event sent
// A failed or cancelled BackupControl removes every volume it wrote and leaves
// an earlier archive of the same name as it was. A job that dies (the process
// killed) leaves the earlier archive or the new one whole, or a journal from
// which the next job of that folder and name restores one of them before it
// writes anything.
constexpr DWORD PXENGINE_ERROR_WRITE_FAULT = 29;

// The smallest volume size BackupControl accepts.
constexpr ULONGLONG PXENGINE_MIN_VOLUME_SIZE = 64 * 1024;

// The longest password BackupControl accepts, in bytes of its UTF-8 form,
// the form the job derives the archive's key from: 7-Zip takes no longer
// one for WinZip AES, and every reader of a backup must open it.
constexpr std::size_t PXENGINE_MAX_PASSWORD_BYTES = 99;

class CPXBackupEngine {
public:
    CPXBackupEngine();
    virtual ~CPXBackupEngine();
    CPXBackupEngine(const CPXBackupEngine&) = delete;
    CPXBackupEngine& operator=(const CPXBackupEngine&) = delete;

    // Set to 0 by the caller before a job; set to 1 (from the callback, or
    // another thread) to stop the job between files or chunks.
    BOOL bCancel = 0;
    // Receives the events; may be null (nothing is reported then).
    CPXEngineCallback* pCallback = nullptr;
    // Files written by the last BackupControl.
    DWORD dwNbFilesBackuped = 0;
    // Partition to scan, as the front end chose it.
    CString strEnginePartScan;

    // Adds one filter. kind 4: `path` is a folder taken with everything below
    // it, limited to files of `extension` when that is given ("jpg", ".jpg"
    // and "*.jpg" mean the same). kind 0: the one file `path` + `file`. A path
    // of a drive alone ("D:") means its root; an empty path means the base
    // path last given to GetCount or BuildLSTFile ("C:\" before). Other kinds
    // are kept (GetFilterInfos gives them back) but select nothing. TRUE.
    // (The five filter calls are virtual so that tests of the profile store
    // can put a stand-in in the engine's place.)
    virtual int CreateFilters(LPCWSTR name, CPXString path, LPCWSTR extension, DWORD kind, LPCWSTR file);
    // Both remove every filter and every file given to InsertElement. 0.
    virtual DWORD DeleteFilters();
    virtual int ClearFilters();
    // Removes only the filters created with the name `name` (compared
    // exactly); the other filters keep their order, and the files given to
    // InsertElement stay. The number of filters removed.
    DWORD DeleteFiltersNamed(LPCWSTR name);
    // The number of filters. 0.
    virtual DWORD GetNbFilters(int& count);
    // The four texts that created filter `index` (null texts as empty).
    // 0, or ERROR_INVALID_PARAMETER for an index out of range (texts untouched).
    virtual DWORD GetFilterInfos(int index, CPXString& name, CPXString& path, CPXString& extension,
                                 CPXString& file);
    // Adds one file to the selection. TRUE; FALSE for a null or empty path.
    int InsertElement(LPCWSTR path);

    // The exclusion lists, copied: a later change of the caller's list does
    // not reach the engine. Folders exclude everything below them (on a path
    // component boundary), files by whole path, extensions by a file's last
    // extension; all without regard to case (A-Z). 0.
    DWORD SetFoldersExcludedList(CPXStringArray& folders);
    DWORD SetFilesExcludedList(CPXStringArray& files);
    DWORD SetExtensionsExcludedList(CPXStringArray& extensions);

    // The reference time: while `enabled` is not 0, only files last written
    // at or after `time` are listed, whichever filter or inserted file names
    // them. GetCount and BuildLSTFile take it from the profile record they
    // are given; MakeFileList uses the last one set.
    void SetReferenceTime(BOOL enabled, FILETIME time);
    // Builds the list of files to back up afresh from the filters, the
    // inserted files and the exclusion lists: regular files only, each once,
    // symbolic links neither followed nor taken. 0 when built (even empty).
    DWORD MakeFileList();
    // Writes the list as an archive job (see PXArchiveInfo.h and the
    // results above). Sets dwNbFilesBackuped.
    DWORD BackupControl(PXS_ARCHIVE_INFO* job);
    // Reports what the last list could not take, as a job does before it
    // writes (event 19 each; event 23 for what it passed over on purpose),
    // for a selection with nothing to back up, which runs no job. The
    // number of events 19 sent.
    DWORD ReportUnlisted();
    // Empties the list of files to back up. 0.
    DWORD ClearListofFileToBackup();
    // The number of files in the list that MakeFileList built: 0 tells a
    // selection with nothing to back up from a job that failed.
    DWORD GetNbFilesToBackup() const;
    // Counts the files and bytes that the selection would back up (the list
    // is built afresh, with `basePath` standing for empty filter paths) and
    // reports them as event 18 in phase 0.
    DWORD GetCount(CPXString basePath, PX_ARCHIVE_PROFILE_BACKUP& profile);
    // Builds the list afresh and writes it to `path` as UTF-16 text with a
    // byte-order mark, one Windows path a line (CR LF).
    DWORD BuildLSTFile(LPCWSTR path, PX_ARCHIVE_PROFILE_BACKUP& profile);

    // Why BackupControl refuses `password` (null or empty: no password), a
    // password that not every reader of a backup takes: one longer than
    // PXENGINE_MAX_PASSWORD_BYTES in UTF-8, or one holding a carriage return
    // or a line feed (bsdtar reads a password up to the end of a line).
    enum class PasswordRefusal { None, TooLong, LineBreak };
    static PasswordRefusal RefusePassword(LPCWSTR password);
    // Whether BackupControl takes `password`.
    static bool PasswordFits(LPCWSTR password) {
        return RefusePassword(password) == PasswordRefusal::None;
    }

    // Whether BackupControl is running (the callback is being called from
    // it); safe to ask from any thread.
    bool IsJobRunning() const;

    // The list that MakeFileList built, in order (for the caller's tests):
    // the path of one item, empty past the end.
    std::size_t GetFileCountForTesting() const;
    std::u16string GetFileForTesting(std::size_t index) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};
