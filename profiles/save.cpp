// Saving the record's archive settings and the engine's filters into a
// profile file.
#include <algorithm>
#include <atomic>

#include "PXProfilManager.h"
#include "folder_lock.h"
#include "loaded_file.h"
#include "ProfileFormat.h"
#include "support/PX_LOG.h"
#include "unresolved_destination.h"
#include "win/filesecurity.h"
#include "win/heldfile.h"
#include "win/process.h"
#include "win/volume.h"
#include "win/win.h"
#include "xml_access.h"

namespace {

using profile_xml::AddChild;
using profile_xml::Node;

// Sets the text of `node` to `text` as it is: a user's text is never read
// as markup (a name "<![CDATA[x]]>" stays that), and one that XML cannot
// hold is stored in the service's escaped form, so that the load gives
// back the same text. False when it could not be set.
bool PutText(IPXXmlNode* node, LPCWSTR text, BOOL cdata = FALSE) {
    return node && node->SetLiteralText(text, cdata) >= 0;
}

// Adds child `name` with `text` under `parent`; false when it could not be
// added whole.
bool AddText(IPXXmlNode* parent, LPCWSTR name, LPCWSTR text, BOOL cdata = FALSE) {
    Node child = AddChild(parent, name);
    return PutText(child.get(), text, cdata);
}

// Sets the profile folder of `record` (the profile folder of the machine).
void FindProfileFolder(PX_ARCHIVE_PROFILE_BACKUP& record) {
    CPXProfilManager manager;
    manager.pxapbProfilMgt = &record;
    manager.GetAppDataPath();
}

// The temporary file of a save: held (locked) through `file` from its
// creation until it is put in place or removed, so that no cleanup of
// another process, host or PID namespace takes it for a dead save's.
struct HeldTemporary {
    CPXString path;
    HANDLE file = INVALID_HANDLE_VALUE;

    HeldTemporary() = default;
    HeldTemporary(const HeldTemporary&) = delete;
    HeldTemporary& operator=(const HeldTemporary&) = delete;
    ~HeldTemporary() { Close(); }

    // Whether the file is still at its name: one that is gone is never made
    // again, and the save fails.
    bool InPlace() const {
        if (win::IsFileAtPath(file, path)) return true;
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    // Removes the file (when it is still this save's) and lets it go.
    void Discard() {
        const DWORD error = ::GetLastError();
        if (file != INVALID_HANDLE_VALUE) win::DeleteHeldFile(file);
        Close();
        ::SetLastError(error);
    }
    void Close() {
        if (file != INVALID_HANDLE_VALUE) win::CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
    }
};

// A new empty file "~Profil.<process>.<n>.tmp" in `folder`, held by `temp`;
// false when none can be made. Its name is one that neither the listing nor
// the numbering takes.
bool CreateTemporaryFile(const CPXString& folder, HeldTemporary& temp) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 16; ++attempt) {
        temp.path.Format(u"%s~Profil.%u.%u.tmp", folder.c_str(), win::GetCurrentProcessId(),
                         counter++);
        temp.file = win::CreateHeldFile(temp.path, win::GENERIC_WRITE | win::DELETE);
        if (temp.file == INVALID_HANDLE_VALUE) {
            if (::GetLastError() == ERROR_FILE_EXISTS) continue;
            return false;
        }
        return true;
    }
    return false;
}

// Renames `temp` to a numbered profile file in `folder` without replacing
// any: the first of n, n + 1, ... that no file holds, or when none is left
// below 2^31, the lowest free number. Another process saving at the same
// time takes a number first, and this save takes the next. TRUE with
// `path` set when placed.
bool PlaceNewFile(const HeldTemporary& temp, const CPXString& folder, DWORD n, CPXString& path) {
    constexpr DWORD kLast = 0x7FFFFFFF;
    // 1 when placed, 0 when every number of [from, to] is taken, -1 on another failure.
    auto tryRange = [&](DWORD from, DWORD to) {
        for (DWORD k = from;; ++k) {
            CPXString name;
            name.Format(profile_file::kFileNameFormat, k);
            path = folder + name;
            if (!temp.InPlace()) return -1;
            if (win::MoveFileW(temp.path, path)) return 1;
            const DWORD error = ::GetLastError();
            if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return -1;
            if (k == to) return 0;
        }
    };
    n = std::clamp<DWORD>(n, 1, kLast);
    int placed = tryRange(n, kLast);
    if (placed == 0 && n > 1) placed = tryRange(1, n - 1);
    if (placed == 0) ::SetLastError(ERROR_FILE_EXISTS);
    return placed == 1;
}

}  // namespace

BOOL CPXProfilManager::SaveProfiles(CPXString strProfile, PX_ARCHIVE_PROFILE_BACKUP& pxapb) {
    PXLog.Enter(
        u"PXProfilManagment - BOOL PXProfilManagment::SaveProfiles(CPXString strProfile = %s, "
        u"PX_ARCHIVE_PROFILE_BACKUP & pxapb)",
        strProfile);
    profile_xml::Document doc = profile_xml::NewProfileDocument();
    if (!doc) return PXLog.Return(0);

    // Any path can be made current, but only a profile file is written over.
    // What lies at its name is looked at under the lock of its folder, held
    // to the act: a save of another front end over that file has then ended
    // (on FUSE a rename over a file is no single step, and meanwhile the
    // name leads nowhere), and the file it put there is seen. Where that lock
    // cannot be had, nothing is written in that folder.
    const CPXString current = pxapb.strCurrentFullProfilPath;
    win::LockFile folderLock;
    CPXString asked;       // the folder whose lock was asked for
    DWORD notLocked = 0;   // why that lock is not held (0: held)
    if (const DWORD locked = profile_folder::LockFolderOf(current, folderLock);
        locked != ERROR_PATH_NOT_FOUND) {
        asked = profile_folder::FolderOf(current);
        notLocked = locked;
    }
    const bool exists = !current.IsEmpty() && win::PathFileExistsW(current);
    const bool overwrite = exists && IsProfileFile(current);
    if (exists && !overwrite) {
        PXLog.Info(u"%s is not a profile file: a new profile file is written in the profile folder",
                   current);
        FindProfileFolder(pxapb);
    }
    // Without a profile folder a bare file name would land in the current
    // folder, where no listing would find it.
    if (pxapb.strCurrentProfilPath.IsEmpty()) FindProfileFolder(pxapb);
    if (pxapb.strCurrentProfilPath.IsEmpty()) {
        ::SetLastError(0);
        PXLog.Error(u"No profile folder: the profile is not saved");
        return PXLog.Return(0);
    }

    DWORD n = 0;
    GetLastProfilIncrement(pxapb.strCurrentProfilPath, &n);
    PXLog.Info(u"strProfile %s", strProfile);
    PXLog.Info(u"pxapb.strCurrentProfil %s", pxapb.strCurrentProfil);
    PXLog.Info(u"pxapb.strCurrentProfilPath %s", pxapb.strCurrentProfilPath);
    PXLog.Info(u"pxapb.strCurrentFullProfilPath %s", pxapb.strCurrentFullProfilPath);

    // The file is written whole, once, under a temporary name beside its
    // place, then put there: over the current file when it is overwritten,
    // under the first free number otherwise. A reader never sees a part of
    // it, and a save killed on the way leaves the profiles as they were.
    const CPXString folder =
        overwrite ? current.Left(current.ReverseFind(u'\\') + 1) : pxapb.strCurrentProfilPath;
    // From the check that the file is still the one loaded (or the number
    // still free) to the rename, no other front end changes the folder.
    if (folder != asked) {
        folderLock.Release();
        asked = folder;
        notLocked = profile_folder::Lock(folder, folderLock);
    }
    if (notLocked) {
        ::SetLastError(notLocked);
        PXLog.Error(u"The profile %s is not saved", overwrite ? current : folder);
        return PXLog.Return(0);
    }
    RemoveLeftoverFiles(folder);
    if (!overwrite) {
        PXLog.Info(u"Profile non existant on cree nouveau");
        CPXString name;
        name.Format(profile_file::kFileNameFormat, n);
        PXLog.Info(u"strProfile after naming %s ", folder + name);
    } else {
        PXLog.Info(u"Profile existant on ecrase");
        PXLog.Info(u"strProfile %s ", current);
    }
    win::SECURITY_DESCRIPTOR access = win::OwnerOnlySecurityDescriptor();
    if (overwrite) {
        DWORD needed = 0;
        if (!win::GetFileSecurityW(current, win::DACL_SECURITY_INFORMATION, &access, sizeof(access),
                                   &needed)) {
            PXLog.Error(u"The access of %s cannot be read: the profile is not saved", current);
            return PXLog.Return(0);
        }
        if (!(access.Mode & 0200)) {
            ::SetLastError(ERROR_ACCESS_DENIED);
            PXLog.Error(u"%s is read-only: the profile is not saved", current);
            return PXLog.Return(0);
        }
    }
    HeldTemporary temp;
    if (!CreateTemporaryFile(folder, temp)) {
        PXLog.Error(u"No temporary file can be made in %s: the profile is not saved", folder);
        return PXLog.Return(0);
    }
    // Given before anything is written into it.
    if (!win::SetFileSecurityWhereKept(temp.path, &access)) {
        temp.Discard();
        PXLog.Error(
            u"The access of the new profile file in %s cannot be set: the profile is not saved",
            folder);
        return PXLog.Return(0);
    }
    CPXString path = current;
    if (!overwrite) {
        CPXString name;
        name.Format(profile_file::kFileNameFormat, n);
        path = folder + name;
    }

    IPXXmlNode* rootNode = nullptr;
    if (doc->Create(temp.path, profile_file::kRoot, &rootNode) == 0) {
        PXLog.Info(u"Success Create XML config File");
    } else {
        PXLog.Info(u"Fail Create XML config File");
    }
    if (!rootNode) {
        temp.Discard();
        return PXLog.Return(0);
    }
    Node root(rootNode);

    // What a failed save must give back.
    const DWORD keySize = pxapb.dwEncryptionKeySize;
    const LONGLONG volumeSize = pxapb.i64VolumeSize;
    auto fail = [&](LPCWSTR line) {
        pxapb.dwEncryptionKeySize = keySize;
        pxapb.i64VolumeSize = volumeSize;
        temp.Discard();
        PXLog.Error(line, path);
        return PXLog.Return(0);
    };

    // Every element and text must go in: a file missing one would load as
    // another profile.
    bool whole = AddText(root.get(), profile_file::kProfileName, pxapb.strCurrentProfil);
    PXLog.Info(u"BackupDate %s", pxapb.strBackupDate);
    whole = AddText(root.get(), profile_file::kBackupDate, pxapb.strBackupDate) && whole;

    if (Node info = AddChild(root.get(), profile_file::kArchiveInformations)) {
        whole =
            AddText(info.get(), profile_file::kArchiveName, pxapb.strArchiveName, TRUE) && whole;
        if (!EncryptPassword(pxapb.strPassword))
            return fail(u"The password of %s cannot be encrypted: the profile is not saved");
        // The load refuses a longer text: the profile would never load again.
        if (szPasswordProfilMgt.GetLength() > PX_MAX_PASSWORD_HEX) {
            szPasswordProfilMgt.Empty();
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return fail(
                u"The password of %s is longer than a profile holds: the profile is not saved");
        }
        whole = AddText(info.get(), profile_file::kPassword, szPasswordProfilMgt) && whole;
        pxapb.dwEncryptionKeySize = profile_file::kSavedEncryptionKeySize;
        CPXString text;
        text.Format(u"%d", pxapb.dwEncryptionKeySize);
        whole = AddText(info.get(), profile_file::kEncryptionKeySize, text) && whole;
        whole = AddText(info.get(), profile_file::kExtension, pxapb.strExtension) && whole;
        pxapb.i64VolumeSize = profile_file::kSavedVolumeSize;
        text.Format(u"%I64d", profile_file::kSavedVolumeSize);
        whole = AddText(info.get(), profile_file::kVolumeSize, text) && whole;

        CPXString destination;
        const CPXString& folder = pxapb.strDestinationFolder;
        const CPXString asRead = profile_destination::StoredFormOf(pxapb);
        if (!pxapb.strBurningDriveLetter.IsEmpty()) {
            destination = pxapb.strBurningDriveLetter;
        } else if (!asRead.IsEmpty()) {
            PXLog.Info(
                u"The drive of %s was absent at load: the destination is written as it was read",
                asRead);
            destination = asRead;
        } else if (folder.GetAt(0) == u'\\') {
            PXLog.Info(u"NetWork Destination %s", folder);
            destination = folder;
        } else {
            PXLog.Info(u"No Network Path");
            const CString drive(folder.Left(3).c_str());
            const CPXString rest = folder.Mid(1);
            PXLog.Info(u"strLetter %s", drive);
            CString diskName, volumeName;
            DWORD partition = 0;
            if (GetPhysicalPropertyofDrive(drive, diskName, partition, volumeName)) {
                CPXString identity;
                identity.Format(u"|%s|%d|%s|", diskName, partition, volumeName);
                PXLog.Info(u"strPhysicalDestination %s", identity);
                destination = identity + rest;
                PXLog.Info(u"strFullDest %s", destination);
            } else {
                // An identity that cannot be read would match no drive when
                // loaded: the path is kept as it is.
                PXLog.Info(u"No drive identity for %s: the destination is stored as it is", folder);
                destination = folder;
            }
        }
        whole = AddText(info.get(), profile_file::kDestinationFolder, destination) && whole;
    } else {
        whole = false;
    }

    int count = 0;
    CPXBackupEngine* engine = pEngineProfilMgt;
    if (engine) engine->GetNbFilters(count);
    if (count == 0) {
        ::SetLastError(0);
        PXLog.Error(u"No Search filter ");
    }
    PXLog.Info(u"nombre de filtres %d", count);
    Node types = AddChild(root.get(), profile_file::kTypes);
    whole = types && whole;
    for (int i = 0; types && engine && i < count; ++i) {
        CPXString name, filterPath, extension, file;
        engine->GetFilterInfos(i, name, filterPath, extension, file);
        Node filter = AddChild(types.get(), profile_file::kFilter);
        whole = AddText(filter.get(), profile_file::kFilterName, name) && whole;
        Node kind = AddChild(filter.get(), profile_file::kParam1);
        Node value = AddChild(filter.get(), profile_file::kValue);
        whole = kind && value && whole;
        if (!file.IsEmpty()) {
            whole = PutText(kind.get(), profile_file::kKindFile) &&
                    PutText(value.get(), filterPath + file) && whole;
        } else if (!extension.IsEmpty()) {
            whole = PutText(kind.get(), profile_file::kKindExtension) &&
                    PutText(value.get(), extension) && whole;
        } else if (!filterPath.IsEmpty()) {
            whole = PutText(kind.get(), profile_file::kKindDirectory) &&
                    PutText(value.get(), filterPath) && whole;
        }
    }
    types.reset();

    if (!whole)
        return fail(u"The profile %s cannot be put together whole: the profile is not saved");
    if (doc->SaveToFile(temp.file) < 0)
        return fail(u"The profile file %s cannot be written: the profile is not saved");
    root.reset();
    doc.reset();
    // What the file holds is taken before it is put in place: there another
    // program may change it at once.
    const loaded_profile::Content written = loaded_profile::ContentOf(temp.path);
    if (overwrite) {
        if (!loaded_profile::StillThere(pxapb, current))
            return fail(
                u"%s is not the profile file that was loaded (it was replaced or changed since): "
                u"the profile is not saved");
        if (!temp.InPlace() ||
            !win::MoveFileExW(temp.path, current, win::MOVEFILE_REPLACE_EXISTING))
            return fail(u"The profile file %s cannot be replaced: the profile is not saved");
    } else if (!PlaceNewFile(temp, folder, n, path)) {
        path = folder;
        return fail(u"No profile file can be added in %s: the profile is not saved");
    }
    loaded_profile::Remember(pxapb, path, written);
    temp.Close();
    PXLog.Info(u"Profile written to %s", path);
    pxapb.strCurrentFullProfilPath = path;
    if (engine) engine->ClearFilters();
    return PXLog.Return(1);
}
