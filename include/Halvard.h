// Halvard's interface for a backup front end.
//
// The front end loads the library, registers its callback with SetCB before
// anything else, and then drives the library through the functions below.
// The library tells the front end everything through that callback: getters
// send their value instead of returning it, and a backup run reports its
// steps, progress and end. The callback is called synchronously, on the
// caller's thread or on the thread on which the backup engine reports an
// event; it is never called while none is registered.
//
// Every function has C linkage so that a front end finds it by name with
// dlsym. No exception ever leaves one.
//
// While a backup run (MakeFileList) goes on, from its first step to its
// end message, every function that reads or changes the selection, the
// lists or the options is refused, whichever thread calls it (the callback
// or another thread of the front end): it does nothing and returns 170
// (ERROR_BUSY), also the last error; MakeFileList itself returns 1. Only
// EncryptPassword, CreateXMLForBurn and the functions that only log their
// call are taken during a run. The front end cancels a run by answering 0
// to PXDCOMMAND_CB_PROGRESS. A run started while such a function is under
// way on another thread waits for it to end.
#pragma once

#include "PXArchiveInfo.h"
#include "PXWinTypes.h"

// Declares one exported function of the front-end interface.
#define HALVARD_EXPORT HALVARD_EXTERN_C HALVARD_API

// ------------------------------------------------------------- the callback

// The front end's callback: a command identifier followed by five pairs
// (data pointer, type code). Every call passes all five pairs; those that
// carry something come first, the others are (null, PXDTYPE_NONE). Data
// pointers are valid for the length of the call only: copy what you keep.
// The answer is read for PXDCOMMAND_CB_PROGRESS (0 asks to cancel the
// running backup) and PXDCOMMAND_CB_ENGINE_QUERY22 (handed back to the
// engine); it is ignored at every other command.
typedef DWORD (*QWTLCALLBACK)(DWORD dwCommand, void* pData1, DWORD dwType1, void* pData2,
                              DWORD dwType2, void* pData3, DWORD dwType3, void* pData4,
                              DWORD dwType4, void* pData5, DWORD dwType5);

// Type codes: what a data pointer points to.
HALVARD_CONSTANT(DWORD, PXDTYPE_NONE, 0);     // nothing (null), or the engine's own untyped datum
HALVARD_CONSTANT(DWORD, PXDTYPE_TEXT, 14);    // a 0-terminated UTF-16 text; "" is never sent as null
HALVARD_CONSTANT(DWORD, PXDTYPE_FLAG, 41);    // a DWORD switch or result code
HALVARD_CONSTANT(DWORD, PXDTYPE_NUMBER, 43);  // a DWORD count or percentage (and GetImage's switch)
HALVARD_CONSTANT(DWORD, PXDTYPE_INT64, 71);   // a 64-bit value

// Command identifiers, with the pairs each one carries.
// Backup run (MakeFileList):
HALVARD_CONSTANT(DWORD, PXDCOMMAND_CB_FILELIST_RESULT, 0x17006E);     // (engine's list result, FLAG)
HALVARD_CONSTANT(DWORD, PXDCOMMAND_CB_MAKEFILELIST_BEGIN, 0x170071);  // none
HALVARD_CONSTANT(DWORD, PXDCOMMAND_CB_BACKUP_RUNNING, 0x17007B);      // (list result, FLAG)
// (list result, FLAG), (files backed up, NUMBER), (burn list path or "", TEXT)
HALVARD_CONSTANT(DWORD, PXDCOMMAND_CB_BACKUP_END, 0x17007C);
// (percentage, NUMBER); answer 0 cancels the run (not in the recovery environment)
HALVARD_CONSTANT(DWORD, PXDCOMMAND_CB_PROGRESS, 0x17007D);
HALVARD_CONSTANT(DWORD, PXDCOMMAND_CB_BACKUP_FAILED, 0x170086);       // none
HALVARD_CONSTANT(DWORD, PXDCOMMAND_CB_DESTINATION_MISSING, 0x1700CE); // none
// Engine events relayed by the library:
HALVARD_CONSTANT(DWORD, PXDCOMMAND_CB_ENGINE_EVENT10, 0x17008B);  // none
HALVARD_CONSTANT(DWORD, PXDCOMMAND_CB_ENGINE_EVENT4, 0x1700BF);   // none
// (engine's 32-bit value, NUMBER), (first 64-bit value, INT64), (second, INT64)
HALVARD_CONSTANT(DWORD, PXDCOMMAND_CB_ENGINE_EVENT18, 0x1700C0);
HALVARD_CONSTANT(DWORD, PXDCOMMAND_CB_ENGINE_EVENT8, 0x1700CF);   // none
HALVARD_CONSTANT(DWORD, PXDCOMMAND_CB_ENGINE_EVENT19, 0x1700D0);  // none
// (engine's datum, NONE); the answer goes back to the engine
HALVARD_CONSTANT(DWORD, PXDCOMMAND_CB_ENGINE_QUERY22, 0x1700D9);
// Getters of the category switches:
HALVARD_CONSTANT(DWORD, PXDCOMMAND_CB_GET_MYDOCUMENTS, 0x1700A4);      // (switch, FLAG)
HALVARD_CONSTANT(DWORD, PXDCOMMAND_CB_GET_IMAGE, 0x1700A5);            // (switch, NUMBER)
HALVARD_CONSTANT(DWORD, PXDCOMMAND_CB_GET_MUSIC, 0x1700A6);            // (switch, FLAG)
HALVARD_CONSTANT(DWORD, PXDCOMMAND_CB_GET_VIDEO, 0x1700A7);            // (switch, FLAG)
HALVARD_CONSTANT(DWORD, PXDCOMMAND_CB_GET_OFFICEDOCUMENTS, 0x1700A8);  // (switch, FLAG)
HALVARD_CONSTANT(DWORD, PXDCOMMAND_CB_GET_EMAIL, 0x1700AA);            // (switch, FLAG)
HALVARD_CONSTANT(DWORD, PXDCOMMAND_CB_GET_FINANCIAL, 0x1700AB);        // (switch, FLAG)
// Getters of the archive options:
HALVARD_CONSTANT(DWORD, PXDCOMMAND_CB_GET_ARCHIVENAME, 0x1700B9);        // (archive name, TEXT)
HALVARD_CONSTANT(DWORD, PXDCOMMAND_CB_GET_DESTINATIONFOLDER, 0x1700BA);  // (destination folder, TEXT)
HALVARD_CONSTANT(DWORD, PXDCOMMAND_CB_GET_PASSWORD, 0x1700BC);           // (password, TEXT)
// Profiles:
HALVARD_CONSTANT(DWORD, PXDCOMMAND_CB_XMLPROFIL_INFOS, 0x1700D2);      // (profile name, TEXT), (backup date, TEXT)
HALVARD_CONSTANT(DWORD, PXDCOMMAND_CB_END_XMLPROFIL_INFOS, 0x1700D3);  // none
// (path, TEXT): one folder or file stored in the current profile; also engine event 20
HALVARD_CONSTANT(DWORD, PXDCOMMAND_CB_SEND_BROWSE_ELEMENT_IN_PROFIL, 0x1700D4);
// none: after the last path; also engine event 21
HALVARD_CONSTANT(DWORD, PXDCOMMAND_CB_END_SENDING_BROWSE_ELEMENT_IN_PROFIL, 0x1700D5);
HALVARD_CONSTANT(DWORD, PXDCOMMAND_CB_GETCOUNT_DONE, 0x1700D6);       // none
HALVARD_CONSTANT(DWORD, PXDCOMMAND_CB_GET_BACKUPDATE, 0x1700D7);      // (backup date or "", TEXT)
HALVARD_CONSTANT(DWORD, PXDCOMMAND_CB_ENCRYPTED_PASSWORD, 0x1700D8);  // (upper-case hex text, TEXT)

// ------------------------------------------------------------- start-up

// Registers the callback (null keeps the one registered before), connects
// the backup engine and fills the library's paths: install folder, recovery
// and user partitions, the user's folder. Call it first. Returns 0.
HALVARD_EXPORT DWORD SetCB(QWTLCALLBACK CBFunction);
// Stores a text for the backup engine. Returns 0.
HALVARD_EXPORT DWORD SetUP(LPCTSTR lpUP);
// Sets the base path of the category filters. Returns 0.
HALVARD_EXPORT DWORD SetBasePath(LPCTSTR lpBasePath);

// ------------------------------------------------------------- exclusions

// Adds the folders of the PC's other users to the excluded folders.
// Returns 0.
HALVARD_EXPORT DWORD KeepOnlyFolderOfCurrentUserLogued(void);

// ------------------------------------------------------------- profiles

// Removes every filter and sets the backup choices back to their defaults
// (the current profile and the start-up paths are kept). Returns 0.
HALVARD_EXPORT DWORD ResetProfile(void);
// Saves the choices and the selection into the current profile file, or a
// new numbered one, then empties the destination. Returns 0; 1 when nothing
// was saved (the destination is then kept).
HALVARD_EXPORT DWORD SaveProfile(void);
// Resets the choices, then loads the current profile file. Returns 0; 1 when
// the file could not be loaded: it is then no longer the current profile
// file, so that a save writes a new file instead of over it.
HALVARD_EXPORT DWORD LoadProfile(void);
// Makes a profile file current (a full path; null or "" for none). Returns 0.
HALVARD_EXPORT DWORD SetCurrentProfil(LPCTSTR lpCurrentProfilName);
// Sends PXDCOMMAND_CB_XMLPROFIL_INFOS for every entry of the profile folder,
// then PXDCOMMAND_CB_END_XMLPROFIL_INFOS. Returns 0.
HALVARD_EXPORT DWORD GetProfilInfos(void);
// Deletes the current profile file. Returns 0.
HALVARD_EXPORT DWORD DeleteProfile(void);
// Sends PXDCOMMAND_CB_SEND_BROWSE_ELEMENT_IN_PROFIL for every folder and
// file of the current profile, then the end message. Returns 0.
HALVARD_EXPORT DWORD GetBrowseElementStoredInProfil(void);
// Sends PXDCOMMAND_CB_ENCRYPTED_PASSWORD with the text a saved profile
// stores for this password. Returns 0.
HALVARD_EXPORT DWORD EncryptPassword(LPCTSTR lpPassword);
// ------------------------------------------------------------- categories

// The category setters: a non-zero value selects the category (its group of
// extensions from "GpExt.xml" becomes engine filters below the base path,
// each once), 0 deselects it (its filters go). The switch keeps the value
// given, which the matching getter sends. Return 0.
HALVARD_EXPORT DWORD SetImage(BOOL bImage);
HALVARD_EXPORT DWORD SetMusic(BOOL bMusic);
HALVARD_EXPORT DWORD SetVideo(BOOL bVideo);
HALVARD_EXPORT DWORD SetOfficeDocuments(BOOL bOfficeDocuments);
HALVARD_EXPORT DWORD SetEmail(BOOL bEMail);
HALVARD_EXPORT DWORD SetFinancial(BOOL bFinancial);
// Only logs: the documents category comes from a saved profile. Returns 0.
HALVARD_EXPORT DWORD SetMyDocuments(BOOL bMyDocuments);
// The getters send the switch with PXDCOMMAND_CB_GET_* (GetImage as
// PXDTYPE_NUMBER, the others as PXDTYPE_FLAG). Return 0.
HALVARD_EXPORT DWORD GetMyDocuments(void);
HALVARD_EXPORT DWORD GetImage(void);
HALVARD_EXPORT DWORD GetMusic(void);
HALVARD_EXPORT DWORD GetVideo(void);
HALVARD_EXPORT DWORD GetOfficeDocuments(void);
HALVARD_EXPORT DWORD GetEmail(void);
HALVARD_EXPORT DWORD GetFinancial(void);
// Clears the six category switches and "others", and removes the
// categories' filters (folders and files chosen stay). Returns 0.
HALVARD_EXPORT DWORD ResetType(void);

// ------------------------------------------------------------- archive options

// Archive name; the getter sends it (PXDCOMMAND_CB_GET_ARCHIVENAME). Return 0.
HALVARD_EXPORT DWORD SetArchiveName(LPCTSTR strArchiveName);
HALVARD_EXPORT DWORD GetArchiveName(void);
// Destination folder; one on a mapped network drive is kept under the
// share's network name. The getter sends it. Return 0.
HALVARD_EXPORT DWORD SetDestinationFolder(LPCTSTR strDestinationFolder);
HALVARD_EXPORT DWORD GetDestinationFolder(void);
// Archive password ("" for none); the getter sends it in clear. Return 0.
HALVARD_EXPORT DWORD SetPassword(LPCTSTR strPassword);
HALVARD_EXPORT DWORD GetPassword(void);
// Appends a disk for the engine to scan. Returns 0.
HALVARD_EXPORT DWORD SetDiskScan(LPCTSTR strDiskScan);
// The partition to scan. Returns 1 when it is empty, else 0.
HALVARD_EXPORT DWORD SetPartScan(LPCTSTR lpPartScan);
// The "others" switch, stored as given. Returns 0.
HALVARD_EXPORT DWORD SetOthers(BOOL bOthers);
// The reference time of the engine; a zero time switches it off. Returns 0.
HALVARD_EXPORT DWORD SetReferenceTimeGotFiles(FILETIME ftReferenceTime);
// The burning drive; with one the burn work folder is "C:\WINDOWS\Temp",
// with "" both are emptied. Returns 0.
HALVARD_EXPORT DWORD SetBurn(LPCTSTR lpBurningDriveLetter);
// Exports kept for older front ends: they only log their call. Return 0.
HALVARD_EXPORT DWORD SetSelfExtracted(LPCTSTR strSelfExtracted);
HALVARD_EXPORT DWORD SetLatestDestination(LPCTSTR strDestinationFolder);
HALVARD_EXPORT DWORD SetFavoris(void);
HALVARD_EXPORT DWORD GetFavoris(void);
HALVARD_EXPORT DWORD SetDesktop(void);
HALVARD_EXPORT DWORD GetDesktop(void);
HALVARD_EXPORT DWORD SetCompression(void);
HALVARD_EXPORT DWORD SetCompressed(void);
HALVARD_EXPORT DWORD GetCompressed(void);
HALVARD_EXPORT DWORD SetSplitSize(LONGLONG i64SplitSize);
HALVARD_EXPORT DWORD LaunchBackup(void);
HALVARD_EXPORT DWORD GetLatestDestination(void);
HALVARD_EXPORT DWORD BurnVolume(void);
HALVARD_EXPORT DWORD WaitFirstMedia(void);

// ------------------------------------------------------------- selection

// One folder ("TreeView_Folder" filter) or file ("TreeView_File") chosen by
// the user; a path that cannot be read counts as a folder; "" selects
// nothing. Returns 0.
HALVARD_EXPORT DWORD AddElement(LPCTSTR lpElement);
// Hands one file to the engine's selection. Returns 0.
HALVARD_EXPORT DWORD AddSingleFile(LPCTSTR strFile);
// Rebuilds the exclusion lists and lets the engine count the selection
// (reported as engine event 18), then sends PXDCOMMAND_CB_GETCOUNT_DONE.
// Returns 0; 170 (ERROR_BUSY, nothing done) while a backup runs.
HALVARD_EXPORT DWORD GetCount(void);
// Lets the engine write its list of the selected files to `lpLSTFile`.
// Returns 0; 170 while a backup runs.
HALVARD_EXPORT DWORD BuildLSTFile(LPCTSTR lpLSTFile);

// ------------------------------------------------------------- backup date

// Writes the date text into the current profile file. 0; 0x10 no XML
// service; 0x11 the file cannot be loaded or saved (no current profile);
// 0x12 the file has no BackupDate.
HALVARD_EXPORT DWORD SetBackupDate(LPCTSTR lpBackupDate);
// Sends the current profile's date (PXDCOMMAND_CB_GET_BACKUPDATE), "" when
// it cannot be read. Returns 0.
HALVARD_EXPORT DWORD GetBackupDate(void);

// ------------------------------------------------------------- shortcut

// Creates the shell link `lpShortcutName` (a plain file name, used as
// given) to "X:\Emergency" of the destination drive X: at the root of that
// drive, or on the all-users desktop when X: is the user partition. An
// existing file of that name is replaced only when it is a shell link.
// Returns 0; the outcome shows in the log only.
HALVARD_EXPORT DWORD CreateShortcut(LPCTSTR lpShortcutName);

// ------------------------------------------------------------- the backup run and its lists

// Makes a backup of what the front end chose: rebuilds the exclusion lists,
// lets the engine list and archive the files, records the backup in the
// list of backups (outside the recovery environment), writes the burn list
// when burning, and ends with PXDCOMMAND_CB_BACKUP_END or
// PXDCOMMAND_CB_BACKUP_FAILED. 0 when the run reached its end (also when
// cancelled or failed), 1 without a callback or after an unexpected
// failure, 0x80004005 when the destination folder does not exist (outside
// the recovery environment): the run then ends with
// PXDCOMMAND_CB_DESTINATION_MISSING instead. Called while a backup runs (from
// the callback or another thread), it does nothing and returns 1. A second run on the same
// destination and archive name (from this process or another) waits up to
// 30 s for the first, then ends with PXDCOMMAND_CB_BACKUP_FAILED having
// written nothing.
HALVARD_EXPORT DWORD MakeFileList(void);
// Records the archive of the current profile (destination folder and
// archive name) in the list of backups, dated by its first volume. 0.
HALVARD_EXPORT DWORD getDateInfos(void);
// Appends one entry to the list of backups, "KRBackups.xml" below the
// install folder's "Components\Quenta". A damaged list is kept as
// "KRBackups.xml.bak". 0.
HALVARD_EXPORT DWORD AddOneBackupIntoXMLKRBackups(LPCWSTR description, int year, int month, int day, int hour,
                                                  int minute, int second);
#ifdef __cplusplus
class CString;
// Writes the burn list `strXmlPath` of the volumes of `strArchiveName` in
// `strFolder` (without a trailing backslash). 0 when written, 11 when the
// folder holds no first volume "<name>.1.exe", 8 without the XML service,
// else the XML service's failure code. For C++ front ends (CString is the
// library's, mfc/cstring.h).
HALVARD_EXPORT DWORD CreateXMLForBurn(LPCWSTR strArchiveName, CString strFolder, CString strXmlPath);
#endif
// Deletes the volumes that the burn list "KRBackupForBurning.xml" in the
// install folder names: only regular files of one folder named as the
// volumes of one archive in order. 0 when the list was read, 0x10 without
// the XML service, 0x11 when the list cannot be loaded (or before SetCB).
HALVARD_EXPORT DWORD DeleteBackupFiles(void);
