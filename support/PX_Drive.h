// Drive functions: a volume's system identifier, the recovery partition,
// and the creation of a folder path.
#pragma once

#include "mfc/cstring.h"

namespace PX_Drive {

// The 8-byte identifier of sector 0 of the drive whose designation starts
// `strDrive` ("C:" or "C:\"): the OEM name at offset 3, or on a volume with
// persistent access-control lists the bytes at offset 496. Empty when the
// volume cannot be opened or read.
CString GetSystemID(CString strDrive);

// TRUE when the volume keeps persistent access-control lists, or when its
// volume information cannot be read.
BOOL IsNTFS(CString strDrive);

}  // namespace PX_Drive

// The root ("D:\") of the first fixed drive from C: to Z: whose system
// identifier reads "RECOVERY" in any case; empty when there is none.
CString GetRecoveryDrive(void);

// Creates every missing level of `strPath` ("C:\A\B"). Always TRUE; a
// level that cannot be created writes an error line and the deeper ones
// are still tried.
BOOL CreateDir(CString strPath);

// The text of `path` before its first "\" (the whole text when it has
// none); `path` keeps what follows that "\".
CString PopPathComponent(CString& path);
