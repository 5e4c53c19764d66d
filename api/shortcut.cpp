// The emergency shortcut: a link to "X:\Emergency" of the destination drive,
// at the root of that drive when it is not the user partition (a USB
// drive), else on the all-users desktop of the Windows installed on C:.
#include "api/shortcut.h"

#include "support/COS_Identify.h"
#include "Halvard.h"
#include "support/PX_LOG.h"
#include "api/PXFBackup.h"
#include "api/guard.h"
#include "api/run_gate.h"
#include "shelllink/ShellLink.h"
#include "win/shell.h"

namespace {

WCHAR Upper(WCHAR c) { return c >= u'a' && c <= u'z' ? static_cast<WCHAR>(c - 32) : c; }

// A name that stays a file in the folder it is put in: not empty, not "."
// or "..", and without a separator or drive colon that would lead elsewhere.
bool IsPlainFileName(const CPXString& name) {
    if (name.IsEmpty() || name == u"." || name == u"..") return false;
    return name.Find(u'\\') < 0 && name.Find(u'/') < 0 && name.Find(u':') < 0;
}

// Releases that let the installed system's own shell name the desktop.
bool IsOlderRelease(const COS_Identify& os) {
    return os.bVersion50 || os.bVersion51Personal || os.bVersion51 || os.bVersion51MediaCenter ||
           os.bVersion52Wow64;
}

// The all-users desktop into `folder` (MAX_PATH units). The older releases'
// shell library cannot be loaded here: both ways ask the machine for the
// same folder, and differ only in the line written when it has none.
bool CommonDesktop(WCHAR* folder) {
    COS_Identify os;
    os.IdentifyFrom(u"C:\\windows\\system32\\config");
    const bool older = IsOlderRelease(os);
    ::SetLastError(0);  // the failure line below carries the shell's own reason, or none
    if (win::SHGetSpecialFolderPathW(nullptr, folder, win::CSIDL_COMMON_DESKTOPDIRECTORY, FALSE)) {
        return true;
    }
    if (older) {
        PXLog.Error(u"No value obtain in SHGetSpecialFolderPath XP DESKTOP so creation of shortcut is impossible");
    } else {
        PXLog.Error(u"No value obtain in SHGetSpecialFolderPath DESKTOP so creation of shortcut is impossible");
    }
    return false;
}

}  // namespace

int CreateLink(LPCWSTR lpszPathObj, LPCWSTR lpszPathLink) {
    PXLog.Info(u"lpszPathObj : %s", lpszPathObj ? lpszPathObj : u"");
    CShellLink link;
    link.SetPath(lpszPathObj);
    return link.Save(lpszPathLink) ? 1 : 0;
}

DWORD CreateShortcut(LPCTSTR lpShortcutName) {
    return PXGuardOutsideRun(u"Halvard::CreateShortcut () -> Failed.", 0, [&]() -> DWORD {
        const CPXString name(lpShortcutName);
        PXLog.Enter(u"Halvard::CreateShortcut %s", name);
        const PX_ARCHIVE_PROFILE_BACKUP& profile = PXFBackup.PXProfile;
        const CPXString& destination = profile.strDestinationFolder;
        const CPXString strTargetFolder = destination.Left(1) + u":\\Emergency";
        PXLog.Info(u"PXFBackup.PXProfile.strUPLetter %s", profile.strUPLetter);
        PXLog.Info(u"PXFBackup.PXProfile.strDestinationFolder.Left(3) %s", destination.Left(3));

        // Without a destination drive there is nothing to point to, and a
        // name that is no plain file name would put the link elsewhere.
        if (destination.IsEmpty() || !IsPlainFileName(name)) {
            ::SetLastError(ERROR_INVALID_NAME);  // the reason the failure line gives
            PXLog.Error(u"Create shortcut  failed");
            return PXLog.Return(0);
        }

        CPXString strLinkPath;
        if (Upper(profile.strUPLetter[0]) != Upper(destination[0])) {
            PXLog.Info(u"Drive USB %s", destination);
            strLinkPath.Format(u"%s:\\%s", destination.Left(1), name);
            PXLog.Info(u"strLinkPath : %s", strLinkPath);
        } else {
            WCHAR tcTemp[MAX_PATH] = {};
            if (CommonDesktop(tcTemp)) {
                PXLog.Info(u"tcTemp : %s", tcTemp);
                // The recovery environment's own system drive is X:; the
                // installed system's desktop is on C:.
                std::u16string folder(tcTemp);
                for (std::size_t at = folder.find(u"X:\\"); at != std::u16string::npos;
                     at = folder.find(u"X:\\", at + 3)) {
                    folder[at] = u'C';
                }
                PXLog.Info(u"pxstrTemp : %s", name);
                strLinkPath.Format(u"%s\\%s", folder.c_str(), name);
                PXLog.Info(u"strLinkPath : %s", strLinkPath);
                PXLog.Info(u"strTargetFolder : %s", strTargetFolder);
            }
        }

        ::SetLastError(0);  // the failure line below carries the link's own reason, or none
        if (!strLinkPath.IsEmpty() && CreateLink(strTargetFolder, strLinkPath) == 1) {
            PXLog.Info(u"Create shortcut succeed");
        } else {
            PXLog.Error(u"Create shortcut  failed");
        }
        return PXLog.Return(0);
    });
}
