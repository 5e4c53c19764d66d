// The profile file: its name, elements and the forms of their texts, in one
// place for the members that read and write it.
//
// Every text is stored as it is (the XML service's SetLiteralText): one that
// XML cannot hold is in the service's escaped form (escaped="1"), and reads
// back the same.
//
//   <Caravel>
//     <ProfileName>        the profile's name
//     <BackupDate>         the backup date text
//     <Archive_Informations>
//       <ArchiveName>      CDATA: the archive's base name
//       <Password>         upper-case hexadecimal of the encrypted password
//       <EncryptionKeySize> "%d", always 128 as written
//       <Extension>        the archive extension
//       <VolumeSize>       "%I64d", always 367001600 as written
//       <DestinationFolder> burning drive | UNC path | "|disk|partition|volume|" + path from ':'
//       <DoBurn>           read only: "1" (any case) turns burning on
//     <Types>
//       <Filter> <FilterName/> <Param1/> <Value/> </Filter> ...
#pragma once

#include "PXWinTypes.h"

namespace profile_file {

// "Profil" + three digits + ".xml" in the profile folder.
constexpr LPCWSTR kFileNameFormat = u"Profil%03d.xml";
constexpr LPCWSTR kFileNamePrefix = u"Profil";
constexpr LPCWSTR kFileNameSuffix = u".xml";
// The profile folder below the local application-data folder.
constexpr LPCWSTR kFolderBelowAppData = u"\\Brevant\\Profiles\\";

constexpr LPCWSTR kRoot = u"Caravel";
constexpr LPCWSTR kProfileName = u"ProfileName";
constexpr LPCWSTR kBackupDate = u"BackupDate";
constexpr LPCWSTR kArchiveInformations = u"Archive_Informations";
constexpr LPCWSTR kArchiveName = u"ArchiveName";
constexpr LPCWSTR kPassword = u"Password";
constexpr LPCWSTR kEncryptionKeySize = u"EncryptionKeySize";
constexpr LPCWSTR kExtension = u"Extension";
constexpr LPCWSTR kVolumeSize = u"VolumeSize";
constexpr LPCWSTR kDestinationFolder = u"DestinationFolder";
constexpr LPCWSTR kDoBurn = u"DoBurn";
constexpr LPCWSTR kTypes = u"Types";
constexpr LPCWSTR kFilter = u"Filter";
constexpr LPCWSTR kFilterName = u"FilterName";
constexpr LPCWSTR kParam1 = u"Param1";
constexpr LPCWSTR kValue = u"Value";

constexpr LPCWSTR kPathProfileName = u"/Caravel/ProfileName";
constexpr LPCWSTR kPathBackupDate = u"/Caravel/BackupDate";
constexpr LPCWSTR kPathArchiveInformations = u"/Caravel/Archive_Informations";
constexpr LPCWSTR kPathArchiveName = u"/Caravel/Archive_Informations/ArchiveName";
constexpr LPCWSTR kPathPassword = u"/Caravel/Archive_Informations/Password";
constexpr LPCWSTR kPathEncryptionKeySize = u"/Caravel/Archive_Informations/EncryptionKeySize";
constexpr LPCWSTR kPathExtension = u"/Caravel/Archive_Informations/Extension";
constexpr LPCWSTR kPathVolumeSize = u"/Caravel/Archive_Informations/VolumeSize";
constexpr LPCWSTR kPathDestinationFolder = u"/Caravel/Archive_Informations/DestinationFolder";
constexpr LPCWSTR kPathDoBurn = u"/Caravel/Archive_Informations/DoBurn";
// Filters are read with the index 1, 2, ... until one is missing.
constexpr LPCWSTR kPathFilterFormat = u"/Caravel/Types/Filter[%d]";
constexpr LPCWSTR kPathFilterNameBelow = u"/FilterName";
constexpr LPCWSTR kPathParam1Below = u"/Param1";
constexpr LPCWSTR kPathValueBelow = u"/Value";

// Kinds of Param1, compared exactly.
constexpr LPCWSTR kKindExtension = u"Extension";
constexpr LPCWSTR kKindDirectory = u"Directory";
constexpr LPCWSTR kKindFile = u"File";

// Filter names of the engine for the kinds read back.
constexpr LPCWSTR kFilterExtension = u"Extension";
constexpr LPCWSTR kFilterTreeViewFolder = u"TreeView_Folder";
constexpr LPCWSTR kFilterTreeViewFile = u"TreeView_File";

// Values the save writes and the reset sets.
constexpr DWORD kSavedEncryptionKeySize = 128;
constexpr LONGLONG kSavedVolumeSize = 367001600;
constexpr LONGLONG kResetVolumeSize = 3072000000;
// The burn work folder while burning is chosen.
constexpr LPCWSTR kBurnWorkFolder = u"C:\\WINDOWS\\Temp";

// Filter names that stand for the categories, compared exactly.
enum class Category { MyDocuments, Image, Music, Video, OfficeDocuments, EMail, Financial };
struct CategoryName {
    LPCWSTR filterName;
    Category category;
};
constexpr CategoryName kCategoryNames[] = {
    {u"Pictures", Category::Image},
    {u"Music", Category::Music},
    {u"Video", Category::Video},
    {u"MesDocs", Category::MyDocuments},
    {u"Offices", Category::OfficeDocuments},
    {u"Mail", Category::EMail},
    {u"Financial", Category::Financial},
};

}  // namespace profile_file
