// Category options: the six category setters and their getters, the
// documents pair, ResetType, and the reader of "GpExt.xml".
#include "api/categories.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "Halvard.h"
#include "PXHistory.h"
#include "PXPE.h"
#include "support/PX_LOG.h"
#include "profiles/extension_text.h"
#include "profiles/xml_access.h"
#include "api/PXFBackup.h"
#include "api/guard.h"
#include "api/run_gate.h"
#include "win/win.h"

namespace {

struct Category {
    LPCWSTR setter;        // the export's name: its history entry
    LPCWSTR setterEntry;   // entry line of the setter
    LPCWSTR group;         // group of "GpExt.xml" and name of its filters
    BOOL PX_ARCHIVE_PROFILE_BACKUP::*flag;
};

constexpr Category kImage{u"SetImage", u"Halvard::SetImage(BOOL bImage = %s)", u"Pictures",
                          &PX_ARCHIVE_PROFILE_BACKUP::bImage};
constexpr Category kMusic{u"SetMusic", u"Halvard::SetMusic(BOOL bMusic = %s)", u"Music",
                          &PX_ARCHIVE_PROFILE_BACKUP::bMusic};
constexpr Category kVideo{u"SetVideo", u"Halvard::SetVideo(BOOL bVideo = %s)", u"Video",
                          &PX_ARCHIVE_PROFILE_BACKUP::bVideo};
constexpr Category kOffice{u"SetOfficeDocuments",
                           u"Halvard::SetOfficeDocuments(BOOL bOfficeDocuments = %s)", u"Offices",
                           &PX_ARCHIVE_PROFILE_BACKUP::bOfficeDocuments};
constexpr Category kEmail{u"SetEmail", u"Halvard::SetEmail(BOOL bEMail = %s)", u"Mail",
                          &PX_ARCHIVE_PROFILE_BACKUP::bEMail};
constexpr Category kFinancial{u"SetFinancial", u"Halvard::SetFinancial(BOOL bFinancial = %s)",
                              u"Financial", &PX_ARCHIVE_PROFILE_BACKUP::bFinancial};

LPCWSTR TrueFalse(BOOL b) { return b ? u"TRUE" : u"FALSE"; }

bool IsRecovery() {
    CPXPE pe;
    return pe.IsWinPE(0) != 0;
}

// One engine filter as GetFilterInfos gives it back.
struct Filter {
    CPXString name, path, extension, file;
};

std::vector<Filter> ReadFilters() {
    CPXBackupEngine& engine = PXFBackup.PXBackupEngine;
    int count = 0;
    engine.GetNbFilters(count);
    std::vector<Filter> filters;
    for (int i = 0; i < count; ++i) {
        Filter f;
        if (engine.GetFilterInfos(i, f.name, f.path, f.extension, f.file) == 0) filters.push_back(f);
    }
    return filters;
}

// Selecting a category adds the filters of its group that are not there
// yet, so that selecting it again (or after loading a profile that holds
// it) does not pile copies into the engine and into saved profiles.
void AddCategoryFilters(const Category& c) {
    CPXStringArray extensions;
    GetExtensionsOfGroup(c.group, extensions);
    const CPXString& basePath = PXFBackup.PXProfile.strBasePath;
    // The extensions already there, as a set: a group may hold many
    // thousands, and each is looked up once.
    std::unordered_set<std::u16string> present;
    for (const Filter& f : ReadFilters()) {
        if (f.name == c.group && f.file.IsEmpty() && (f.path == basePath || f.path.IsEmpty()))
            present.insert(f.extension.str());
    }
    for (int i = 0; i < extensions.GetSize(); ++i) {
        const CPXString extension = extensions[i];
        if (!present.insert(extension.str()).second) continue;
        PXLog.Info(u"Adding extension %s", extension);
        PXFBackup.PXBackupEngine.CreateFilters(c.group, basePath, extension, 4, nullptr);
    }
    extensions.RemoveAll();
}

DWORD SetCategory(const Category& c, BOOL b) {
    const CString failed = CString(u"Halvard::") + c.setter + u" () -> Failed.";
    return PXGuardOutsideRun(failed, 0, [&]() -> DWORD {
        PXLog.Enter(c.setterEntry, TrueFalse(b));
        GetHistoryInstance()->Add(c.setter);
        if (b) {
            AddCategoryFilters(c);
        } else {
            RemoveCategoryFilters({c.group});
        }
        // Kept in both environments, so that the getter reports the choice.
        PXFBackup.PXProfile.*c.flag = b;
        return PXLog.Return(0);
    });
}

DWORD GetSwitch(LPCWSTR entry, BOOL PX_ARCHIVE_PROFILE_BACKUP::*flag, DWORD command, DWORD type,
                bool reportMissingCallback) {
    return PXGuardOutsideRun(u"Halvard - getter of a category -> Failed.", 0, [&]() -> DWORD {
        PXLog.Enter(entry);
        const DWORD value = static_cast<DWORD>(PXFBackup.PXProfile.*flag);
        const PXCallbackDatum datum =
            type == PXDTYPE_NUMBER ? PXCallbackDatum::Number(value) : PXCallbackDatum::Flag(value);
        if (!PXSendToFrontEnd(command, nullptr, datum) && reportMissingCallback) {
            ::SetLastError(0);
            PXLog.Error(u"ERROR PXFBackup.CBfunction NULL");
        }
        return PXLog.Return(0);
    });
}

CPXString GpExtPath() {
    const PX_ARCHIVE_PROFILE_BACKUP& profile = PXFBackup.PXProfile;
    CPXString path;
    if (!IsRecovery()) {
        path.Format(u"%s%s", profile.strEnvironmentPath, u"Components\\Quenta\\GpExt.xml");
        PXLog.Info(u"Program files changes : %s", path);
        return path;
    }
    path.Format(u"%s%s", profile.strRPLetter, u"WINDOWS\\system32\\GpExt.xml");
    if (!win::PathFileExistsW(path)) path = u"X:\\WINDOWS\\system32\\GpExt.xml";
    return path;
}

}  // namespace

// The most groups, and extensions of one group, read from "GpExt.xml": real
// files hold dozens.
constexpr int kMaxGpExtEntries = 1024;

// The element after `node` with its name, or null past the last one. Past
// kMaxGpExtEntries (`index` counts from 1): null, with an error line when
// there are more.
static profile_xml::Node NextEntry(const profile_xml::Node& node, int index, LPCWSTR what) {
    profile_xml::Node next = profile_xml::NextSibling(node.get());
    if (next && index >= kMaxGpExtEntries) {
        ::SetLastError(0);  // what an earlier call left is not the reason
        PXLog.Error(u"More than %d %s in GpExt.xml, the others are not read", kMaxGpExtEntries, what);
        return profile_xml::Node();
    }
    return next;
}

DWORD GetExtensionsOfGroup(LPCWSTR group, CPXStringArray& extensions) {
    const CPXString path = GpExtPath();
    profile_xml::Document xml = profile_xml::NewDocument();
    if (!xml) {
        ::SetLastError(0);
        PXLog.Error(u"Failed to get xml interface");
        return 1;
    }
    ::SetLastError(0);  // the line below carries the load's own reason, or none
    if (xml->Load(path) < 0) {
        PXLog.Error(u"Failed to load xml file %s", path);
        return 1;
    }
    const std::u16string_view wanted(group ? group : u"");
    // The groups and their extensions are walked in document order, each
    // element reached from the one before it.
    const profile_xml::Node root = profile_xml::GetNode(xml.get(), u"/gpext");
    int g = 1;
    for (profile_xml::Node groupNode = profile_xml::FirstChild(root.get(), u"groupe"); groupNode;
         groupNode = NextEntry(groupNode, g++, u"groups")) {
        IPXXmlAttribute* attribute = nullptr;
        if (groupNode->GetAttribute(u"name", &attribute) < 0 || !attribute) continue;
        const std::unique_ptr<IPXXmlAttribute, profile_xml::Release> name(attribute);
        const profile_xml::Text value(name->GetValue());
        if (!value || value.Get().view() != wanted) continue;
        int e = 1;
        for (profile_xml::Node node = profile_xml::FirstChild(groupNode.get(), u"extension"); node;
             node = NextEntry(node, e++, u"extensions in a group")) {
            // An extension that names none ("", "*", ".", "*.*") would
            // select every file below the base path, and one with a wildcard
            // or a path separator names no extension either: refused.
            const profile_xml::Text text(node->GetText());
            const CPXString extension = text ? text.Get() : CPXString();
            if (profile_file::NamesAnExtension(extension.view())) {
                extensions.Add(extension);
            } else {
                ::SetLastError(0);
                PXLog.Error(u"GpExt.xml: the extension \"%s\" of the group %s names no extension, it is not used",
                            extension, group ? group : u"");
            }
        }
    }
    return 0;
}

void RemoveCategoryFilters(std::initializer_list<LPCWSTR> groups) {
    // Only the categories' own filters go: the folders and files the user
    // picked, and the single files, stay chosen.
    for (LPCWSTR g : groups) PXFBackup.PXBackupEngine.DeleteFiltersNamed(g);
}

DWORD SetMyDocuments(BOOL bMyDocuments) {
    return PXGuardOutsideRun(u"Halvard::SetMyDocuments () -> Failed.", 0, [&]() -> DWORD {
        PXLog.Enter(u"Halvard::SetMyDocuments(BOOL bMyDocuments = %s)", TrueFalse(bMyDocuments));
        return PXLog.Return(0);
    });
}

DWORD SetImage(BOOL bImage) { return SetCategory(kImage, bImage); }
DWORD SetMusic(BOOL bMusic) { return SetCategory(kMusic, bMusic); }
DWORD SetVideo(BOOL bVideo) { return SetCategory(kVideo, bVideo); }
DWORD SetOfficeDocuments(BOOL bOfficeDocuments) { return SetCategory(kOffice, bOfficeDocuments); }
DWORD SetEmail(BOOL bEMail) { return SetCategory(kEmail, bEMail); }
DWORD SetFinancial(BOOL bFinancial) { return SetCategory(kFinancial, bFinancial); }

DWORD GetMyDocuments(void) {
    return GetSwitch(u"Halvard::GetMyDocuments()", &PX_ARCHIVE_PROFILE_BACKUP::bMyDocuments,
                     PXDCOMMAND_CB_GET_MYDOCUMENTS, PXDTYPE_FLAG, false);
}
DWORD GetImage(void) {
    return GetSwitch(u"Halvard - DWORD GetImage()", &PX_ARCHIVE_PROFILE_BACKUP::bImage,
                     PXDCOMMAND_CB_GET_IMAGE, PXDTYPE_NUMBER, true);
}
DWORD GetMusic(void) {
    return GetSwitch(u"Halvard::GetMusic()", &PX_ARCHIVE_PROFILE_BACKUP::bMusic,
                     PXDCOMMAND_CB_GET_MUSIC, PXDTYPE_FLAG, false);
}
DWORD GetVideo(void) {
    return GetSwitch(u"Halvard::GetVideo()", &PX_ARCHIVE_PROFILE_BACKUP::bVideo,
                     PXDCOMMAND_CB_GET_VIDEO, PXDTYPE_FLAG, false);
}
DWORD GetOfficeDocuments(void) {
    return GetSwitch(u"Halvard::GetOfficeDocuments()", &PX_ARCHIVE_PROFILE_BACKUP::bOfficeDocuments,
                     PXDCOMMAND_CB_GET_OFFICEDOCUMENTS, PXDTYPE_FLAG, false);
}
DWORD GetEmail(void) {
    return GetSwitch(u"Halvard::GetEmail()", &PX_ARCHIVE_PROFILE_BACKUP::bEMail,
                     PXDCOMMAND_CB_GET_EMAIL, PXDTYPE_FLAG, false);
}
DWORD GetFinancial(void) {
    return GetSwitch(u"Halvard::GetFinancial()", &PX_ARCHIVE_PROFILE_BACKUP::bFinancial,
                     PXDCOMMAND_CB_GET_FINANCIAL, PXDTYPE_FLAG, false);
}

DWORD ResetType(void) {
    return PXGuardOutsideRun(u"Halvard::ResetType () -> Failed.", 0, [&]() -> DWORD {
        PXLog.Enter(u"Halvard::ResetType ()");
        PX_ARCHIVE_PROFILE_BACKUP& p = PXFBackup.PXProfile;
        p.bImage = p.bMusic = p.bVideo = p.bOfficeDocuments = p.bEMail = p.bFinancial = 0;
        p.bOthers = 0;
        // The switches and the engine agree: the categories' filters go too.
        RemoveCategoryFilters({kImage.group, kMusic.group, kVideo.group, kOffice.group,
                               kEmail.group, kFinancial.group});
        return PXLog.Return(0);
    });
}
