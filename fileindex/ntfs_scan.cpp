// NTFS volumes read through the file system's control calls: the MFT from
// its highest record down, every name of every file one entry, appended
// unlinked and then linked into the tree through the record map.

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "PXFileArray.h"
#include "fileindex/entry.h"
#include "fileindex/ntfs_record.h"
#include "win/errors.h"
#include "win/ioctl.h"
#include "win/win.h"

using pxfa::At;
using pxfa::Entry;
using pxfa::ntfs::Get;

namespace {

namespace ntfs = pxfa::ntfs;

// NTFS allows 1024 names to a file; a damaged link count must not make the
// work list grow further than that.
constexpr std::size_t kMaxNames = 1025;
// Attribute lists of real files stay far below this.
constexpr std::uint64_t kMaxAttributeList = 1 << 20;

// A name (terminated within its 260 units) that stands for one item of its
// folder.
bool IsEntryName(const WCHAR* name) {
    std::size_t length = 0;
    for (; length < MAX_PATH && name[length] != 0; ++length) {
        if (name[length] == u'\\' || name[length] == u'/') return false;
    }
    if (length == 1 && name[0] == u'.') return false;
    return !(length == 2 && name[0] == u'.' && name[1] == u'.');
}

FILETIME Time(const BYTE* p) {
    const auto v = Get<std::uint64_t>(p);
    return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

}  // namespace

int CPXFileArray::LoadVolume(LPCWSTR path, PXFA_CALLBACK cb, std::uint64_t context) try {
    if (!path || !path[0]) {
        SetLastError(ERROR_BAD_PATHNAME);
        return 0;
    }
    if (!OpenDrive(path[0])) return 0;
    // The FAT reader reports no progress.
    const int result =
        m_dwFileSystem == 1 ? LoadNTFSVolume(path, cb, context) : LoadFATVolume(path);
    const DWORD error = GetLastError();
    if (m_hVolume != INVALID_HANDLE_VALUE) win::CloseHandle(m_hVolume);
    m_hVolume = INVALID_HANDLE_VALUE;
    SetLastError(error);
    return result;
} catch (...) {
    return win::FailedByException(0);
}

int CPXFileArray::LoadNTFSVolume(LPCWSTR path, PXFA_CALLBACK cb, std::uint64_t context) try {
    if (m_dwRawLoadLock) {
        SetLastError(ERROR_INVALID_STATE);
        return 0;
    }
    RemoveAll();
    return AddNTFSVolume(path, cb, context);
} catch (...) {
    return win::FailedByException(0);
}

// What both NTFS scans check first: no chunked load under way (5023) and a
// volume path of at least two characters (161); the drive letter is kept.
bool CPXFileArray::StartNtfsScan(LPCWSTR path) {
    if (m_dwRawLoadLock) {
        SetLastError(ERROR_INVALID_STATE);
        return false;
    }
    if (!path || !path[0] || !path[1]) {
        SetLastError(ERROR_BAD_PATHNAME);
        return false;
    }
    m_wcDrive = path[0];
    return true;
}

int CPXFileArray::AddNTFSVolume(LPCWSTR path, PXFA_CALLBACK cb, std::uint64_t context) try {
    if (!StartNtfsScan(path)) return 0;

    BYTE volumeData[96] = {};
    DWORD returned = 0;
    if (!win::DeviceIoControl(m_hVolume, win::FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, volumeData,
                              sizeof volumeData, &returned, nullptr)) {
        const DWORD error = GetLastError();
        if (m_hVolume != INVALID_HANDLE_VALUE) win::CloseHandle(m_hVolume);
        m_hVolume = INVALID_HANDLE_VALUE;
        SetLastError(error);
        return 0;
    }
    // The record buffers take the volume's record size (4096-byte records
    // included); a size of 0 would divide by zero below.
    const DWORD recordSize = Get<DWORD>(volumeData + 48);
    if (recordSize < 512 || recordSize > 65536) {
        SetLastError(ERROR_INVALID_DATA);
        return 0;
    }
    m_ntfsRecord.assign(12 + std::size_t{recordSize}, 0);
    m_ntfsAuxRecord.assign(12 + std::size_t{recordSize}, 0);

    const std::uint64_t highest = Get<std::uint64_t>(volumeData + 56) / recordSize - 1;
    const std::uint64_t step = std::max<std::uint64_t>(highest / 850, 1);
    m_recordMap.clear();
    if (cb) cb(0, context, 0, 0);

    const DWORD start = m_dwUsed;
    std::uint64_t next = highest;
    std::uint64_t counter = 0;
    for (;;) {
        if (!ReadMFTEntry(next, nullptr)) {
            // The request below record 0 ends the scan; any other failure
            // would leave records unread.
            if (next == ~0ULL) break;
            return 0;
        }
        const std::uint64_t number = Get<std::uint64_t>(m_ntfsRecord.data()) & ntfs::kRecordMask;
        if (number > (next & ntfs::kRecordMask)) {
            // An answer above the request would never let the scan end.
            SetLastError(ERROR_INVALID_DATA);
            return 0;
        }
        if (!ProcessMFTEntry() && GetLastError() != ERROR_SUCCESS) return 0;
        next = number - 1;
        if (cb && next % step == 0) cb(0, context, ++counter, 0);
    }
    RelinkDatabase(start, cb, context);
    m_recordMap.clear();
    return 1;
} catch (...) {
    return win::FailedByException(0);
}

int CPXFileArray::ReadMFTEntry(std::uint64_t record, BYTE* out) {
    DWORD returned = 0;
    BYTE* buffer = out ? out : m_ntfsRecord.data();
    const DWORD size = static_cast<DWORD>(out ? m_ntfsAuxRecord.size() : m_ntfsRecord.size());
    return win::DeviceIoControl(m_hVolume, win::FSCTL_GET_NTFS_FILE_RECORD, &record, sizeof record,
                                buffer, size, &returned, nullptr);
}

int CPXFileArray::ProcessMFTEntry(void) {
    const BYTE* answer = m_ntfsRecord.data();
    const DWORD size =
        std::min<DWORD>(Get<DWORD>(answer + 8), static_cast<DWORD>(m_ntfsRecord.size() - 12));
    return ProcessRecord(answer + 12, size, Get<std::uint64_t>(answer) & ntfs::kRecordMask, 1);
}

// Makes the entries of one record (fixups applied) of `size` bytes. Every
// attribute and value is checked to lie inside the record before it is read.
int CPXFileArray::ProcessRecord(const BYTE* record, DWORD size, std::uint64_t number, DWORD flags) {
    if (size < ntfs::kHeaderSize) {
        SetLastError(ERROR_SUCCESS);
        return 0;
    }
    m_ntfsRecordNumber = number;
    m_ntfsInfos.clear();
    m_ntfsInfos.reserve(std::min<std::size_t>(Get<WORD>(record + ntfs::kLinkCount) + 1u, 64));
    m_ntfsInfos.emplace_back();  // value-initialised: all zero
    m_ntfsInfos[0].qwRecord = number;
    m_ntfsInfos[0].dwFlags = flags;
    WORD count = 0;  // descriptions holding a name

    const DWORD limit = std::min(
        {Get<DWORD>(record + ntfs::kBytesInUse), Get<DWORD>(record + ntfs::kBytesAllocated), size});
    const bool extension = Get<std::uint64_t>(record + ntfs::kBaseReference) != 0;
    const BYTE* lastName = nullptr;
    DWORD at = Get<WORD>(record + ntfs::kFirstAttribute);
    DWORD previous = ~0u;
    // The extension records the record's attribute lists name, each asked
    // once: `listed` finds a record's place in m_ntfsAuxRefs, whose first
    // `asked` have been read.
    m_ntfsAuxRefs.clear();
    std::unordered_map<std::uint64_t, std::size_t> listed;
    std::size_t asked = 0;

    while (!extension) {
        // A zero length or an offset past the bytes in use abandons the
        // record: it yields nothing, and the scan goes on.
        if (at > limit || at == previous || at + 4 > size) {
            SetLastError(ERROR_SUCCESS);
            return 1;
        }
        const DWORD type = Get<DWORD>(record + at);
        if (type == ntfs::kEndOfAttributes) break;
        if (at + 16 > size) {
            SetLastError(ERROR_READ_FAULT);
            return 0;
        }
        const DWORD length = Get<DWORD>(record + at + 4);
        if (length > size - at) {
            SetLastError(ERROR_READ_FAULT);
            return 0;
        }
        const BYTE* attr = record + at;
        const bool unnamed = attr[9] == 0;
        DWORD valueLength = 0;
        const BYTE* value = ntfs::ResidentValue(attr, length, valueLength);

        if (type == ntfs::kStandardInformation && value && valueLength >= 36) {
            _tagPXFA_FILEINFO& first = m_ntfsInfos[0];
            first.ftCreationTime = Time(value);
            first.qwLastWriteTime = Get<std::uint64_t>(value + 8);
            first.ftLastWriteTime = Time(value + 16);
            first.ftLastAccessTime = Time(value + 24);
            first.dwFileAttributes = Get<DWORD>(value + 32);
        } else if (type == ntfs::kFileName) {
            if (TakeFileName(value, valueLength, count)) lastName = value;
        } else if (type == ntfs::kData && unnamed && m_ntfsInfos[0].qwFileSize == 0) {
            m_ntfsInfos[0].qwFileSize = ntfs::DataSize(attr, length, value, valueLength);
        } else if (type == ntfs::kAttributeList) {
            // Every extension record the list names gives its names (and the
            // size when the base record has none); each one is asked once.
            std::vector<BYTE> nonResident;
            const BYTE* list = value;
            std::size_t listSize = valueLength;
            if (!value && attr[8] != 0 && ReadAttributeList(attr, length, nonResident)) {
                list = nonResident.data();
                listSize = nonResident.size();
            }
            for (std::size_t e = 0; list && e + 24 <= listSize;) {
                const DWORD entryType = Get<DWORD>(list + e);
                const WORD entryLength = Get<WORD>(list + e + 4);
                if (entryType == 0 || entryType > 0x100 || entryLength < 24 ||
                    entryLength > listSize - e) {
                    break;
                }
                const std::uint64_t reference = Get<std::uint64_t>(list + e + 16);
                const std::uint64_t target = reference & ntfs::kRecordMask;
                if (target != 0 && target != number) {
                    const DWORD what = entryType == ntfs::kFileName ? 3 : 2;
                    const auto [known, added] = listed.try_emplace(target, m_ntfsAuxRefs.size());
                    if (added) {
                        m_ntfsAuxRefs.emplace_back(reference, what);
                    } else {
                        m_ntfsAuxRefs[known->second].second |= what;
                    }
                }
                e += entryLength;
            }
            std::sort(m_ntfsAuxRefs.begin() + static_cast<std::ptrdiff_t>(asked),
                      m_ntfsAuxRefs.end(), [](const auto& a, const auto& b) {
                          return (a.first & ntfs::kRecordMask) < (b.first & ntfs::kRecordMask);
                      });
            for (std::size_t i = asked; i < m_ntfsAuxRefs.size(); ++i) {
                listed[m_ntfsAuxRefs[i].first & ntfs::kRecordMask] = i;
                GetDataFromAuxiliaryRecord(m_ntfsAuxRefs[i].first, m_ntfsAuxRefs[i].second, count);
            }
            asked = m_ntfsAuxRefs.size();
        }

        previous = at;
        at += length;
        if (std::uint64_t{at} + 4 > size) {
            SetLastError(ERROR_READ_FAULT);
            return 0;
        }
    }

    _tagPXFA_FILEINFO& first = m_ntfsInfos[0];
    if ((first.qwParent & ntfs::kRecordMask) == 0) {
        SetLastError(ERROR_SUCCESS);
        return 0;
    }
    if (first.cFileName[0] == 0 && lastName) {
        const BYTE nameLength = lastName[64];
        std::memcpy(first.cFileName, lastName + ntfs::kFileNameHeader, 2u * nameLength);
        first.cFileName[nameLength] = 0;
        first.qwParent = Get<std::uint64_t>(lastName);
    }
    if (number == ntfs::kRootRecord) {
        first.cFileName[0] = m_wcDrive;
        first.cFileName[1] = u':';
        first.cFileName[2] = 0;
    }
    // Only descriptions holding a name become entries: a name of length 0
    // (a damaged record) gives none. Nor does a name that a path would read
    // as more than one component, or as a step in place or up ("\\", "/",
    // "." and ".."): its path could climb out of its folder.
    bool made = false;
    for (WORD i = 0; i < count; ++i) {
        _tagPXFA_FILEINFO& info = m_ntfsInfos[i];
        if (info.cFileName[0] == 0 || !IsEntryName(info.cFileName)) continue;
        if (i != 0) {
            info.dwFileAttributes = first.dwFileAttributes;
            info.qwRecord = first.qwRecord;
            info.qwFileSize = first.qwFileSize;
            info.ftCreationTime = first.ftCreationTime;
            info.ftLastAccessTime = first.ftLastAccessTime;
            info.ftLastWriteTime = first.ftLastWriteTime;
            info.qwLastWriteTime = first.qwLastWriteTime;
            info.dwFlags = first.dwFlags;
        }
        const DWORD entry = CreateNTFSEntry(info);
        if (!entry) return 0;
        made = true;
        // Mapped by its whole reference: a name whose parent reference
        // carries another sequence number was made under an earlier file
        // of this record.
        if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            m_recordMap[number | (std::uint64_t{Get<WORD>(record + ntfs::kSequence)}
                                  << ntfs::kSequenceShift)] = entry;
        }
    }
    if (!made) SetLastError(ERROR_SUCCESS);
    return made ? 1 : 0;
}

int CPXFileArray::MFTProcessFileName(void* value, _tagPXFA_FILEINFO* info) {
    const BYTE* v = static_cast<const BYTE*>(value);
    const BYTE nameSpace = v[65];
    if (nameSpace == 2 || nameSpace == 4) return 0;
    // The name is taken whole: a POSIX name may hold ":" or "\".
    const BYTE length = v[64];
    std::memcpy(info->cFileName, v + ntfs::kFileNameHeader, 2u * length);
    info->cFileName[length] = 0;
    // The whole reference: its sequence number tells whether the record
    // that has the parent's number now is still that parent.
    info->qwParent = Get<std::uint64_t>(v);
    if (Get<DWORD>(v + 56) & 0x10000000) info->dwFileAttributes |= FILE_ATTRIBUTE_DIRECTORY;
    return 1;
}

// Takes the name of a $FILE_NAME value (null when not resident) into the
// next description without one, making room within the work list's bound.
// false when the value is too short for its name.
bool CPXFileArray::TakeFileName(const BYTE* value, DWORD valueLength, WORD& count) {
    if (!value || valueLength < ntfs::kFileNameHeader ||
        ntfs::kFileNameHeader + 2u * value[64] > valueLength) {
        return false;
    }
    if (m_ntfsInfos.size() <= count && m_ntfsInfos.size() < kMaxNames) m_ntfsInfos.emplace_back();
    if (m_ntfsInfos.size() > count &&
        MFTProcessFileName(const_cast<BYTE*>(value), &m_ntfsInfos[count])) {
        ++count;
    }
    return true;
}

int CPXFileArray::GetDataFromAuxiliaryRecord(std::uint64_t reference, DWORD what, WORD& count) {
    if (!ReadMFTEntry(reference, m_ntfsAuxRecord.data())) return 0;
    const BYTE* answer = m_ntfsAuxRecord.data();
    // Only the record asked for, and only when it extends the record being
    // read: the file system may answer with a lower record, and a damaged
    // list may name a record of another file.
    if ((Get<std::uint64_t>(answer) & ntfs::kRecordMask) != (reference & ntfs::kRecordMask))
        return 0;
    const DWORD size =
        std::min<DWORD>(Get<DWORD>(answer + 8), static_cast<DWORD>(m_ntfsAuxRecord.size() - 12));
    const BYTE* record = answer + 12;
    if (size < ntfs::kHeaderSize || (Get<std::uint64_t>(record + ntfs::kBaseReference) &
                                     ntfs::kRecordMask) != m_ntfsRecordNumber) {
        return 0;
    }
    ntfs::ForEachAttribute(record, size, [&](DWORD at, DWORD type, DWORD length) {
        const BYTE* attr = record + at;
        DWORD valueLength = 0;
        const BYTE* value = ntfs::ResidentValue(attr, length, valueLength);
        if (type == ntfs::kFileName && (what & 1)) {
            TakeFileName(value, valueLength, count);
        } else if (type == ntfs::kData && (what & 2) && attr[9] == 0 &&
                   m_ntfsInfos[0].qwFileSize == 0) {
            m_ntfsInfos[0].qwFileSize = ntfs::DataSize(attr, length, value, valueLength);
        }
        return true;
    });
    return 0;
}

// Reads a non-resident attribute list whole: every run, up to its data size.
bool CPXFileArray::ReadAttributeList(const BYTE* attr, DWORD length, std::vector<BYTE>& list) {
    if (length < 64) return false;
    const std::uint64_t dataSize = Get<std::uint64_t>(attr + 48);
    if (dataSize == 0 || dataSize > kMaxAttributeList) return false;
    std::vector<PXFA_RUN> runs;
    if (!DecodeRuns(attr, length, Get<WORD>(attr + 32), runs)) return false;
    list.assign(static_cast<std::size_t>(dataSize), 0);
    std::uint64_t done = 0;
    for (const PXFA_RUN& run : runs) {
        if (done >= dataSize) break;
        const auto n = static_cast<DWORD>(std::min(run.qwLength, dataSize - done));
        if (run.qwPosition != PXFA_RUN_SPARSE &&
            !ReadVolumeBytes(run.qwPosition, list.data() + done, n)) {
            return false;
        }
        done += n;
    }
    return done == dataSize;
}

bool CPXFileArray::ReadVolumeBytes(std::uint64_t position, BYTE* out, DWORD size) {
    win::LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(position);
    DWORD read = 0;
    return position <= 0x7FFFFFFFFFFFFFFFULL &&
           win::SetFilePointerEx(m_hVolume, to, nullptr, win::FILE_BEGIN) &&
           win::ReadFile(m_hVolume, out, size, &read, nullptr) && read == size;
}

DWORD CPXFileArray::CreateNTFSEntry(const _tagPXFA_FILEINFO& info) {
    std::size_t length = 0;
    while (length < MAX_PATH && info.cFileName[length] != 0) ++length;
    if (length == MAX_PATH) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The name is taken whole: NTFS names may hold ":".
    ULONGLONG parent = info.qwParent;
    return CreateDescribedEntry(info, info.cFileName, length, PXFA_NOT_LINKED, sizeof parent,
                                &parent);
}

int CPXFileArray::RelinkDatabase(DWORD start, PXFA_CALLBACK cb, std::uint64_t context) {
    // The parent of each entry: the volume root (record 5) hangs below the
    // dummy root; others below their parent directory's entry, or below the
    // dummy root when the map has none. The map holds each directory under
    // its record number and sequence number, so a name made under an
    // earlier file of a reused record hangs below the dummy root too.
    auto parentOf = [&](DWORD offset) -> DWORD {
        Entry e = At(m_pBlock, offset);
        if (e.mftRecord() == ntfs::kRootRecord) return 0;
        if (e.userDataLength() != 8) return 0;
        const auto reference = pxfa::Load<ULONGLONG>(e.userData());
        auto it = m_recordMap.find(reference);
        if (it == m_recordMap.end()) {
            // Freeing a record raises its sequence number by one (skipping
            // 0): the names of a deleted directory's own files carry the
            // number it had before, while no other file took the record.
            WORD sequence = static_cast<WORD>((reference >> ntfs::kSequenceShift) + 1);
            if (sequence == 0) sequence = 1;
            it = m_recordMap.find((reference & ntfs::kRecordMask) |
                                  (std::uint64_t{sequence} << ntfs::kSequenceShift));
            if (it != m_recordMap.end() && (At(m_pBlock, it->second).flags() & PXFA_FLAG_IN_USE)) {
                it = m_recordMap.end();
            }
        }
        return it == m_recordMap.end() || it->second == offset ? 0 : it->second;
    };

    // Directories whose parent chain loops are hung below the dummy root,
    // every member of the loop: nothing else would ever reach them.
    std::unordered_map<DWORD, DWORD> dirParent;
    dirParent.reserve(m_recordMap.size());
    for (const auto& [record, offset] : m_recordMap) dirParent[offset] = parentOf(offset);
    std::unordered_map<DWORD, BYTE> state;  // 1: on the chain being followed, 2: done
    std::vector<DWORD> chain;
    for (const auto& [dir, unused] : dirParent) {
        chain.clear();
        DWORD e = dir;
        while (e != 0 && state[e] == 0) {
            state[e] = 1;
            chain.push_back(e);
            auto it = dirParent.find(e);
            e = it == dirParent.end() ? 0 : it->second;
        }
        if (e != 0 && state[e] == 1) {
            DWORD member = e;
            do {
                const DWORD nextMember = dirParent[member];
                dirParent[member] = 0;
                member = nextMember;
            } while (member != e && member != 0);
        }
        for (DWORD c : chain) state[c] = 2;
    }

    DWORD counter = 851;
    const DWORD width = m_dwUsed / 150;
    DWORD threshold = width;
    for (DWORD offset = start; offset < m_dwUsed;) {
        Entry e = At(m_pBlock, offset);
        const WORD size = e.size();
        auto known = dirParent.find(offset);
        const DWORD parent = known != dirParent.end() ? known->second : parentOf(offset);
        e.set_parent(parent);
        e.set_nextSibling(0);
        Entry p = At(m_pBlock, parent);
        if (p.firstChild() != 0) {
            e.set_prevSibling(p.lastChild());
            At(m_pBlock, p.lastChild()).set_nextSibling(offset);
        } else {
            e.set_prevSibling(0);
            p.set_firstChild(offset);
        }
        p.set_lastChild(offset);
        if (size == 0) break;
        offset += size;
        if (cb && offset > threshold) {
            cb(0, context, ++counter, 0);
            threshold += width;
        }
    }
    CountItems();
    return 1;
}
