/*
 * Reads a volume's boot-sector identifier through the raw device, finds the recovery partition by
 * scanning fixed drives for that identifier, and creates a folder path one level at a time.
 * GetRecoveryDrive relies on GetSystemID, which asks IsNTFS which sector offset to read. CreateDir
 * uses PopPathComponent to take one level at a time off the rest of the path. Each function
 * catches every exception and stores it as the last error instead of letting it escape.
 */
#include "PX_Drive.h"

#include <cstring>

#include "PX_LOG.h"
#include "win/system.h"
#include "win/volume.h"
#include "win/win.h"

namespace PX_Drive {

CString GetSystemID(CString strDrive) try {
    PXLog.Enter(u"PX_Drive::GetSystemID(CString strDrive=%s)", strDrive);
    CString result;
    CString device;
    // Left(2) keeps only the drive designation, so "C:" and "C:\" both give \\.\C:, which opens
    // the volume itself rather than a file on it.
    device.Format(u"\\\\.\\%s", strDrive.Left(2));
    // A raw volume read takes whole sectors, so sector 0 is read entire and both candidate offsets
    // fall inside it.
    unsigned char sector[512] = {0};
    // Nine bytes keep the eight copied bytes null-terminated, because the conversion below is told
    // (-1) that the text ends at a null.
    char id[9] = {0};

    HANDLE h = win::CreateFileW(device, win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
                                nullptr, win::OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        PXLog.Error(u"Cannot open handle on drive %s", strDrive);
        return PXLog.Return(result);
    }
    DWORD read = 0;
    if (!win::ReadFile(h, sector, sizeof sector, &read, nullptr)) {
        PXLog.Error(u"Cannot read System ID from drive %s", strDrive);
        win::CloseHandle(h);
        return PXLog.Return(result);
    }
    // A volume without persistent ACLs yields bytes 3 to 10; one with them, or one whose volume
    // information cannot be read, yields bytes 496 to 503.
    std::memcpy(id, sector + (IsNTFS(strDrive) ? 496 : 3), 8);
    WCHAR text[9] = {0};
    win::MultiByteToWideChar(win::CP_ACP, 0, id, -1, text, 9);
    result = text;
    win::CloseHandle(h);
    return PXLog.Return(result);
} catch (...) {
    AfxSetLastErrorFromException();
    return CString();
}

BOOL IsNTFS(CString strDrive) try {
    PXLog.Enter(u"PX_Drive::IsNTFS(CString strDrive=%s)", strDrive);
    // Any designation is reduced to its root, so "C:" becomes "C:\" and "\\.\C:" would become
    // "\:\"; an empty string is passed on unchanged.
    if (!strDrive.IsEmpty()) strDrive = strDrive.Left(1) + u":\\";
    WCHAR name[MAX_PATH] = {0}, fileSystem[MAX_PATH] = {0};
    DWORD maxComponent = 0, flags = 0;
    // Starts as TRUE, so a failed volume query makes GetSystemID read offset 496.
    BOOL result = TRUE;
    if (win::GetVolumeInformationW(strDrive, name, MAX_PATH, nullptr, &maxComponent, &flags, fileSystem,
                                   MAX_PATH)) {
        result = (flags & win::FILE_PERSISTENT_ACLS) ? TRUE : FALSE;
    }
    return static_cast<BOOL>(PXLog.Return(static_cast<DWORD>(result)));
} catch (...) {
    AfxSetLastErrorFromException();
    return TRUE;
}

}  // namespace PX_Drive

CString GetRecoveryDrive(void) try {
    // Only fixed drives are opened. A drive whose sector cannot be read gives an empty identifier
    // and is passed over.
    for (WCHAR letter = u'C'; letter <= u'Z'; ++letter) {
        CString root;
        root.Format(u"%c:\\", letter);
        if (win::GetDriveTypeW(root) != win::DRIVE_FIXED) continue;
        if (win::_wcsicmp(PX_Drive::GetSystemID(root), u"RECOVERY") == 0) return root;
    }
    return CString();
} catch (...) {
    AfxSetLastErrorFromException();
    return CString();
}

CString PopPathComponent(CString& path) try {
    const int slash = path.Find(u'\\');
    // A path without a backslash, or an empty one, is returned whole and then emptied, which ends
    // CreateDir's loop.
    if (path.IsEmpty() || slash < 0) {
        CString all = path;
        path.Empty();
        return all;
    }
    CString first = path.Left(slash);
    // For example, "A\B\C" returns "A" and leaves "B\C"; "A\" returns "A" and leaves an empty
    // path.
    path = path.Mid(slash + 1);
    return first;
} catch (...) {
    AfxSetLastErrorFromException();
    return CString();
}

BOOL CreateDir(CString strPath) try {
    // The levels are the path's own components: after the drive ("C:") when
    // it has one, after its leading backslashes when it has none (a path on
    // the recovery environment's current drive, "\Emergency\").
    CString current;
    CString rest = strPath;
    const bool drive = rest.GetLength() >= 2 && rest[1] == u':' &&
                       ((rest[0] >= u'A' && rest[0] <= u'Z') || (rest[0] >= u'a' && rest[0] <= u'z'));
    if (drive) {
        current = rest.Left(2);
        rest = rest.Mid(2);
    }
    // Leading slashes of either kind stay in `current` as the root. For example, "C:\A\B" starts
    // with current "C:\" and rest "A\B".
    int lead = 0;
    while (lead < rest.GetLength() && (rest[lead] == u'\\' || rest[lead] == u'/')) ++lead;
    current += rest.Left(lead);
    rest = rest.Mid(lead);
    while (!rest.IsEmpty()) {
        const CString component = PopPathComponent(rest);
        if (component.IsEmpty()) continue;  // a doubled or trailing backslash
        // A separator is added only when current does not already end in one, so the root "C:\"
        // becomes "C:\A" and not "C:\\A".
        if (!current.IsEmpty() && current[current.GetLength() - 1] != u'\\' &&
            current[current.GetLength() - 1] != u'/')
            current += u"\\";
        current += component;
        // Opening with backup semantics works on an existing folder, so an existing level is only
        // probed and closed. Creation is tried only when the open fails.
        HANDLE h = win::CreateFileW(current, win::GENERIC_READ | win::GENERIC_WRITE,
                                    win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr, win::OPEN_EXISTING,
                                    win::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            win::CloseHandle(h);
        } else if (!win::CreateDirectoryW(current, nullptr)) {
            PXLog.Error(u"CreateDir: Cannot create directory %s", current);
        }
    }
    return TRUE;
} catch (...) {
    AfxSetLastErrorFromException();
    return TRUE;
}
