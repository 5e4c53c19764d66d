// Start-up: SetCB registers the front end's callback and fills the paths on
// which every later call relies (install folder, recovery and user
// partitions, base path, the user's folder); SetUP and SetBasePath store one
// text each.
#include "api/startup.h"

#include <algorithm>

#include "PXHistory.h"
#include "PXPE.h"
#include "support/PX_Drive.h"
#include "support/PX_LOG.h"
#include "api/PXFBackup.h"
#include "api/exclusions.h"
#include "api/guard.h"
#include "api/run_gate.h"
#include "win/registry.h"
#include "win/system.h"
#include "win/win.h"

namespace {

// The product's keys below HKEY_LOCAL_MACHINE, in the order they are tried,
// with the lines that say how each try went.
struct ProductKey {
    LPCWSTR path;
    LPCWSTR failed;
    LPCWSTR opened;
};
constexpr ProductKey kProductKeys[] = {
    {u"Software\\orvane\\lumidor\\", u"RegOpenKeyEx32 1 FAILED", u"RegOpenKeyEx32 1 success"},
    {u"SOFTWARE\\Wow6432Node\\Orvane\\Lumidor\\", u"RegOpenKeyEx64 1 FAILED",
     u"RegOpenKeyEx64 1 success"},
    {u"Software\\Brevant\\Recovery\\", u"RegOpenKeyEx32 2 FAILED", u"RegOpenKeyEx32 2 success"},
    {u"Software\\Wow6432Node\\Brevant\\Recovery\\", u"RegOpenKeyEx64 2 FAILED",
     u"RegOpenKeyEx64 2 success"},
};

// Opens the first product key that opens; null when none does.
win::HKEY OpenProductKey() {
    for (const ProductKey& k : kProductKeys) {
        win::HKEY key = nullptr;
        if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, k.path, 0, win::KEY_READ, &key) == 0) {
            PXLog.Info(k.opened);
            return key;
        }
        // The registry answers with a status and leaves the last error as
        // an earlier call left it: the line is written without one.
        ::SetLastError(0);
        PXLog.Error(k.failed);
    }
    return nullptr;
}

class ProductKeyHolder {
public:
    ProductKeyHolder() : key_(OpenProductKey()) {}
    ~ProductKeyHolder() {
        if (key_) win::RegCloseKey(key_);
    }
    ProductKeyHolder(const ProductKeyHolder&) = delete;
    ProductKeyHolder& operator=(const ProductKeyHolder&) = delete;
    win::HKEY get() const { return key_; }

private:
    win::HKEY key_;
};

bool IsDriveLetter(WCHAR c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// "X:" or "X:\" and nothing else: the only forms of "USERPART" that name
// a partition.
bool IsDriveDesignation(LPCWSTR text) {
    if (!IsDriveLetter(text[0]) || text[1] != u':') return false;
    return text[2] == 0 || (text[2] == u'\\' && text[3] == 0);
}

// The install folder from the value "InstallPath" of the product key, into
// `buffer` of MAX_PATH + 1 units. Only a text value (REG_SZ or
// REG_EXPAND_SZ) that fits MAX_PATH units with its terminator counts.
bool ReadInstallPath(win::HKEY key, WCHAR* buffer) {
    if (!key) return false;
    DWORD type = 0;
    DWORD bytes = MAX_PATH * sizeof(WCHAR);
    if (win::RegQueryValueExW(key, u"InstallPath", nullptr, &type, reinterpret_cast<BYTE*>(buffer),
                              &bytes) != 0) {
        return false;
    }
    if (type != win::REG_SZ && type != win::REG_EXPAND_SZ) return false;
    const DWORD units = bytes / sizeof(WCHAR);
    DWORD length = 0;
    while (length < units && buffer[length]) ++length;
    if (length >= MAX_PATH) return false;
    buffer[length] = 0;
    return true;
}

// The root ("D:\") of the drive that holds `path`, or C:\ when the path
// names no drive.
CPXString DriveRootOf(const CPXString& path) {
    if (IsDriveLetter(path.GetAt(0)) && path.GetAt(1) == u':') return path.Left(2) + u"\\";
    return CPXString(u"C:\\");
}

}  // namespace

CPXString GetBasePath(void) {
    PXLog.Enter(u"Halvard - DWORD GetBasePath()");
    CPXString result;
    {
        ProductKeyHolder key;
        // The value is read into a zeroed buffer one unit longer than the
        // byte count allows, so the text is always terminated.
        constexpr DWORD kBytes = 32766;
        std::u16string buffer(kBytes / sizeof(WCHAR) + 1, u'\0');
        DWORD bytes = kBytes;
        DWORD type = 0;
        if (key.get() && win::RegQueryValueExW(key.get(), u"UserPath", nullptr, &type,
                                               reinterpret_cast<BYTE*>(buffer.data()), &bytes) == 0) {
            PXLog.Info(u"RegQueryValueEx success");
            result = buffer.c_str();
        } else {
            ::SetLastError(0);  // the registry's status is no last error
            PXLog.Error(u"RegQueryValueEx FAILED");
        }
    }
    PXLog.Info(u"strBasePath %s ", PXFBackup.PXProfile.strBasePath);
    PXLog.Exit();
    return result;
}

DWORD SetCB(QWTLCALLBACK CBFunction) {
    return PXGuardOutsideRun(u"Halvard::SetCB () -> Failed.", 0, [&]() -> DWORD {
        PX_ARCHIVE_PROFILE_BACKUP& profile = PXFBackup.PXProfile;
        PXLog.Enter(u"Halvard - DWORD SetCB(QWTLCALLBACK CBFunction)");
        GetHistoryInstance()->Add(u"SetCb");

        if (!CBFunction) {
            ::SetLastError(0);
            PXLog.Error(u"QWTLCALLBACK is NULL Processus abort");
        } else {
            PXFBackup.CBfunction = CBFunction;
        }
        PXFBackup.PXBackupEngine.pCallback = &PXFBackup.PXMyCallBack;

        CPXPE pe;
        if (pe.IsWinPE(0)) {
            WCHAR userPart[MAX_PATH] = {0};
            const DWORD length = win::GetEnvironmentVariableW(u"USERPART", userPart, MAX_PATH);
            if (length >= MAX_PATH) userPart[0] = 0;  // did not fit: nothing was written
            PXLog.Info(u"USERPART %s", userPart);
            if (IsDriveDesignation(userPart)) {
                profile.strUPLetter = CPXString(userPart).Left(2) + u"\\";
                PXLog.Info(u"PXFBackup.PXProfile.strUPLetter %s", profile.strUPLetter);
                SetBasePath(userPart);
            } else {
                // Anything else would make the user partition "\" (the root
                // of whatever drive is current) or a path that is no drive.
                ::SetLastError(0);
                PXLog.Error(u"USERPART is not a drive such as D: or D:\\ : %s", userPart);
            }
        } else {
            profile.strUserPath = GetBasePath();
            if (profile.strUserPath.IsEmpty()) {
                ::SetLastError(0);
                PXLog.Error(u"Failed to Get Scan Path ! ");
            } else {
                // The categories are looked for on the drive of the user's
                // own folder, and the user partition follows it.
                profile.strBasePath = DriveRootOf(profile.strUserPath);
            }
        }

        {
            ProductKeyHolder key;
            WCHAR folder[MAX_PATH + 1] = {0};
            if (ReadInstallPath(key.get(), folder)) {
                PXLog.Info(u"RegQueryValueEx success");
            } else {
                ::SetLastError(0);  // the registry's status is no last error
                PXLog.Error(u"RegQueryValueEx FAILED");
                std::fill(std::begin(folder), std::end(folder), u'\0');
                win::GetModuleFileNameW(nullptr, folder, MAX_PATH);
                win::PathRemoveFileSpecW(folder);
            }
            CPXString environment = folder;
            // A folder of MAX_PATH - 1 units has no room for the backslash
            // in a MAX_PATH buffer; it still gets one.
            if (!win::PathAddBackslashW(folder)) environment += u"\\";
            else environment = folder;
            profile.strEnvironmentPath = environment;
            PXLog.Info(u"Location of Lumidor %s", profile.strEnvironmentPath);
        }
        PXLog.Info(u"CPXBackupEngine - Environment variable  : PXFBackup.PXProfile.strEnvironmentPath  = %s",
                   profile.strEnvironmentPath);
        if (profile.strEnvironmentPath.IsEmpty()) {
            ::SetLastError(0);
            PXLog.Error(u"PXFBackup.PXProfile.strEnvironmentPath  Is Null %s", profile.strEnvironmentPath);
        }

        if (profile.strRPLetter.IsEmpty()) {
            profile.strRPLetter = CPXString(GetRecoveryDrive());
            PXLog.Info(u"PXFBackup.PXProfile.strRPLetter = %s", profile.strRPLetter);
            if (profile.strRPLetter.IsEmpty()) {
                ::SetLastError(0);
                PXLog.Error(u"PXFBackup.PXProfile.strRPLetter.Is Null %s", profile.strRPLetter);
            }
        }

        if (profile.strUPLetter.IsEmpty()) {
            profile.strUPLetter = profile.strBasePath.Left(3);
            PXLog.Info(u"PXFBackup.PXProfile.strUPLetter = %s", profile.strUPLetter);
            if (profile.strUPLetter.IsEmpty()) {
                ::SetLastError(0);
                PXLog.Error(u"PXFBackup.PXProfile.strUPLetter.Is Null %s", profile.strUPLetter);
            }
        }

        if (pe.IsWinPE(0)) {
            profile.arrFoldersExcluded.RemoveAll();
            profile.arrFilesExcluded.RemoveAll();
            SetExcluded();
            PXFBackup.PXBackupEngine.SetFoldersExcludedList(profile.arrFoldersExcluded);
            PXFBackup.PXBackupEngine.SetExtensionsExcludedList(profile.arrExtensionsExcluded);
        }
        return PXLog.Return(0);
    });
}

DWORD SetUP(LPCTSTR lpUP) {
    return PXGuardOutsideRun(u"Halvard::SetUP () -> Failed.", 0, [&]() -> DWORD {
        PXLog.Enter(u"Halvard - DWORD SetUP(LPCTSTR lpUP = %s)", lpUP);
        PXFBackup.PXProfile.strUP = lpUP;
        return PXLog.Return(0);
    });
}

DWORD SetBasePath(LPCTSTR lpBasePath) {
    return PXGuardOutsideRun(u"Halvard::SetBasePath () -> Failed.", 0, [&]() -> DWORD {
        PXLog.Enter(u"Halvard - DWORD SetBasePath(LPCTSTR lpBasePath = %s)", lpBasePath);
        PXFBackup.PXProfile.strBasePath = lpBasePath;
        return PXLog.Return(0);
    });
}
