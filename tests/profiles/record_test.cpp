/*
 * Checks PX_ARCHIVE_PROFILE_BACKUP on two counts. A newly constructed record must leave every
 * switch, time, number, text and list at zero or empty. Its members must also sit at fixed byte
 * offsets, in a record of 976 bytes. The first test constructs over poisoned memory, and the
 * second reads the raw bytes of a record back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "profiles/ProfileRecord.h"

namespace {

TEST(ProfileRecord, FreshRecordIsAllZeroAndEmpty) {
    // Built over dirty memory, so a member left uninitialised would show.
    alignas(PX_ARCHIVE_PROFILE_BACKUP) unsigned char raw[sizeof(PX_ARCHIVE_PROFILE_BACKUP)];
    std::memset(raw, 0xA5, sizeof raw);
    // Placement new runs the constructor without zeroing the storage first.
    auto* p = new (raw) PX_ARCHIVE_PROFILE_BACKUP;
    const BOOL switches[] = {p->bMyDocuments,           p->bImage, p->bMusic,     p->bVideo,
                             p->bOfficeDocuments,       p->bEMail, p->bFinancial, p->bOthers,
                             p->bReferenceTimeGotFiles, p->bDoBurn};
    for (BOOL b : switches) EXPECT_EQ(b, 0);
    EXPECT_EQ(p->ftReferenceTimeGotFiles.dwLowDateTime, 0u);
    EXPECT_EQ(p->ftReferenceTimeGotFiles.dwHighDateTime, 0u);
    EXPECT_EQ(p->dwEncryptionKeySize, 0u);
    EXPECT_EQ(p->i64VolumeSize, 0);
    EXPECT_EQ(p->qwReserved, 0u);
    const CPXString* texts[] = {&p->strPassword,
                                &p->strArchiveName,
                                &p->strDestinationFolder,
                                &p->strExtension,
                                &p->strReserved1,
                                &p->strReserved2,
                                &p->strUP,
                                &p->strCurrentProfil,
                                &p->strCurrentProfilPath,
                                &p->strCurrentFullProfilPath,
                                &p->strBackupDate,
                                &p->strBurningDriveLetter,
                                &p->strDestTemp,
                                &p->strRPLetter,
                                &p->strUPLetter,
                                &p->strPartScan,
                                &p->strBasePath,
                                &p->strUserPath,
                                &p->strEnvironmentPath};
    // Pins the list at 19 entries, so dropping one fails here instead of quietly shrinking the
    // check.
    EXPECT_EQ(std::size(texts), 19u);
    for (const CPXString* t : texts) EXPECT_TRUE(t->IsEmpty());
    for (const CPXStringArray* a :
         {&p->arrDiskScan, &p->arrFoldersExcluded, &p->arrFilesExcluded, &p->arrExtensionsExcluded})
        EXPECT_EQ(a->GetSize(), 0);
    // The destructor must be called by hand after placement new. The buffer itself is on the
    // stack.
    p->~PX_ARCHIVE_PROFILE_BACKUP();
}

TEST(ProfileRecord, LayoutIsTheEnginesByteForByte) {
    // The static_asserts of the header hold the layout at build time; this
    // checks that a text written through a member lands at its offset.
    PX_ARCHIVE_PROFILE_BACKUP p;
    p.i64VolumeSize = 3072000000;
    p.dwEncryptionKeySize = 128;
    const auto* base = reinterpret_cast<const unsigned char*>(&p);
    LONGLONG size;
    // memcpy reads the value at a byte offset without alignment or aliasing trouble.
    std::memcpy(&size, base + 600, sizeof size);
    EXPECT_EQ(size, 3072000000);
    DWORD bits;
    std::memcpy(&bits, base + 568, sizeof bits);
    EXPECT_EQ(bits, 128u);
    p.strEnvironmentPath = u"C:\\Program Files\\Front\\";
    // Reads the string in place at offset 952 to show the member lives there.
    EXPECT_EQ(reinterpret_cast<const CPXString*>(base + 952)->view(),
              u"C:\\Program Files\\Front\\");
    EXPECT_EQ(sizeof(PX_ARCHIVE_PROFILE_BACKUP), 976u);
}

}  // namespace
