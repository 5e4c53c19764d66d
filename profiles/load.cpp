// Loading a profile file into the record and the engine's filters.
#include <string>
#include <vector>

#include "PXProfilManager.h"
#include "loaded_file.h"
#include "ProfileFormat.h"
#include "extension_text.h"
#include "support/PX_LOG.h"
#include "unresolved_destination.h"
#include "win/volume.h"
#include "win/win.h"
#include "xml_access.h"

namespace {

using profile_xml::ReadText;

// The C runtime's decimal reading of a text: blanks, a sign, digits up to
// the first other character; 0 when there are none. Saturates instead of
// overflowing.
LONGLONG DecimalOf(const CPXString& text) {
    int i = 0;
    while (text.GetAt(i) == u' ' || (text.GetAt(i) >= u'\t' && text.GetAt(i) <= u'\r')) ++i;
    bool negative = false;
    if (text.GetAt(i) == u'+' || text.GetAt(i) == u'-') negative = text.GetAt(i++) == u'-';
    unsigned long long value = 0;
    for (; text.GetAt(i) >= u'0' && text.GetAt(i) <= u'9'; ++i) {
        value = value * 10 + static_cast<unsigned>(text.GetAt(i) - u'0');
        if (value > 0x7FFFFFFFFFFFFFFFull) value = 0x7FFFFFFFFFFFFFFFull;
    }
    const auto v = static_cast<LONGLONG>(value);
    return negative ? -v : v;
}

// A handle open for reading on a file for as long as it lives
// (INVALID_HANDLE_VALUE when the file cannot be opened).
struct OpenedFile {
    HANDLE handle;
    explicit OpenedFile(LPCWSTR path)
        : handle(win::CreateFileW(path, win::GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  win::OPEN_EXISTING, 0, nullptr)) {}
    ~OpenedFile() {
        if (handle != INVALID_HANDLE_VALUE) win::CloseHandle(handle);
    }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
};

int CountOf(const CPXString& text, WCHAR c) {
    int n = 0;
    for (int i = 0; i < text.GetLength(); ++i) n += text.GetAt(i) == c ? 1 : 0;
    return n;
}

}  // namespace

BOOL CPXProfilManager::LoadProfiles(CPXString strProfile, PX_ARCHIVE_PROFILE_BACKUP& pxapb) {
    PXLog.Enter(
        u"CPXProfilManager - BOOL CPXProfilManager::LoadProfiles(CPXString strProfile = %s, "
        u"PX_ARCHIVE_PROFILE_BACKUP & pxapb)",
        strProfile);
    loaded_profile::Forget(pxapb);
    profile_xml::Document doc = profile_xml::NewProfileDocument();
    if (!doc) return PXLog.Return(0);
    // The file is marked, and what it holds taken, before it is read: one
    // replaced or changed while it is read, or after, then holds other bytes
    // than the ones remembered, and a save will not write over it.
    const OpenedFile mark(strProfile);
    const loaded_profile::Content content = mark.handle != INVALID_HANDLE_VALUE
                                                ? loaded_profile::ContentOf(mark.handle)
                                                : loaded_profile::Content{};
    if (doc->Load(strProfile) < 0) {
        PXLog.Info(u"CPXProfilManager - LoadProfiles => Failed to load xml file");
        return PXLog.Return(0);
    }

    // Everything is read into a copy: a file that fails half-way (a
    // password that does not decrypt) changes nothing.
    PX_ARCHIVE_PROFILE_BACKUP p = pxapb;
    CPXString unresolved;  // a destination whose drive is absent, as stored
    ReadText(doc.get(), profile_file::kPathProfileName, p.strCurrentProfil);
    ReadText(doc.get(), profile_file::kPathBackupDate, p.strBackupDate);

    if (profile_xml::GetNode(doc.get(), profile_file::kPathArchiveInformations)) {
        ReadText(doc.get(), profile_file::kPathArchiveName, p.strArchiveName);

        CPXString stored;
        if (ReadText(doc.get(), profile_file::kPathPassword, stored)) {
            if (stored.IsEmpty()) {
                p.strPassword.Empty();
            } else {
                PXLog.Info(u"Need to decrypt");
                szPasswordProfilMgt = stored;
                CPXString clear;
                const BOOL decrypted = DecryptPassword(clear);
                szPasswordProfilMgt.Empty();
                if (!decrypted) {
                    // Never a backup with a wrong or empty password taken
                    // from a damaged profile, or one of another pass phrase.
                    ::SetLastError(0);
                    PXLog.Error(
                        u"CPXProfilManager - LoadProfiles => Failed to decrypt the password");
                    return PXLog.Return(0);
                }
                p.strPassword = clear;
            }
        }

        CPXString text;
        if (ReadText(doc.get(), profile_file::kPathEncryptionKeySize, text))
            p.dwEncryptionKeySize = static_cast<DWORD>(DecimalOf(text));
        ReadText(doc.get(), profile_file::kPathExtension, p.strExtension);
        if (ReadText(doc.get(), profile_file::kPathVolumeSize, text))
            p.i64VolumeSize = DecimalOf(text);

        if (ReadText(doc.get(), profile_file::kPathDoBurn, text)) {
            if (text.CompareNoCase(u"1") == 0) {
                PXLog.Info(u"DoBurn = 1");
                p.strDestTemp = profile_file::kBurnWorkFolder;
                p.bDoBurn = 1;
            } else {
                PXLog.Info(u"DoBurn = 0");
                p.strDestTemp.Empty();
                p.bDoBurn = 0;
            }
        }

        CPXString destination;
        if (ReadText(doc.get(), profile_file::kPathDestinationFolder, destination)) {
            p.strDestinationFolder = destination;
            // "|disk|partition|volume|" + the path from its colon: the
            // letter that now carries that volume goes in front. A text
            // with fewer parts is taken as it stands.
            const bool remote = win::GetDriveTypeW(destination.Left(3)) == win::DRIVE_REMOTE;
            if (!remote && CountOf(destination, u'|') >= 4) {
                PXLog.Info(u"No Network");
                const int last = destination.ReverseFind(u'|');
                const CPXString rest = destination.Mid(last + 1);
                CPXString identity = destination.Left(last);
                identity.TrimLeft(u'|');
                const int volumeCut = identity.ReverseFind(u'|');
                const CPXString volume = identity.Mid(volumeCut + 1);
                const CPXString head = identity.Left(volumeCut);
                const int partCut = head.ReverseFind(u'|');
                const CPXString partText = head.Mid(partCut + 1);
                const CPXString disk = partCut >= 0 ? head.Left(partCut) : CPXString();
                const DWORD partition = static_cast<DWORD>(DecimalOf(partText));
                CString letter;
                if (!GetLetter(CString(disk.c_str()), partition, CString(volume.c_str()), letter)) {
                    PXLog.Info(u"No drive carries %s now: the destination is kept as stored",
                               destination);
                    unresolved = destination;
                }
                PXLog.Info(u"strLetter %s", letter);
                p.strDestinationFolder = CPXString(letter) + rest;
                PXLog.Info(u"pxapb.strDestinationFolder %s", p.strDestinationFolder);
            }
        }
    }

    // The filters: every category name sets its switch; the filter is made
    // again under its stored name, so that a category stays one when the
    // profile is saved again.
    std::vector<profile_xml::StoredFilter> filters;
    profile_xml::ForEachStoredFilter(doc.get(), [&](const profile_xml::StoredFilter& f) {
        // The refusal of the category setters: an extension filter that
        // names no extension would select every file of the drive.
        if (f.kind.Compare(profile_file::kKindExtension) == 0 &&
            !profile_file::NamesAnExtension(f.value.view())) {
            ::SetLastError(0);
            PXLog.Error(
                u"The extension \"%s\" of the filter %s names no extension: the filter is "
                u"left out",
                f.value, f.name);
            return;
        }
        for (const auto& c : profile_file::kCategoryNames) {
            if (f.name.Compare(c.filterName) != 0) continue;
            PXLog.Info(u"%s in Profile", c.filterName);
            switch (c.category) {
                case profile_file::Category::Image:
                    p.bImage = 1;
                    break;
                case profile_file::Category::Music:
                    p.bMusic = 1;
                    break;
                case profile_file::Category::Video:
                    p.bVideo = 1;
                    break;
                case profile_file::Category::MyDocuments:
                    p.bMyDocuments = 1;
                    break;
                case profile_file::Category::OfficeDocuments:
                    p.bOfficeDocuments = 1;
                    break;
                case profile_file::Category::EMail:
                    p.bEMail = 1;
                    break;
                case profile_file::Category::Financial:
                    p.bFinancial = 1;
                    break;
            }
        }
        filters.push_back(f);
    });

    pxapb = p;
    // One read but not marked (a link, or a file that came while the mark
    // was made) is remembered as unknown: what it held is not known, and it
    // can never be told from what lies at its name later.
    loaded_profile::Remember(pxapb, strProfile, content);
    profile_destination::SetUnresolved(pxapb, unresolved);
    if (CPXBackupEngine* engine = pEngineProfilMgt) {
        for (const profile_xml::StoredFilter& f : filters) {
            if (f.kind.Compare(profile_file::kKindExtension) == 0) {
                engine->CreateFilters(
                    f.name.IsEmpty() ? profile_file::kFilterExtension : f.name.c_str(), CPXString(),
                    f.value, 4, nullptr);
            } else if (f.kind.Compare(profile_file::kKindDirectory) == 0) {
                engine->CreateFilters(profile_file::kFilterTreeViewFolder, f.value, nullptr, 4,
                                      nullptr);
            } else if (f.kind.Compare(profile_file::kKindFile) == 0) {
                const int cut = f.value.ReverseFind(u'\\');
                engine->CreateFilters(f.name, f.value.Left(cut + 1), nullptr, 0,
                                      f.value.Mid(cut + 1));
            }
        }
    }
    return PXLog.Return(1);
}
