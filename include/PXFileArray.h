// CPXFileArray: an index of every file and folder of one volume, or of a
// folder tree, held in one contiguous block of variable-length entries that
// are linked into a tree by their byte offsets.
//
// Entries are named by their byte offset in the block; offset 0 is the dummy
// root, and 0 in a link field means "none". The block is saved and handed to
// other programs byte for byte, so the entry layout below is a fixed format.
//
// Members return 1 or 0, or the value they look up (0 meaning none), and
// report the reason of a failure through the thread's last-error code
// (GetLastError).
#pragma once

#include <cstddef>
#include <cstdint>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "PXWinTypes.h"

#pragma pack(push, 1)
// The fixed header of one entry. The UTF-16 name follows at offset 84,
// terminated by a 0 unit, then the user data. Entries may start at odd
// offsets: the library reads and writes these fields by copying bytes, and so
// should callers.
struct PXFA_INDEXENTRY {
    WORD wSize;              // distance to the next entry; 0 for the last one
    WORD wSignature;         // 86 in every entry
    DWORD dwFirstChild;
    DWORD dwLastChild;
    DWORD dwNextSibling;
    DWORD dwPrevSibling;
    DWORD dwParent;          // 0: below the dummy root; 0xFFFFFFFF: not linked yet
    BYTE bFlags;             // PXFA_FLAG_*
    BYTE bUserDataLength;
    WORD wUserDataOffset;    // 84 + the name's bytes with its terminator
    DWORD dwNameCRC;
    DWORD dwExtensionCRC;    // 0 when the name has no extension
    DWORD dwAttributes;      // Win32 attributes; 0x10 makes a directory
    ULONGLONG qwCreationTime;
    ULONGLONG qwLastAccessTime;
    ULONGLONG qwChangeTime;
    ULONGLONG qwSize;
    ULONGLONG qwLastWriteTime;
    DWORD dwMftRecord;       // low 32 bits of the MFT record number; 0 where none
};
#pragma pack(pop)
static_assert(sizeof(PXFA_INDEXENTRY) == 84);
static_assert(offsetof(PXFA_INDEXENTRY, dwParent) == 20);
static_assert(offsetof(PXFA_INDEXENTRY, bFlags) == 24);
static_assert(offsetof(PXFA_INDEXENTRY, wUserDataOffset) == 26);
static_assert(offsetof(PXFA_INDEXENTRY, dwNameCRC) == 28);
static_assert(offsetof(PXFA_INDEXENTRY, dwAttributes) == 36);
static_assert(offsetof(PXFA_INDEXENTRY, qwCreationTime) == 40);
static_assert(offsetof(PXFA_INDEXENTRY, qwSize) == 64);
static_assert(offsetof(PXFA_INDEXENTRY, qwLastWriteTime) == 72);
static_assert(offsetof(PXFA_INDEXENTRY, dwMftRecord) == 80);

constexpr WORD PXFA_SIGNATURE = 86;
constexpr DWORD PXFA_ENTRY_HEADER = 84;
constexpr DWORD PXFA_NOT_LINKED = 0xFFFFFFFF;

// Entry flags.
constexpr BYTE PXFA_FLAG_DELETED = 0x01;
constexpr BYTE PXFA_FLAG_CLONE = 0x02;
constexpr BYTE PXFA_FLAG_HAS_CLONES = 0x04;
constexpr BYTE PXFA_FLAG_IN_USE = 0x20;

// Flags of path resolution (Add, AddDirectory).
constexpr DWORD PXFA_ADD_CLONE = 0x01;        // a present path gets a further entry
constexpr DWORD PXFA_ADD_LOOKUP_ONLY = 0x02;  // missing components fail with 1168

#pragma pack(push, 4)
// A file description: filled by the readers, given to Add, returned by
// GetFileInfo. The first 592 bytes follow WIN32_FIND_DATAW, but for the size,
// which is one 64-bit value.
struct _tagPXFA_FILEINFO {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;   // the NTFS readers put the MFT change time here
    ULONGLONG qwFileSize;
    DWORD dwFlags;              // bit 0: the MFT record is in use
    DWORD dwReserved0;
    WCHAR cFileName[MAX_PATH];  // in: the full path; out of GetFileInfo: the name
    WCHAR cAlternateFileName[14];
    DWORD dwReserved1;
    ULONGLONG qwLastWriteTime;
    ULONGLONG qwParent;         // NTFS: the parent's file reference; GetFileInfo: parent offset
    ULONGLONG qwRecord;         // NTFS: the MFT record number; GetFileInfo: own offset
};
#pragma pack(pop)
static_assert(sizeof(_tagPXFA_FILEINFO) == 620);
static_assert(offsetof(_tagPXFA_FILEINFO, qwFileSize) == 28);
static_assert(offsetof(_tagPXFA_FILEINFO, dwFlags) == 36);
static_assert(offsetof(_tagPXFA_FILEINFO, cFileName) == 44);
static_assert(offsetof(_tagPXFA_FILEINFO, cAlternateFileName) == 564);
static_assert(offsetof(_tagPXFA_FILEINFO, qwLastWriteTime) == 596);
static_assert(offsetof(_tagPXFA_FILEINFO, qwParent) == 604);
static_assert(offsetof(_tagPXFA_FILEINFO, qwRecord) == 612);

// Comparison modes of CompareEntries and SubtractArray.
constexpr DWORD PXFA_CMP_NAME = 0x01;
constexpr DWORD PXFA_CMP_EXTENSION = 0x02;
constexpr DWORD PXFA_CMP_PARENT = 0x04;
constexpr DWORD PXFA_CMP_TIME_EQUAL = 0x08;
constexpr DWORD PXFA_CMP_TIME_EARLIER = 0x10;
constexpr DWORD PXFA_CMP_SIZE_EQUAL = 0x20;
constexpr DWORD PXFA_CMP_SIZE_SMALLER = 0x40;
constexpr DWORD PXFA_CMP_TIME_NOT_LATER = 0x80;
constexpr DWORD PXFA_CMP_SIZE_NOT_LARGER = 0x100;

// Magic of the saved form.
constexpr DWORD PXFA_SAVE_MAGIC = 0x80887368;

// Progress and walk callback, called on the caller's thread.
//  phase 0: progress of a volume load; value rises from 0 towards 1000.
//  phase 1: an item is about to be added (AddDirectory); value is the address
//           of its full path. Answer 1223 (ERROR_CANCELLED) to skip the item,
//           and for a folder its whole subtree.
//  phase 2: an item was added; value is its full path, value2 its entry offset.
using PXFA_CALLBACK = std::int64_t (*)(DWORD phase, std::uint64_t context, std::uint64_t value,
                                       std::int64_t value2);

// Raw volumes and FAT: the records of one FAT directory while it is read.
// Declared with 1-byte packing; the reserved fields keep the container
// members at their natural alignment, so that the records can be used (and
// kept in vectors) without misaligned access.
#pragma pack(push, 1)
// One raw 32-byte directory slot.
using FatSlot = std::array<BYTE, 32>;

// One file or directory of a directory: its long-name slots, then its
// short-name slot.
struct FatEntry {
    // Only the terminator is set: a directory makes one item per slot run,
    // and the name is written whole when the item is named.
    FatEntry() { name[0] = 0; }
    WCHAR name[MAX_PATH];          // the item's name, terminated by 0
    std::u16string nameText;       // a copy of the name, set together with it
    DWORD dwDeleted = 0;           // non-zero for a deleted entry
    BYTE bAttributes = 0;          // the attribute byte of the short-name slot
    BYTE bReserved0[3] = {};
    DWORD dwSlotCount = 0;         // 1, or the pieces announced by a long-name run plus 1
    DWORD dwReserved1 = 0;
    std::vector<FatSlot> slots;    // in disk order
};

// One directory: the clusters read for it and its items, in slot order.
struct FileList {
    DWORD dwClusterCount = 0;
    DWORD dwReserved0 = 0;
    std::vector<DWORD> clusterList;  // in chain order
    DWORD dwItemCount = 0;
    DWORD dwReserved1 = 0;
    std::vector<FatEntry> itemList;
};
#pragma pack(pop)
static_assert(offsetof(FatEntry, nameText) % alignof(std::u16string) == 0);
static_assert(offsetof(FatEntry, slots) % alignof(std::vector<FatSlot>) == 0);
static_assert(sizeof(FatEntry) % alignof(std::u16string) == 0);
static_assert(offsetof(FileList, clusterList) % alignof(std::vector<DWORD>) == 0);
static_assert(offsetof(FileList, itemList) % alignof(std::vector<FatEntry>) == 0);

// Search
// A search filter, filled by the caller. A null pointer field means that its
// test is not made. FindFirstFileW copies the texts and values the pointers
// lead to, so the caller may change or free them once it returns.
struct PX_FINDFILTER {
    DWORD dwFlags;               // PXFA_FIND_*
    DWORD dwReserved0;           // alignment gap, not read
    LPCWSTR lpszStartDirectory;  // null: flat search; "": tree from the dummy root
    LPCWSTR lpszNamePattern;
    LPCWSTR lpszExtensionPattern;  // without the dot
    void* pReserved1;              // not read
    void* pReserved2;              // not read
    DWORD* pdwAttributesSet;       // every bit must be set
    DWORD* pdwAttributesNotSet;    // no bit may be set
    DWORD* pdwEntryFlags;          // every entry flag (PXFA_FLAG_*) must be set
    FILETIME* pftCreationFrom;     // time bounds, inclusive
    FILETIME* pftLastAccessFrom;
    FILETIME* pftLastWriteFrom;
    FILETIME* pftCreationTo;
    FILETIME* pftLastAccessTo;
    FILETIME* pftLastWriteTo;
    ULONGLONG* pqwSizeFrom;  // size bounds, inclusive
    ULONGLONG* pqwSizeTo;
};
static_assert(sizeof(PX_FINDFILTER) == 136);
static_assert(offsetof(PX_FINDFILTER, lpszStartDirectory) == 8);
static_assert(offsetof(PX_FINDFILTER, lpszNamePattern) == 16);
static_assert(offsetof(PX_FINDFILTER, lpszExtensionPattern) == 24);
static_assert(offsetof(PX_FINDFILTER, pReserved1) == 32);
static_assert(offsetof(PX_FINDFILTER, pdwAttributesSet) == 48);
static_assert(offsetof(PX_FINDFILTER, pdwAttributesNotSet) == 56);
static_assert(offsetof(PX_FINDFILTER, pdwEntryFlags) == 64);
static_assert(offsetof(PX_FINDFILTER, pftCreationFrom) == 72);
static_assert(offsetof(PX_FINDFILTER, pftLastWriteFrom) == 88);
static_assert(offsetof(PX_FINDFILTER, pftCreationTo) == 96);
static_assert(offsetof(PX_FINDFILTER, pftLastWriteTo) == 112);
static_assert(offsetof(PX_FINDFILTER, pqwSizeFrom) == 120);
static_assert(offsetof(PX_FINDFILTER, pqwSizeTo) == 128);

// Filter flags.
constexpr DWORD PXFA_FIND_DELETED = 0x02;          // deleted entries too
constexpr DWORD PXFA_FIND_SUBTREE = 0x04;          // the whole subtree below the start
constexpr DWORD PXFA_FIND_NO_NTFS_METADATA = 0x08;  // leave out $MFT, $Extend\$Quota...
constexpr DWORD PXFA_FIND_NO_SYSTEM_VOLUME_INFO = 0x10;  // leave out a top-level one

// An open search; the array keeps them, the caller holds only a handle value.
struct PXFA_FINDHANDLE;

// NTFS
// One extent of an MFT attribute's data on the volume, in bytes. A sparse
// run (no clusters on the volume) has the position PXFA_RUN_SPARSE.
struct PXFA_RUN {
    ULONGLONG qwLength;
    ULONGLONG qwPosition;
};
static_assert(sizeof(PXFA_RUN) == 16);
constexpr ULONGLONG PXFA_RUN_SPARSE = ~0ULL;

// What FindEntryData returns: the extents of one $DATA attribute. The caller
// owns it and releases it with delete.
struct PXFA_ENTRYDATA {
    ULONGLONG qwReserved0 = 0;
    ULONGLONG qwReserved1 = 0;
    std::vector<PXFA_RUN> runs;
};

struct PXFileArrayInspector;

class HALVARD_API CPXFileArray {
public:
    // The three arguments are not used; they keep the constructor's form.
    CPXFileArray(DWORD reserved1 = 0, DWORD reserved2 = 0, DWORD reserved3 = 0);
    CPXFileArray(const CPXFileArray& other);
    virtual ~CPXFileArray();
    CPXFileArray& operator=(const CPXFileArray& other);

    // Empties the array down to its dummy root. 1, or 0 with 5023 during a
    // chunked raw load.
    int RemoveAll(void);

    // Finds or creates the entries of a path ("C:\dir\file"), or of the full
    // path in `info`'s cFileName when `info` is given (the last component then
    // takes the description's data; others are read from the disk). Flags:
    // PXFA_ADD_CLONE, PXFA_ADD_LOOKUP_ONLY. The entry for the whole path gets
    // `udLen` bytes of user data from `ud` (zeros when null). Result: the
    // entry's offset; 0 for an empty path or on failure.
    DWORD Add(LPCWSTR path, _tagPXFA_FILEINFO* info, DWORD flags, BYTE udLen, void* ud);

    // Walks a folder tree through the file functions and adds every item,
    // reporting each to `cb` (which may skip items). Symbolic links are
    // indexed but never followed. 1, or 0 with 5023 during a chunked raw load.
    int AddDirectory(LPCWSTR dir, DWORD flags, BYTE udLen, PXFA_CALLBACK cb,
                     std::uint64_t context);

    // The full path of an entry ("C:\Windows\a.txt"; a volume root "C:\"),
    // the empty text for the dummy root, and the empty text with 87 for an
    // offset that is not an entry.
    std::u16string GetPathName(DWORD index);
    // The full path of the entry's parent; empty below the dummy root.
    std::u16string GetPath(DWORD index);

    // Entry queries and editing. Every member that takes an entry offset
    // first checks that it names an entry (else 87 and the failure value).
    std::uint64_t GetSize(DWORD index);
    std::u16string GetFileName(DWORD index);
    int GetFileInfo(DWORD index, _tagPXFA_FILEINFO* info);
    int GetFileInfo(DWORD index, WIN32_FIND_DATAW* data);
    void* GetUserData(DWORD index, DWORD* len);
    int SetUserData(DWORD index, void* data);
    int IsDirectory(DWORD index);  // 16 or 0
    int IsDeleted(DWORD index);    // 1 or 0
    int IsInUse(DWORD index);      // 32 or 0
    int IsClone(DWORD index);      // 2 or 0
    int HasClones(DWORD index);    // 4 or 0
    DWORD GetAttributes(DWORD index);  // 0xFFFFFFFF for an invalid offset
    int HasChildren(DWORD index, int onlyDirs);
    DWORD GetItemCount(int all);
    std::uint64_t GetTotalSize(void);
    HANDLE GetHandle(void);
    HANDLE GetVolumeHandle(void);
    void Towstring(const char* text, std::u16string& out);
    // mode 0: refused below a deleted parent; 1: refused for a folder with a
    // live child (145); 2: no test; 3: the whole subtree too.
    int DeleteItem(DWORD index, int mode);
    // Removes deleted entries (and, with removeEmptyDirs, folders with nothing
    // live below them) and rewrites every link. Offsets held before change.
    int Compact(int removeEmptyDirs);

    // Comparison of entries of two arrays; mode bits PXFA_CMP_*.
    int CompareEntries(DWORD i, CPXFileArray& other, DWORD j, DWORD mode);
    // Removes every entry with a counterpart in `other` under `mode`.
    int SubtractArray(CPXFileArray& other, DWORD mode);

    // The saved form: magic 0x80887368, used size U, then U + 4 bytes of the
    // block. Blocks from outside are checked whole before they are used.
    int SaveToFile(HANDLE file);
    int LoadFromFile(HANDLE file);
    void* GetRawData(DWORD* size);
    int SetRawData(void* data, DWORD size);
    int StartSetRawData(DWORD total);
    int AddRawDataChunk(void* data, DWORD size);
    int EndSetRawData(void);

    // Search
    // Starts a search: flat over the whole block in block order without a
    // filter or start directory, else over the tree below the start
    // directory (resolved as Add does with flags 0). Result: a search handle
    // and the first entry passing the filter in `index`; or null with
    // `index` 0 and 5023 (chunked raw load under way), 3 (start directory
    // not found) or 18 (nothing found).
    HANDLE FindFirstFileW(DWORD& index, PX_FINDFILTER* filter);
    // The next entry: 1 with its offset in `index`; 0 with 18 at the end (and
    // for a null or INVALID_HANDLE_VALUE handle), 6 for a value that is not
    // an open search of this array.
    int FindNextFileW(HANDLE find, DWORD& index);
    // Ends a search: 1, or 0 with 6 for a value that is not an open search
    // of this array (a closed one included).
    int FindClose(HANDLE find);

    // Raw volumes and FAT
    // The volume of a drive letter, opened read-only, with its boot sector
    // read and its file system detected. 1, or 0 with the reason in the
    // last error (11: no known file system).
    int OpenDrive(WCHAR letter);
    void CloseDrive(void);
    int GetFatSystem(void);  // 0 none, 1 NTFS, 12, 16 or 32
    // Reads at sectors and clusters of the open volume: 1 when all `size`
    // bytes were read, else 0 (also for a cluster outside the volume or a
    // boot sector whose geometry is not sound).
    int ReadLogicalSector(LONGLONG sector, void* buffer, DWORD size);
    int ReadCluster12(LONGLONG cluster, void* buffer, DWORD size);  // 0: the root region
    int ReadCluster16(LONGLONG index, void* buffer, DWORD size);    // cluster - 2; 0: the root region
    int ReadCluster32(LONGLONG index, void* buffer, DWORD size);    // cluster - 2
    // Indexes the FAT volume opened by OpenDrive below the root entry "X:"
    // (X the first character of `path`). 1 when the whole tree was read; 0
    // when the volume is not a sound FAT volume, no volume is open, the root
    // entry cannot be made, or a read failed part way.
    int LoadFATVolume(const WCHAR* path);
    int ReadDir(LONGLONG cluster, WCHAR* path);
    DWORD ReadNFatEntry(LONGLONG cluster);  // the next cluster of the chain; 0 when unreadable
    LONGLONG IsEOC(LONGLONG value);
    LONGLONG IsBad(LONGLONG value);
    void BuildFilesName(FileList& list);
    void BuildDirectory(FileList& list, WCHAR* path);
    void FatAlternativeMethod(const WCHAR* path);
    void BuildSystemTime(WORD time, WORD date, SYSTEMTIME& st);

    // NTFS
    // Opens the volume of `path`'s drive letter, indexes it with the NTFS or
    // the FAT reader and closes it: the reader's result.
    int LoadVolume(LPCWSTR path, PXFA_CALLBACK cb, std::uint64_t context);
    // Empties the array, then AddNTFSVolume.
    int LoadNTFSVolume(LPCWSTR path, PXFA_CALLBACK cb, std::uint64_t context);
    // Appends the tree of the NTFS volume opened by OpenDrive, read record by
    // record through the file system's control calls, below an entry "X:"
    // (X the first character of `path`, at least two characters long).
    // Progress in phase 0 (0 to about 1000). 1 when every record was read
    // and linked; 0 with the error otherwise: 5023, 161, that of a control
    // call that failed, 30 (a record whose attributes leave it), 14.
    int AddNTFSVolume(LPCWSTR path, PXFA_CALLBACK cb, std::uint64_t context);
    // The same, reading every record that carries a record signature from
    // the volume's sectors, records no longer in use included (their entries
    // lack the in-use flag). Closes the volume. 1, or 0 with 5023, 161, 6
    // (no open volume), 11 (no NTFS volume data) or 30 (the MFT unreadable).
    int AddNTFSVolume2(LPCWSTR path, PXFA_CALLBACK cb, std::uint64_t context);
    // Makes the entries of one record as it lies on the volume (record size
    // bytes, the update sequence not yet applied), as AddNTFSVolume does per
    // record; 0 for a buffer without the record signature or whose update
    // sequence does not check (1392).
    int ProcessMFTEntry2(std::uint64_t record, void* buffer);
    // Appends the extents of a non-resident attribute's run list. 1 when
    // `runs` is not empty afterwards; 0 with 13 (and nothing appended) for a
    // run list that is malformed or leaves the volume.
    int FindRuns(void* attribute, std::vector<PXFA_RUN>& runs);
    // Appends the extents of every $DATA attribute of an entry's MFT record:
    // the number of runs in `runs` afterwards, or 0 (87: not an entry; 13: a
    // malformed $DATA attribute or run list, `runs` then unchanged; or the
    // error of OpenDrive).
    std::uint64_t GetRunList(DWORD index, std::vector<PXFA_RUN>& runs);
    // The extents of the n-th $DATA attribute (from 0) of an entry's record,
    // in a new PXFA_ENTRYDATA; null when there is none.
    void* FindEntryData(DWORD index, DWORD n);
    // Does nothing: 1.
    int ReadEntryData(void* handle, void* buffer, DWORD size);

private:
    friend struct PXFileArrayInspector;

    int DeleteSubItems(DWORD index, int onlyEmptyDirs, int* remains);
    void DeleteEmptyFolders(const std::vector<DWORD>& starts);
    bool StartNtfsScan(LPCWSTR path);
    DWORD FastFindNameCRC(DWORD crc, DWORD start);
    bool ReplaceBlock(BYTE* block, DWORD capacity, DWORD used);

    PXFA_INDEXENTRY* GetEntry(DWORD offset);
    DWORD GetOffset(PXFA_INDEXENTRY* entry);
    DWORD CreateEntry(DWORD nameBytes, DWORD parent, BYTE udLen, BYTE* ud);
    DWORD GetStringCRC(LPCWSTR text);
    int CountItems(void);

    DWORD GetDirectoryEntry(LPCWSTR path, _tagPXFA_FILEINFO* info, DWORD flags, BYTE udLen,
                            void* ud);
    DWORD CreateDirectoryEntry(_tagPXFA_FILEINFO* info, DWORD parent, BYTE udLen, void* ud);
    DWORD CreateDirectoryEntry(LPCWSTR name, DWORD parent, BYTE udLen, void* ud);
    DWORD FindChild(LPCWSTR name, DWORD parent);
    DWORD CreateDescribedEntry(const _tagPXFA_FILEINFO& info, const WCHAR* name, std::size_t length,
                               DWORD parent, BYTE udLen, void* ud);

    // Internal helpers.
    bool IsValidEntry(DWORD offset);
    bool IsEntryStart(DWORD offset);
    void ForgetEntryStarts();
    void ResetBlock();
    DWORD ResolvePath(const WCHAR* path, std::size_t length, _tagPXFA_FILEINFO* info,
                      DWORD flags, BYTE udLen, void* ud, std::size_t exactFrom,
                      DWORD from = 0, std::size_t fromPos = 0);
    DWORD ResolveComponent(const WCHAR* name, std::size_t count, DWORD current, bool last,
                           bool exactCase, _tagPXFA_FILEINFO* info, DWORD flags, BYTE udLen,
                           void* ud);
    DWORD ResolveFound(DWORD found, const WCHAR* name, std::size_t count, DWORD current,
                       bool last, _tagPXFA_FILEINFO* info, DWORD flags, BYTE udLen, void* ud);
    DWORD FindChildIn(const WCHAR* name, std::size_t length, DWORD crc, DWORD parent,
                      bool exactCase);
    struct WalkLevel;
    bool WalkFolder(WalkLevel& level, DWORD flags, BYTE udLen, PXFA_CALLBACK cb,
                    std::uint64_t context, std::size_t exactFrom, unsigned depth);
    DWORD WalkFolderEntry(WalkLevel& level, DWORD flags, std::size_t exactFrom);

    // Search
    int DirectorySearch(HANDLE find, DWORD& index);
    int EntryPassesFilter(PXFA_INDEXENTRY* entry, void* filterCopy);
    PXFA_INDEXENTRY* GetRootParent(PXFA_INDEXENTRY* entry);
    PXFA_FINDHANDLE* FindSearch(HANDLE find);
    int FlatStep(PXFA_FINDHANDLE& search, DWORD& index);
    int TreeStep(PXFA_FINDHANDLE& search, DWORD& index);

    // Search: the open searches by handle value. The values come from one
    // process-wide counter: never reused, never dereferenced, never valid in
    // another array.
    std::map<ULONGLONG, std::shared_ptr<PXFA_FINDHANDLE>> m_searches;

    // Directory reference (record and sequence number) -> entry, during one
    // NTFS scan.
    std::map<ULONGLONG, DWORD> m_recordMap;
    BYTE* m_pBlock = nullptr;
    DWORD m_dwUsed = 0;       // offset of the end word
    DWORD m_dwCapacity = 0;   // allocated bytes
    HANDLE m_hVolume;
    WCHAR m_wcDrive = 0;
    DWORD m_dwRawLoadLock = 0;
    DWORD m_dwItemCount = 0;
    DWORD m_dwDeletedCount = 0;
    BYTE m_bootSector[512] = {};
    BYTE m_ntfsVolumeData[96] = {};
    DWORD m_dwFatFallback = 0;
    DWORD m_dwFileSystem = 0;

    // Raw volumes and FAT: state of one walk of a FAT volume. Every cluster
    // of the directories read so far (0 for the fixed root region), so that a
    // damaged volume whose directories point at themselves or their
    // ancestors, or whose directory chains are cross-linked, never has a
    // cluster read twice; the depth of nested ReadDir calls; whether a read
    // failed or a directory was cut at its cap.
    std::unordered_set<DWORD> m_fatDirsRead;
    DWORD m_dwFatDepth = 0;
    DWORD m_dwFatSlotsHeld = 0;
    bool m_bFatReadFailed = false;

    // NTFS
    int RelinkDatabase(DWORD start, PXFA_CALLBACK cb, std::uint64_t context);
    int ReadMFTEntry(std::uint64_t record, BYTE* out);
    int ProcessMFTEntry(void);
    int ProcessRecord(const BYTE* record, DWORD size, std::uint64_t number, DWORD flags);
    int MFTProcessFileName(void* value, _tagPXFA_FILEINFO* info);
    int GetDataFromAuxiliaryRecord(std::uint64_t reference, DWORD what, WORD& count);
    bool TakeFileName(const BYTE* value, DWORD valueLength, WORD& count);
    std::uint64_t RunAnalysis(BYTE* run, std::int64_t* offset);
    std::uint64_t GetLCNOffset(std::uint64_t lcn);
    DWORD CreateNTFSEntry(const _tagPXFA_FILEINFO& info);
    bool LoadMftExtents(std::vector<PXFA_RUN>& extents);
    bool ReadVolumeBytes(std::uint64_t position, BYTE* out, DWORD size);
    bool ReadMftBytes(const std::vector<PXFA_RUN>& extents, std::uint64_t offset, BYTE* out,
                      DWORD size, std::uint64_t* position);
    bool ReadEntryRecord(DWORD index, std::vector<BYTE>& record, std::uint64_t& position);
    bool DecodeRuns(const BYTE* attr, DWORD length, DWORD start, std::vector<PXFA_RUN>& runs);
    bool AppendDataRuns(const std::vector<BYTE>& record, DWORD at, DWORD length,
                        std::uint64_t position, std::vector<PXFA_RUN>& runs);
    bool ReadAttributeList(const BYTE* attr, DWORD length, std::vector<BYTE>& list);

    // The answer of the file-record control call: 12 header bytes and one
    // record of the volume's record size; a second one for extension records.
    std::vector<BYTE> m_ntfsRecord;
    std::vector<BYTE> m_ntfsAuxRecord;
    // The descriptions of the names of the record being read, and the
    // references of the extension records its attribute list names.
    std::vector<_tagPXFA_FILEINFO> m_ntfsInfos;
    std::vector<std::pair<std::uint64_t, DWORD>> m_ntfsAuxRefs;
    std::uint64_t m_ntfsRecordNumber = 0;  // the record being read

    // The block being received by a chunked raw load.
    BYTE* m_pPending = nullptr;
    DWORD m_dwPendingUsed = 0;
    DWORD m_dwPendingCapacity = 0;

    // Offsets at which entries start, in block order, so that the validity
    // test does not walk the block. Valid while m_dwStartsUsed == m_dwUsed.
    std::vector<DWORD> m_entryStarts;
    DWORD m_dwStartsUsed = 0;
    // Changes whenever entries may have moved or gone (emptied, compacted,
    // replaced): an open search whose position was given under the same
    // value needs no check that it still names an entry.
    DWORD m_dwLayout = 0;
};
