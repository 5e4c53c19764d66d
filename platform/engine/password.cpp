#include "PXBackupEngine.h"
#include "win/text.h"

bool CPXBackupEngine::PasswordFits(LPCWSTR password) {
    if (!password) return true;
    // Counted in the form the job hands to the archive's key derivation.
    return win::Utf16ToUtf8(password).size() <= PXENGINE_MAX_PASSWORD_BYTES;
}
