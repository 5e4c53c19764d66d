/*
 * Clears the engine's filters and returns the attached profile record's type selections, burn
 * drive, password, archive name, destination and sizes to their reset values; either part is
 * skipped when its pointer is null.
 */
#include "PXProfilManager.h"
#include "ProfileFormat.h"
#include "support/PX_LOG.h"

DWORD CPXProfilManager::ResetProfile() {
    PXLog.Enter(u"Halvard - DWORD ResetProfile()");
    if (pEngineProfilMgt) pEngineProfilMgt->DeleteFilters();
    if (PX_ARCHIVE_PROFILE_BACKUP* p = pxapbProfilMgt) {
        p->bMyDocuments = 0;
        p->bImage = 0;
        p->bMusic = 0;
        p->bVideo = 0;
        p->bOfficeDocuments = 0;
        p->bEMail = 0;
        p->bFinancial = 0;
        p->strBurningDriveLetter.Empty();
        p->bDoBurn = 0;
        p->strPassword = u"";
        p->strArchiveName = u"";
        p->strDestinationFolder = u"";
        p->strDestTemp.Empty();
        // The same key size a save writes into the record.
        p->dwEncryptionKeySize = profile_file::kSavedEncryptionKeySize;
        p->i64VolumeSize = profile_file::kResetVolumeSize;
    }
    // Always 0.
    return PXLog.Return(0);
}
