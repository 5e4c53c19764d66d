/*
 * Implements CPXBackupEngine over a private State. Filters, inserted files and exclusion lists are
 * collected first; MakeFileList, GetCount and BuildLSTFile then rebuild the file list from them
 * through BuildFileList, which also records what could not be listed. BackupControl hands the
 * list, minus the storage folder's own files, to RunJob. While jobRunning is set, every call that
 * rebuilds or clears the list returns ERROR_BUSY, because the job reads the list throughout.
 * Running out of memory becomes ERROR_NOT_ENOUGH_MEMORY; MakeFileList and GetCount then also empty
 * the list and the unlisted items.
 */
#include "PXBackupEngine.h"

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "job.h"
#include "profiles/ProfileRecord.h"
#include "selection.h"
#include "win/win.h"

namespace {

// A null text becomes an empty one, so filters and lookups never hold null.
std::u16string Text(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

std::vector<std::u16string> Texts(const CPXStringArray& list) {
    std::vector<std::u16string> out;
    out.reserve(static_cast<std::size_t>(list.GetSize()));
    // Each entry is copied, which is why a later change to the caller's array does not reach the
    // engine.
    for (int i = 0; i < list.GetSize(); ++i) out.push_back(list.GetAt(i).str());
    return out;
}

}  // namespace

struct CPXBackupEngine::State {
    std::vector<pxengine::Filter> filters;
    std::vector<std::u16string> singles;
    pxengine::Exclusions exclusions;
    pxengine::FileList files;
    std::vector<pxengine::Unlisted> unlisted;  // chosen but not listable: reported by the next job
    // Stands for empty filter paths. GetCount always replaces it; BuildLSTFile replaces it only
    // when the profile's base path is not empty.
    std::u16string basePath = u"C:\\";
    // A job reads `files` from start to end: nothing may replace them
    // meanwhile. Read from any thread (IsJobRunning).
    std::atomic<bool> jobRunning{false};
    std::uint64_t notBefore = 0;  // the reference time, 0 when none

    // The list and the unlisted items are rebuilt together, so the next job reports the unlisted
    // items of the same selection it writes.
    void Rebuild() { files = pxengine::BuildFileList(filters, singles, exclusions, basePath, notBefore, &unlisted); }
};

CPXBackupEngine::CPXBackupEngine() : state_(std::make_unique<State>()) {}
CPXBackupEngine::~CPXBackupEngine() = default;

int CPXBackupEngine::CreateFilters(LPCWSTR name, CPXString path, LPCWSTR extension, DWORD kind, LPCWSTR file) {
    // The kind is stored unchecked; unknown kinds are kept but select nothing.
    state_->filters.push_back({Text(name), path.str(), Text(extension), Text(file), kind});
    return TRUE;
}

// Clears the inserted files too, but leaves the exclusion lists, the built list and the unlisted
// items as they are.
DWORD CPXBackupEngine::DeleteFilters() {
    state_->filters.clear();
    state_->singles.clear();
    return 0;
}

DWORD CPXBackupEngine::DeleteFiltersNamed(LPCWSTR name) {
    // A null name matches filters created with an empty or null name, since Text stored those as
    // empty.
    const std::u16string_view wanted(name ? name : u"");
    const auto removed = std::erase_if(state_->filters, [&](const pxengine::Filter& f) { return f.name == wanted; });
    return static_cast<DWORD>(removed);
}

int CPXBackupEngine::ClearFilters() { return static_cast<int>(DeleteFilters()); }

DWORD CPXBackupEngine::GetNbFilters(int& count) {
    count = static_cast<int>(state_->filters.size());
    return 0;
}

DWORD CPXBackupEngine::GetFilterInfos(int index, CPXString& name, CPXString& path, CPXString& extension,
                                      CPXString& file) {
    // An index out of range leaves all four texts as the caller had them.
    if (index < 0 || static_cast<std::size_t>(index) >= state_->filters.size()) return ERROR_INVALID_PARAMETER;
    const auto& filter = state_->filters[static_cast<std::size_t>(index)];
    name = std::u16string_view(filter.name);
    path = std::u16string_view(filter.path);
    extension = std::u16string_view(filter.extension);
    file = std::u16string_view(filter.file);
    return 0;
}

int CPXBackupEngine::InsertElement(LPCWSTR path) {
    if (!path || !*path) return FALSE;
    state_->singles.emplace_back(path);
    return TRUE;
}

DWORD CPXBackupEngine::SetFoldersExcludedList(CPXStringArray& folders) {
    state_->exclusions.SetFolders(Texts(folders));
    return 0;
}

DWORD CPXBackupEngine::SetFilesExcludedList(CPXStringArray& files) {
    state_->exclusions.SetFiles(Texts(files));
    return 0;
}

DWORD CPXBackupEngine::SetExtensionsExcludedList(CPXStringArray& extensions) {
    state_->exclusions.SetExtensions(Texts(extensions));
    return 0;
}

void CPXBackupEngine::SetReferenceTime(BOOL enabled, FILETIME time) {
    // FILETIME's halves form one 64-bit count; high 1 and low 0 give 4294967296. An enabled time
    // of zero also gives 0, which reads as no reference time.
    state_->notBefore = enabled ? (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime : 0;
}

DWORD CPXBackupEngine::MakeFileList() {
    if (state_->jobRunning) return ERROR_BUSY;
    try {
        state_->Rebuild();
        return 0;
    } catch (const std::bad_alloc&) {
        // Emptied so that no half-built list or leftover unlisted items remain after the failure.
        state_->files.Clear();
        state_->unlisted.clear();
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

DWORD CPXBackupEngine::BackupControl(PXS_ARCHIVE_INFO* job) {
    if (state_->jobRunning) return ERROR_BUSY;  // one job at a time, the counts of the running one kept
    // Sets jobRunning for the whole call and clears it on every way out, including an exception
    // that escapes the try.
    struct Running {
        std::atomic<bool>& flag;
        explicit Running(std::atomic<bool>& f) : flag(f) { flag = true; }
        ~Running() { flag = false; }
    } running(state_->jobRunning);
    // Reset before the start event, so the callback never sees the previous job's count.
    dwNbFilesBackuped = 0;
    if (pCallback) pCallback->OnEngineEvent(PXENGINE_EVENT_START, PXENGINE_PHASE_INFO, nullptr, nullptr, nullptr);
    DWORD result = 0;
    DWORD written = 0;
    DWORD skipped = 0;
    try {
        // CheckJob validates the job before anything is listed or reported; a refusal skips both.
        result = pxengine::CheckJob(job);
        if (result == 0) {
            // The storage folder never goes into its own archive.
            const std::vector<const pxengine::ListedFile*> files = pxengine::OutsideStorage(
                state_->files.Files(), job->pszStoragePath, job->pszArchiveName, job->pszExtension);
            // What was chosen but could not be listed is reported, not dropped.
            skipped = ReportUnlisted();
            DWORD jobSkipped = 0;
            // The job gets a pointer to bCancel, so a 1 set from the callback or another thread is
            // seen between files.
            pxengine::JobContext context{&files, pCallback, &bCancel, &jobSkipped};
            result = pxengine::RunJob(*job, context, written);
            skipped += jobSkipped;
        }
    } catch (const std::bad_alloc&) {
        result = ERROR_NOT_ENOUGH_MEMORY;
    }
    // A failed job reports 0 files written, whatever it wrote before failing.
    dwNbFilesBackuped = result == 0 ? written : 0;
    if (pCallback) {
        // Locals copied so that the pointers passed stay valid for the whole call.
        DWORD code = result;
        DWORD files = dwNbFilesBackuped;
        // The skipped count goes out only for a job that succeeded; any failure sends 0.
        if (result != 0) skipped = 0;
        pCallback->OnEngineEvent(PXENGINE_EVENT_END, PXENGINE_PHASE_INFO, &code, &files, &skipped);
    }
    return result;
}

DWORD CPXBackupEngine::ReportUnlisted() {
    DWORD skipped = 0;
    for (const auto& item : state_->unlisted) {
        // Items only passed over on purpose (event 23) are not counted; only skipped items (event
        // 19) are.
        if (!item.noteOnly) ++skipped;
        if (!pCallback) continue;
        // A copy, whose data() is 0-terminated, so the callback gets a writable UTF-16 path that
        // lasts for the call.
        std::u16string path = item.path;
        DWORD error = item.error;
        if (item.noteOnly)
            pCallback->OnEngineEvent(PXENGINE_EVENT_PASSED_OVER, PXENGINE_PHASE_INFO, path.data(),
                                     nullptr, nullptr);
        else
            pCallback->OnEngineEvent(PXENGINE_EVENT_SKIPPED, PXENGINE_PHASE_INFO, path.data(),
                                     &error, nullptr);
    }
    return skipped;
}

DWORD CPXBackupEngine::ClearListofFileToBackup() {
    if (state_->jobRunning) return ERROR_BUSY;
    state_->files.Clear();
    state_->unlisted.clear();
    return 0;
}

DWORD CPXBackupEngine::GetNbFilesToBackup() const { return static_cast<DWORD>(state_->files.size()); }

// The base path is taken even when empty, and the reference time comes from the profile, replacing
// the one last set.
DWORD CPXBackupEngine::GetCount(CPXString basePath, PX_ARCHIVE_PROFILE_BACKUP& profile) {
    if (state_->jobRunning) return ERROR_BUSY;
    try {
        state_->basePath = basePath.str();
        SetReferenceTime(profile.bReferenceTimeGotFiles, profile.ftReferenceTimeGotFiles);
        state_->Rebuild();
    } catch (const std::bad_alloc&) {
        state_->files.Clear();
        state_->unlisted.clear();
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    DWORD files = 0;
    ULONGLONG bytes = 0;
    for (const auto& file : state_->files) {
        // Folder entries (empty folders) count neither as files nor as bytes.
        if (file.folder) continue;  // an empty folder is not a file
        ++files;
        bytes += file.size;
    }
    ULONGLONG zero = 0;
    // The third value is always 0 in phase 0.
    if (pCallback) pCallback->OnEngineEvent(PXENGINE_EVENT_COUNTS, PXENGINE_PHASE_INFO, &files, &bytes, &zero);
    return 0;
}

DWORD CPXBackupEngine::BuildLSTFile(LPCWSTR path, PX_ARCHIVE_PROFILE_BACKUP& profile) {
    // A null or empty path is refused before the busy check, so it gives 87 even while a job runs.
    if (!path || !*path) return ERROR_INVALID_PARAMETER;
    if (state_->jobRunning) return ERROR_BUSY;
    try {
        // An empty base path in the profile keeps the one given last.
        if (!profile.strBasePath.IsEmpty()) state_->basePath = profile.strBasePath.str();
        SetReferenceTime(profile.bReferenceTimeGotFiles, profile.ftReferenceTimeGotFiles);
        state_->Rebuild();
        // UTF-16 little-endian with a byte-order mark, CR LF after each path.
        std::u16string text(1, u'\xFEFF');
        for (const auto& file : state_->files) {
            if (file.folder) continue;
            text += file.Parent();
            text += file.Name();
            text += u"\r\n";
        }
        // CREATE_ALWAYS replaces an existing file; share 0 keeps others out while it is written.
        HANDLE out = win::CreateFileW(path, win::GENERIC_WRITE, 0, nullptr, win::CREATE_ALWAYS, 0, nullptr);
        if (out == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            // Only errors 2 and 3 become 3; every other failure to create, such as 5, is reported
            // as 29.
            return error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND
                                                                                  : PXENGINE_ERROR_WRITE_FAULT;
        }
        const std::size_t bytes = text.size() * sizeof(char16_t);
        const auto* data = reinterpret_cast<const unsigned char*>(text.data());
        bool ok = true;
        for (std::size_t done = 0; ok && done < bytes;) {
            // Writes of at most 1 MiB each, so every count fits a DWORD; 3 MiB plus 10 bytes takes
            // four writes.
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes - done, 1u << 20));
            DWORD written = 0;
            // A write shorter than asked counts as failure and ends the loop.
            ok = win::WriteFile(out, data + done, chunk, &written, nullptr) && written == chunk;
            done += chunk;
        }
        // The handle is closed even after a failed write, and a failed close is a write fault too.
        ok = win::CloseHandle(out) && ok;
        return ok ? 0 : PXENGINE_ERROR_WRITE_FAULT;
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

bool CPXBackupEngine::IsJobRunning() const { return state_->jobRunning; }

std::size_t CPXBackupEngine::GetFileCountForTesting() const { return state_->files.size(); }

std::u16string CPXBackupEngine::GetFileForTesting(std::size_t index) const {
    // An index past the end gives an empty path, not an error.
    return index < state_->files.size() ? state_->files[index].Path() : std::u16string();
}
