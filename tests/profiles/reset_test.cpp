/*
 * Tests CPXProfilManager::ResetProfile on the record and engine it points to. With both pointers
 * set, it returns 0 and calls the engine's delete once, leaving no filters. It sets the backup
 * choices to their working defaults and leaves every other member untouched. It logs its entry
 * without the password. A fresh record gets the same defaults, and a manager missing the engine,
 * or both pointers, still returns 0.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fake_engine.h"
#include "log_capture.h"
#include "profiles/PXProfilManager.h"
#include "temp_machine.h"

namespace {

using halvard::testing::FakeEngine;
using halvard::testing::LogCapture;
using halvard::testing::TempMachine;

// A record with every member set to something other than its fresh value.
void FillEverything(PX_ARCHIVE_PROFILE_BACKUP& p) {
    // Every value differs from a fresh record's, so any member that ResetProfile changes or keeps
    // can be told apart.
    p.bMyDocuments = p.bImage = p.bMusic = p.bVideo = p.bOfficeDocuments = p.bEMail = p.bFinancial =
        1;
    p.bOthers = 2;  // stored as it came
    p.bReferenceTimeGotFiles = 1;
    p.bDoBurn = 1;
    p.ftReferenceTimeGotFiles = {0x1234, 0x5678};
    p.strPassword = u"secret";
    p.strArchiveName = u"Backup";
    p.strDestinationFolder = u"D:\\Backups";
    p.arrDiskScan.Add(u"DISK0", nullptr);
    p.arrFoldersExcluded.Add(u"c:\\users\\bob\\", nullptr);
    p.arrFilesExcluded.Add(u"c:\\pagefile.sys", nullptr);
    p.arrExtensionsExcluded.Add(u"tmp", nullptr);
    p.dwEncryptionKeySize = 256;
    p.strExtension = u"exe";
    p.i64VolumeSize = 367001600;
    p.strUP = u"up";
    p.strCurrentProfil = u"Mine";
    p.strCurrentProfilPath = u"C:\\P\\";
    p.strCurrentFullProfilPath = u"C:\\P\\Profil001.xml";
    p.strBackupDate = u"2026-12-17";
    p.strBurningDriveLetter = u"E:";
    p.strDestTemp = u"C:\\WINDOWS\\Temp";
    p.strRPLetter = u"R:\\";
    p.strUPLetter = u"C:\\";
    p.strPartScan = u"C:";
    p.strBasePath = u"C:\\Users\\alice";
    p.strUserPath = u"C:\\Users\\alice";
    p.strEnvironmentPath = u"C:\\Front\\";
}

TEST(ResetProfile, ChangesTheBackupChoicesAndKeepsTheRest) {
    TempMachine m;
    LogCapture log(m);
    PX_ARCHIVE_PROFILE_BACKUP p;
    FillEverything(p);
    FakeEngine engine;
    // Two filters, of different kinds, show that the single delete call clears them all.
    engine.CreateFilters(u"Pictures", CPXString(u"C:\\"), u"jpg", 4, nullptr);
    engine.CreateFilters(u"TreeView_File", CPXString(u"C:\\Data\\"), nullptr, 0, u"a.txt");
    CPXProfilManager manager;
    manager.pEngineProfilMgt = &engine;
    manager.pxapbProfilMgt = &p;
    EXPECT_EQ(manager.ResetProfile(), 0u);

    // Exactly one delete call, and the engine is left with no filters at all.
    EXPECT_EQ(engine.deleteCalls, 1);
    EXPECT_TRUE(engine.filters.empty());

    struct Changed {
        const char* name;
        std::function<bool()> holds;
    };
    // Each check carries a name, so a failure message says which member went wrong.
    const Changed changed[] = {
        {"category switches 0",
         [&] {
             // bOthers is not among the switches cleared; the kept list below checks that it stays
             // at 2.
             return !p.bMyDocuments && !p.bImage && !p.bMusic && !p.bVideo && !p.bOfficeDocuments &&
                    !p.bEMail && !p.bFinancial;
         }},
        {"bDoBurn 0", [&] { return p.bDoBurn == 0; }},
        {"strBurningDriveLetter empty", [&] { return p.strBurningDriveLetter.IsEmpty(); }},
        {"strPassword empty", [&] { return p.strPassword.IsEmpty(); }},
        {"strArchiveName empty", [&] { return p.strArchiveName.IsEmpty(); }},
        {"strDestinationFolder empty", [&] { return p.strDestinationFolder.IsEmpty(); }},
        {"strDestTemp empty", [&] { return p.strDestTemp.IsEmpty(); }},
        {"dwEncryptionKeySize 128", [&] { return p.dwEncryptionKeySize == 128; }},
        {"i64VolumeSize 3072000000", [&] { return p.i64VolumeSize == 3072000000LL; }},
    };
    for (const auto& c : changed) EXPECT_TRUE(c.holds()) << c.name;

    // These are members ResetProfile must leave exactly as FillEverything set them.
    const Changed kept[] = {
        {"bOthers", [&] { return p.bOthers == 2; }},
        {"reference time",
         [&] {
             return p.bReferenceTimeGotFiles == 1 &&
                    p.ftReferenceTimeGotFiles.dwLowDateTime == 0x1234 &&
                    p.ftReferenceTimeGotFiles.dwHighDateTime == 0x5678;
         }},
        {"lists",
         [&] {
             // The four lists keep their one entry each.
             return p.arrDiskScan.GetSize() == 1 && p.arrFoldersExcluded.GetSize() == 1 &&
                    p.arrFilesExcluded.GetSize() == 1 && p.arrExtensionsExcluded.GetSize() == 1;
         }},
        {"strExtension", [&] { return p.strExtension == u"exe"; }},
        {"strUP", [&] { return p.strUP == u"up"; }},
        {"current profile",
         [&] {
             return p.strCurrentProfil == u"Mine" && p.strCurrentProfilPath == u"C:\\P\\" &&
                    p.strCurrentFullProfilPath == u"C:\\P\\Profil001.xml";
         }},
        {"strBackupDate", [&] { return p.strBackupDate == u"2026-12-17"; }},
        {"start-up paths",
         [&] {
             return p.strRPLetter == u"R:\\" && p.strUPLetter == u"C:\\" &&
                    p.strPartScan == u"C:" && p.strBasePath == u"C:\\Users\\alice" &&
                    p.strUserPath == u"C:\\Users\\alice" && p.strEnvironmentPath == u"C:\\Front\\";
         }},
    };
    for (const auto& c : kept) EXPECT_TRUE(c.holds()) << c.name;

    const auto lines = log.Lines();
    bool entered = false;
    // The flag stays true once any line holds the entry text.
    for (const auto& l : lines)
        entered = entered || l.find(u"Halvard - DWORD ResetProfile()") != std::u16string::npos;
    EXPECT_TRUE(entered);
    // The password set by FillEverything must not show anywhere in the log.
    EXPECT_EQ(log.Text().find(u"secret"), std::u16string::npos);
}

TEST(ResetProfile, FreshRecordGetsTheWorkingDefaultsAndMissingPointersAreHarmless) {
    PX_ARCHIVE_PROFILE_BACKUP p;
    CPXProfilManager manager;
    manager.pxapbProfilMgt = &p;
    // The engine pointer is left unset, so the filter deletion has nothing to call.
    EXPECT_EQ(manager.ResetProfile(), 0u);  // no engine
    // The same defaults that the first test expects after a reset.
    EXPECT_EQ(p.dwEncryptionKeySize, 128u);
    EXPECT_EQ(p.i64VolumeSize, 3072000000LL);
    CPXProfilManager none;
    // With neither pointer set, there is nothing to change, and the call still reports 0.
    EXPECT_EQ(none.ResetProfile(), 0u);  // neither record nor engine
}

}  // namespace
