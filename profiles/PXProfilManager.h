// CPXProfilManager: moves a profile between its file, the profile record and
// the engine's filters. Each exported profile function builds one on its
// stack, points it at the global record and engine, calls one member and
// lets it go; nothing of it outlives that call.
#pragma once

#include "Halvard.h"
#include "PXWinTypes.h"
#include "ProfileRecord.h"
#include "crypto/PXCrypto.h"
#include "engine/PXBackupEngine.h"
#include "strings/PXString.h"

class CPXProfilManager {
public:
    // The hexadecimal text of an encrypted password: written by
    // EncryptPassword, read by DecryptPassword. It grows as needed, and its
    // buffer is wiped when it is freed.
    CPXString szPasswordProfilMgt;
    // The engine whose filters are read, created or removed; null in the
    // manager of the exported EncryptPassword.
    CPXBackupEngine* pEngineProfilMgt = nullptr;
    // The record worked on; null in the manager of the exported EncryptPassword.
    PX_ARCHIVE_PROFILE_BACKUP* pxapbProfilMgt = nullptr;
    // The front end's callback, for the listing members; null when none.
    QWTLCALLBACK CBfunctionProfilMgt = nullptr;
    CPXCrypto cryptoProfilMgt;

    // Removes every engine filter and sets the record's backup choices back
    // to their working defaults; the current profile, the start-up paths,
    // the lists, the extension and bOthers are kept. Always 0.
    DWORD ResetProfile();

    // Leaves the upper-case hexadecimal text of `password` encrypted under
    // the machine's pass phrase in szPasswordProfilMgt. Deterministic: the
    // same password gives the same text. FALSE (and an empty text) when the
    // pass phrase or the cipher cannot be had.
    BOOL EncryptPassword(CPXString password);

    // The clear password of the text in szPasswordProfilMgt, into `password`.
    // FALSE, with `password` empty, for a text that is empty, of odd length,
    // not hexadecimal, too long, or that does not authenticate under the
    // machine's pass phrase: never a garbage password.
    BOOL DecryptPassword(CPXString& password);
};

// The longest hexadecimal password text DecryptPassword reads.
constexpr int PX_MAX_PASSWORD_HEX = 65536;
