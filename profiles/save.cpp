// Saving the record's archive settings and the engine's filters into a
// profile file.
#include "PXProfilManager.h"
#include "ProfileFormat.h"
#include "support/PX_LOG.h"
#include "win/volume.h"
#include "win/win.h"
#include "xml_access.h"

namespace {

using profile_xml::AddChild;
using profile_xml::Node;

// Adds child `name` with `text` under `parent`; null when it could not be added.
Node AddText(IPXXmlNode* parent, LPCWSTR name, LPCWSTR text) {
    Node child = AddChild(parent, name);
    if (child) child->SetText(text);
    return child;
}

// Sets the profile folder of `record` (the profile folder of the machine).
void FindProfileFolder(PX_ARCHIVE_PROFILE_BACKUP& record) {
    CPXProfilManager manager;
    manager.pxapbProfilMgt = &record;
    manager.GetAppDataPath();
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
    const CPXString current = pxapb.strCurrentFullProfilPath;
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

    CPXString path;
    if (!overwrite) {
        PXLog.Info(u"Profile non existant on cree nouveau");
        // The first number from n on that names no file yet.
        for (;; ++n) {
            CPXString name;
            name.Format(profile_file::kFileNameFormat, n);
            path = pxapb.strCurrentProfilPath + name;
            if (!win::PathFileExistsW(path)) break;
            if (n >= 0x7FFFFFFF) {
                ::SetLastError(0);
                PXLog.Error(u"No free profile number in %s: the profile is not saved",
                            pxapb.strCurrentProfilPath);
                return PXLog.Return(0);
            }
        }
        PXLog.Info(u"strProfile after naming %s ", path);
    } else {
        PXLog.Info(u"Profile existant on ecrase");
        path = current;
        PXLog.Info(u"strProfile %s ", path);
    }

    IPXXmlNode* rootNode = nullptr;
    if (doc->Create(path, profile_file::kRoot, &rootNode) == 0) {
        PXLog.Info(u"Success Create XML config File");
    } else {
        PXLog.Info(u"Fail Create XML config File");
    }
    if (!rootNode) return PXLog.Return(0);
    Node root(rootNode);

    // What a failed save must give back.
    const DWORD keySize = pxapb.dwEncryptionKeySize;
    const LONGLONG volumeSize = pxapb.i64VolumeSize;
    // The profile file is written whole at the end; the saves on the way go
    // to a working copy beside it, so it is never left half written.
    // A file of that name that is not ours is left alone (and not used).
    const CPXString working = path + u".part";
    const bool useWorking = !win::PathFileExistsW(working);
    auto saveWorking = [&] {
        if (useWorking) doc->Save(working);
    };
    auto dropWorking = [&] {
        if (useWorking) win::DeleteFileW(working);
    };
    auto fail = [&](LPCWSTR line) {
        pxapb.dwEncryptionKeySize = keySize;
        pxapb.i64VolumeSize = volumeSize;
        dropWorking();
        ::SetLastError(0);
        PXLog.Error(line, path);
        return PXLog.Return(0);
    };

    AddText(root.get(), profile_file::kProfileName, pxapb.strCurrentProfil);
    {
        Node date = AddChild(root.get(), profile_file::kBackupDate);
        PXLog.Info(u"BackupDate %s", pxapb.strBackupDate);
        if (date) date->SetText(pxapb.strBackupDate);
    }

    if (Node info = AddChild(root.get(), profile_file::kArchiveInformations)) {
        if (AddText(info.get(), profile_file::kArchiveName,
                    CPXString(profile_file::kCdataOpen) + pxapb.strArchiveName +
                        profile_file::kCdataClose))
            saveWorking();
        if (!EncryptPassword(pxapb.strPassword))
            return fail(u"The password of %s cannot be encrypted: the profile is not saved");
        if (AddText(info.get(), profile_file::kPassword, szPasswordProfilMgt)) saveWorking();
        if (Node size = AddChild(info.get(), profile_file::kEncryptionKeySize)) {
            pxapb.dwEncryptionKeySize = profile_file::kSavedEncryptionKeySize;
            CPXString text;
            text.Format(u"%d", pxapb.dwEncryptionKeySize);
            size->SetText(text);
            saveWorking();
        }
        if (AddText(info.get(), profile_file::kExtension, pxapb.strExtension)) saveWorking();
        if (Node size = AddChild(info.get(), profile_file::kVolumeSize)) {
            pxapb.i64VolumeSize = profile_file::kSavedVolumeSize;
            CPXString text;
            text.Format(u"%I64d", profile_file::kSavedVolumeSize);
            size->SetText(text);
            saveWorking();
        }

        CPXString destination;
        const CPXString& folder = pxapb.strDestinationFolder;
        if (!pxapb.strBurningDriveLetter.IsEmpty()) {
            destination = pxapb.strBurningDriveLetter;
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
        if (AddText(info.get(), profile_file::kDestinationFolder, destination)) saveWorking();
    }

    int count = 0;
    CPXBackupEngine* engine = pEngineProfilMgt;
    if (engine) engine->GetNbFilters(count);
    if (count == 0) {
        ::SetLastError(0);
        PXLog.Error(u"No Search filter ");
    }
    PXLog.Info(u"nombre de filtres %d", count);
    if (Node types = AddChild(root.get(), profile_file::kTypes); types && engine) {
        for (int i = 0; i < count; ++i) {
            CPXString name, filterPath, extension, file;
            engine->GetFilterInfos(i, name, filterPath, extension, file);
            Node filter = AddChild(types.get(), profile_file::kFilter);
            if (!filter) continue;
            AddText(filter.get(), profile_file::kFilterName, name);
            Node kind = AddChild(filter.get(), profile_file::kParam1);
            Node value = AddChild(filter.get(), profile_file::kValue);
            if (!file.IsEmpty()) {
                if (kind) kind->SetText(profile_file::kKindFile);
                if (value) value->SetText(filterPath + file);
            } else if (!extension.IsEmpty()) {
                if (kind) kind->SetText(profile_file::kKindExtension);
                if (value) value->SetText(extension);
            } else if (!filterPath.IsEmpty()) {
                if (kind) kind->SetText(profile_file::kKindDirectory);
                if (value) value->SetText(filterPath);
            }
        }
    }

    if (doc->Save(path) < 0)
        return fail(u"The profile file %s cannot be written: the profile is not saved");
    dropWorking();
    pxapb.strCurrentFullProfilPath = path;
    root.reset();
    doc.reset();
    if (engine) engine->ClearFilters();
    return PXLog.Return(1);
}
