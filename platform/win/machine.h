// The machine map: what the Windows PC that the library believes it runs on
// is on this host.
//
// It is read once, on first use, from the INI file named by the environment
// variable HALVARD_MACHINE; host paths in it are relative to that file's
// folder. Without the variable the map describes this Linux host: C: is "/"
// (a fixed drive without a device), no recovery environment.
//
// An INI file or a file it names that cannot be read is a clear error:
// Machine() then throws MachineError, whose text names the file and the cause.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

#include "PXWinTypes.h"

namespace win {

enum class DriveType { Unknown, Fixed, Removable, Remote, CdRom, RamDisk };

struct DriveMap {
    WCHAR letter = 0;              // upper case, 'A' to 'Z'
    DriveType type = DriveType::Unknown;
    std::string root;              // host folder holding the drive's files, absolute
    std::string device;            // host image file or block device behind "\\.\X:", absolute; may be empty
    std::uint64_t offset = 0;      // byte offset of the volume inside device
    std::u16string filesystem;     // volume information
    std::u16string label;
    DWORD serial = 0;
    bool acl = false;
    std::u16string disk;           // drive identity
    DWORD diskNumber = 0xFFFFFFFF; // the disk's number; by default one per disk name
    DWORD partition = 0;
    std::u16string volume;
    std::u16string network;        // remote drives only
};

struct MachineMap {
    std::string folder;                              // host folder of the INI file ("" for the default)
    bool recovery = false;
    std::u16string program = u"C:\\Front\\front.exe";
    std::string registry;                            // host path of the .reg file, may be empty
    std::u16string localAppData;
    std::u16string commonDesktop;
    std::string history;                             // host path of the history log, may be empty
    std::u16string passphrase = u"Tivro";
    unsigned oemCodePage = 437;
    // Version information by language block ("040904B0"), name -> value.
    std::map<std::string, std::map<std::u16string, std::u16string>> version;
    std::map<WCHAR, DriveMap> drives;                // by upper-case letter
};

class MachineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The map, read on first use. Throws MachineError when HALVARD_MACHINE names
// a file that cannot be read or that holds an invalid setting.
const MachineMap& Machine();

// The drive of a letter (either case), or null when the machine has none
// (a machine map that cannot be read has none).
const DriveMap* FindDrive(WCHAR letter);

// Test control: forget the map so that the next Machine() reads
// HALVARD_MACHINE again.
void ResetMachineForTesting();

// Reads a map from an INI file (the parser behind Machine()). Throws
// MachineError.
MachineMap LoadMachineMap(const std::string& iniPath);

}  // namespace win
