#include "PXBackupEngine.h"

#include "strings/PXString.h"

#include <string>
#include <vector>

struct CPXBackupEngine::State {
    std::vector<std::u16string> files;
};

CPXBackupEngine::CPXBackupEngine() : state_(std::make_unique<State>()) {}
CPXBackupEngine::~CPXBackupEngine() = default;

int CPXBackupEngine::CreateFilters(LPCWSTR, CPXString, LPCWSTR, DWORD, LPCWSTR) { return TRUE; }
DWORD CPXBackupEngine::GetFilterInfos(int, CPXString&, CPXString&, CPXString&, CPXString&) { return 87; }
DWORD CPXBackupEngine::DeleteFilters() { return 0; }
int CPXBackupEngine::ClearFilters() { return 0; }
DWORD CPXBackupEngine::GetNbFilters(int& count) {
    count = 0;
    return 0;
}
int CPXBackupEngine::InsertElement(LPCWSTR path) { return path && *path ? TRUE : FALSE; }
DWORD CPXBackupEngine::MakeFileList() { return 0; }
DWORD CPXBackupEngine::BackupControl(PXS_ARCHIVE_INFO*) {
    dwNbFilesBackuped = 0;
    return 0;
}
DWORD CPXBackupEngine::ClearListofFileToBackup() {
    state_->files.clear();
    return 0;
}
std::size_t CPXBackupEngine::GetFileCountForTesting() const { return state_->files.size(); }
const char16_t* CPXBackupEngine::GetFileForTesting(std::size_t index) const {
    return index < state_->files.size() ? state_->files[index].c_str() : nullptr;
}
DWORD CPXBackupEngine::SetFoldersExcludedList(CPXStringArray&) { return 0; }
DWORD CPXBackupEngine::SetFilesExcludedList(CPXStringArray&) { return 0; }
DWORD CPXBackupEngine::SetExtensionsExcludedList(CPXStringArray&) { return 0; }
