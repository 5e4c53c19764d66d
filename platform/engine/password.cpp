#include <string_view>

#include "PXBackupEngine.h"
#include "win/text.h"

CPXBackupEngine::PasswordRefusal CPXBackupEngine::RefusePassword(LPCWSTR password) {
    if (!password) return PasswordRefusal::None;
    const std::u16string_view text(password);
    if (text.find_first_of(u"\r\n") != std::u16string_view::npos) return PasswordRefusal::LineBreak;
    // Counted in the form the job hands to the archive's key derivation.
    if (win::Utf16ToUtf8(text).size() > PXENGINE_MAX_PASSWORD_BYTES)
        return PasswordRefusal::TooLong;
    return PasswordRefusal::None;
}
