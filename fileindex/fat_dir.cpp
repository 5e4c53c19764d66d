// The FAT reader, directory side: following a directory's cluster chain
// through the first FAT, grouping its 32-byte slots into items, and naming
// the items from their long-name runs or short names.
//
// Everything read here comes from the volume and is outside input: every
// position is checked against the geometry of the boot sector, chains are
// followed at most once around, and names are bounded before they are used.

#include <algorithm>
#include <cstring>
#include <vector>

#include "PXFileArray.h"
#include "fileindex/entry.h"
#include "fileindex/fat_geometry.h"
#include "win/codepage.h"
#include "win/errors.h"
#include "win/system.h"
#include "win/win.h"

using pxfa::Load;

namespace {

constexpr BYTE kLongNameSlot = 0x0F;
constexpr BYTE kDeletedMark = 0xE5;
constexpr BYTE kLastPiece = 0x40;  // on the first slot of a long-name run
// A directory holds at most 65,536 slots (2 MiB): a larger one is damaged.
constexpr DWORD kMaxSlots = 65536;
// Slots held at once by the directories of one walk that are being read (a
// directory keeps its items while its sub-directories are read): four full
// directories' worth, so that a hostile image of nested full directories
// cannot make the reader hold gigabytes.
constexpr DWORD kMaxSlotsHeld = 4 * kMaxSlots;
// Long names hold at most 255 characters.
constexpr std::size_t kMaxLongName = 255;
// The byte offsets of the 13 characters of a long-name slot.
constexpr int kLongNameOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// The first FAT value of a chain that is not a next cluster: the bad-cluster
// mark and the end-of-chain marks above it.
LONGLONG BadMark(int type) {
    return type == 12 ? 0xFF7 : type == 16 ? 0xFFF7 : 0x0FFFFFF7;
}

bool IsFat(int type) { return type == 12 || type == 16 || type == 32; }

// Adds one slot to the directory's items. `pending` counts the long-name
// slots still expected by the current run, plus one for its short-name slot.
// A run that is interrupted (a new run begins, or more long-name slots
// arrive than its first slot announced) stays as an item of long-name slots
// only, which is never named; a short-name slot that comes before the run is
// complete ends it.
void AddSlot(const BYTE* slot, FileList& list, DWORD& pending) {
    auto newItem = [&list](DWORD slotCount) -> FatEntry& {
        list.itemList.emplace_back();
        ++list.dwItemCount;
        FatEntry& item = list.itemList.back();
        item.dwSlotCount = slotCount;
        return item;
    };
    FatSlot raw;
    std::memcpy(raw.data(), slot, raw.size());
    if (slot[11] == kLongNameSlot) {
        if (pending != 0 && ((slot[0] & kLastPiece) != 0 || pending <= 2)) pending = 0;
        if (pending != 0) {
            --pending;
            list.itemList.back().slots.push_back(raw);
        } else if ((slot[0] & 0x80) != 0 || (slot[0] & 0x3F) == 0) {
            newItem(1).slots.push_back(raw);  // a deleted or meaningless piece alone
        } else {
            pending = (slot[0] & 0x3F) + 1u;
            newItem(pending).slots.push_back(raw);
        }
        return;
    }
    if (pending != 0) {
        list.itemList.back().slots.push_back(raw);
        pending = 0;
        return;
    }
    newItem(1).slots.push_back(raw);
}

BYTE ShortNameChecksum(const BYTE* slot) {
    BYTE sum = 0;
    for (int i = 0; i < 11; ++i) sum = static_cast<BYTE>(((sum & 1) << 7) + (sum >> 1) + slot[i]);
    return sum;
}

// Bytes of a short name in the OEM code page. A first byte 0x05 stands for
// 0xE5, which marks deleted slots.
std::u16string OemText(const BYTE* bytes, std::size_t n, bool first) {
    char narrow[8];
    std::size_t length = 0;
    while (length < n && bytes[length] != 0) {
        narrow[length] = static_cast<char>(first && length == 0 && bytes[0] == 0x05 ? 0xE5
                                                                                   : bytes[length]);
        ++length;
    }
    std::u16string out(length, u'\0');
    if (length) {
        win::MultiByteToWideChar(win::CP_OEMCP, 0, narrow, static_cast<int>(length), out.data(),
                                 static_cast<int>(length));
    }
    return out;
}

std::u16string ShortName(const BYTE* slot) {
    std::size_t base = 8, ext = 3;
    while (base > 0 && slot[base - 1] == 0x20) --base;
    while (ext > 0 && slot[8 + ext - 1] == 0x20) --ext;
    std::u16string name = OemText(slot, base, true);
    if (name.size() < base) return name;  // a 0 byte ended the name
    if (ext > 0) {
        name.push_back(u'.');
        name.append(OemText(slot + 8, ext, false));
    }
    return name;
}

// The long name of a complete run (slots.size() == slot count, the last one
// the short-name slot whose checksum every piece carries), or empty.
std::u16string LongName(const FatEntry& item) {
    const std::size_t n = item.slots.size();
    if (item.dwSlotCount < 2 || n != item.dwSlotCount) return {};
    const BYTE* shortSlot = item.slots.back().data();
    if (shortSlot[11] == kLongNameSlot) return {};
    const BYTE sum = ShortNameChecksum(shortSlot);
    std::u16string name;
    for (std::size_t i = n - 1; i-- > 0;) {
        const BYTE* slot = item.slots[i].data();
        if (slot[11] != kLongNameSlot || slot[13] != sum) return {};
        for (int offset : kLongNameOffsets) {
            const WCHAR c = Load<WCHAR>(slot + offset);
            if (c == 0) return name;
            if (name.size() == kMaxLongName) return {};
            name.push_back(c);
        }
    }
    return name;
}

bool HasSeparator(const std::u16string& name) {
    return name.find_first_of(u"\\/:") != std::u16string::npos;
}

// The entries of the first FAT that a directory's chain needs, read a window
// of sectors at a time: the clusters of one directory lie close together,
// so that one read answers for many of them.
class FatWindow {
public:
    FatWindow(CPXFileArray& array, const pxfa::FatGeometry& g, int type)
        : array_(array), g_(g), type_(type) {}

    // The value of cluster n's entry, as ReadNFatEntry gives it, when its
    // window can be read; false (and nothing else) otherwise.
    bool Peek(ULONGLONG n, DWORD& value) {
        const ULONGLONG offset = type_ == 32 ? n * 4 : type_ == 16 ? n * 2 : n + n / 2;
        const ULONGLONG width = type_ == 32 ? 4 : 2;
        if (n >= g_.clusterCount + 2 || offset + width > g_.FatBytes()) return false;
        if (offset < from_ || offset + width > from_ + bytes_.size()) {
            // The window starts at the entry's sector and holds at least
            // two sectors, so that a FAT12 entry crossing into the next
            // sector is whole in it.
            const ULONGLONG bps = g_.bytesPerSector;
            const ULONGLONG first = offset / bps;
            const ULONGLONG sectors = std::min(kWindowBytes / bps, g_.sectorsPerFat - first);
            bytes_.resize(sectors * bps);
            if (!array_.ReadLogicalSector(static_cast<LONGLONG>(g_.reservedSectors + first),
                                          bytes_.data(), static_cast<DWORD>(bytes_.size()))) {
                bytes_.clear();
                return false;
            }
            from_ = first * bps;
        }
        const BYTE* at = bytes_.data() + (offset - from_);
        if (type_ == 32) {
            value = Load<DWORD>(at) & 0x0FFFFFFF;
        } else if (type_ == 16) {
            value = Load<WORD>(at);
        } else {
            value = (n & 1) ? (at[0] >> 4) | (DWORD{at[1]} << 4) : at[0] | (DWORD{at[1] & 0x0Fu} << 8);
        }
        return true;
    }

    // The next cluster of the chain: from the window, or else as
    // ReadNFatEntry reads it on its own (with its account of a failed read).
    DWORD Next(ULONGLONG n) {
        DWORD value = 0;
        return Peek(n, value) ? value : array_.ReadNFatEntry(static_cast<LONGLONG>(n));
    }

private:
    static constexpr ULONGLONG kWindowBytes = 8192;  // two sectors of the largest size
    CPXFileArray& array_;
    const pxfa::FatGeometry& g_;
    const int type_;
    std::vector<BYTE> bytes_;
    ULONGLONG from_ = 0;  // byte offset of the window in the FAT
};

// The data of a directory's clusters. Clusters that follow one another in
// the chain and lie near each other on the volume (in a run of adjacent
// clusters, or with a few clusters of other files between them, as when a
// directory grew while its files were written) are read in one call; the
// bytes between them are read and not used.
class ClusterSpan {
public:
    ClusterSpan(CPXFileArray& array, const pxfa::FatGeometry& g, int type, LONGLONG bad)
        : array_(array), g_(g), type_(type), bad_(static_cast<ULONGLONG>(bad)),
          clusterBytes_(g.ClusterBytes()),
          maxClusters_(std::max<ULONGLONG>(1, kSpanBytes / g.ClusterBytes())) {}

    // The bytes of data cluster n (the caller checked it lies on the volume),
    // or null when they cannot be read.
    const BYTE* Read(ULONGLONG n, FatWindow& fat) {
        if (n >= first_ && n - first_ < count_) return bytes_.data() + (n - first_) * clusterBytes_;
        count_ = 0;
        // How far the chain goes on forward within a span's reach, as far
        // as the FAT can be read without a failure.
        ULONGLONG last = n;
        for (DWORD next = 0; fat.Peek(last, next);) {
            if (next <= last || next >= bad_ || !g_.IsDataCluster(next) || next - n >= maxClusters_)
                break;
            last = next;
        }
        if (last > n) {
            bytes_.resize((last - n + 1) * clusterBytes_);
            if (array_.ReadLogicalSector(static_cast<LONGLONG>(g_.ClusterSector(n)), bytes_.data(),
                                         static_cast<DWORD>(bytes_.size()))) {
                first_ = n;
                count_ = last - n + 1;
                return bytes_.data();
            }
        }
        // One cluster alone, as a span that cannot be read may still hold
        // clusters that can.
        bytes_.resize(clusterBytes_);
        const LONGLONG c = static_cast<LONGLONG>(n);
        const DWORD size = static_cast<DWORD>(clusterBytes_);
        const int read = type_ == 12 ? array_.ReadCluster12(c, bytes_.data(), size)
                                     : array_.ReadLogicalSector(
                                           static_cast<LONGLONG>(g_.ClusterSector(n)), bytes_.data(), size);
        if (!read) return nullptr;
        first_ = n;
        count_ = 1;
        return bytes_.data();
    }

private:
    static constexpr ULONGLONG kSpanBytes = 64 * 1024;
    CPXFileArray& array_;
    const pxfa::FatGeometry& g_;
    const int type_;
    const ULONGLONG bad_;
    const ULONGLONG clusterBytes_;
    const ULONGLONG maxClusters_;
    std::vector<BYTE> bytes_;
    ULONGLONG first_ = 0, count_ = 0;  // the clusters held
};

}  // namespace

int CPXFileArray::LoadFATVolume(const WCHAR* path) try {
    m_dwFatFallback = 0;
    _tagPXFA_FILEINFO info{};
    info.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    info.cFileName[0] = path ? path[0] : 0;
    info.cFileName[1] = u':';
    if (!GetDirectoryEntry(u"", &info, 0, 0, nullptr)) return 0;

    const int type = GetFatSystem();
    if (!IsFat(type)) return 0;
    // Nothing is read from a volume whose boot sector does not describe a
    // sound FAT layout.
    if (!pxfa::ReadFatGeometry(m_bootSector, type == 32).valid) return 0;
    const LONGLONG root = type == 32 ? Load<DWORD>(m_bootSector + 44) : 0;
    m_dwFatDepth = 0;
    const int result = ReadDir(root, info.cFileName);
    return result && !m_bFatReadFailed ? 1 : 0;
} catch (...) {
    return win::FailedByException(0);
}

int CPXFileArray::ReadDir(LONGLONG cluster, WCHAR* path) try {
    if (m_hVolume == INVALID_HANDLE_VALUE) return 0;
    const int type = GetFatSystem();
    const pxfa::FatGeometry g = pxfa::ReadFatGeometry(m_bootSector, type == 32);
    if (IsFat(type) && !g.valid) return 0;

    // The outermost call starts a walk of its own.
    if (m_dwFatDepth == 0) {
        m_fatDirsRead.clear();
        m_bFatReadFailed = false;
        m_dwFatSlotsHeld = 0;
    }
    // A directory that starts on a cluster already read in this walk contains
    // itself or an ancestor, or shares its clusters with another directory:
    // it is not read again.
    if (IsFat(type) && m_fatDirsRead.count(static_cast<DWORD>(cluster))) return 1;
    DWORD slots = 0;
    // The walk's counts are given back however this call ends (a failure
    // to get memory included), so that a later walk starts afresh.
    struct Level {
        CPXFileArray& array;
        const DWORD& slots;
        ~Level() {
            array.m_dwFatSlotsHeld -= slots;
            --array.m_dwFatDepth;
        }
    };
    ++m_dwFatDepth;
    const Level level{*this, slots};

    FileList list;
    DWORD pending = 0;
    // Examines the slots of one buffer; false once the directory ended.
    auto examine = [&](const BYTE* buffer, ULONGLONG bytes) {
        for (ULONGLONG at = 0; at + 32 <= bytes; at += 32) {
            if (buffer[at] == 0) return false;
            if (slots == kMaxSlots) {
                m_bFatReadFailed = true;  // a directory cut at its cap is not read whole
                return false;
            }
            if (m_dwFatSlotsHeld == kMaxSlotsHeld) {
                m_bFatReadFailed = true;  // the walk is not read whole
                return false;
            }
            ++slots;
            ++m_dwFatSlotsHeld;
            AddSlot(buffer + at, list, pending);
        }
        return true;
    };

    if (IsFat(type) && cluster == 0 && type != 32) {
        m_fatDirsRead.insert(0);
        std::vector<BYTE> buffer(g.rootLength * g.bytesPerSector);
        if (ReadLogicalSector(static_cast<LONGLONG>(g.rootStart), buffer.data(),
                              static_cast<DWORD>(buffer.size()))) {
            examine(buffer.data(), buffer.size());
        } else {
            m_bFatReadFailed = true;
        }
    } else if (IsFat(type)) {
        const ULONGLONG clusterBytes = g.ClusterBytes();
        const LONGLONG bad = BadMark(type);
        FatWindow fat(*this, g, type);
        ClusterSpan span(*this, g, type, bad);
        for (LONGLONG n = cluster; n != 0 && n < bad;) {
            if (!g.IsDataCluster(static_cast<ULONGLONG>(n))) {
                m_bFatReadFailed = true;  // the chain leaves the volume
                break;
            }
            // A cluster already read in this walk, by this directory (its
            // chain loops) or by another (the chains are cross-linked): the
            // directory is cut there, so that no cluster is read twice.
            if (!m_fatDirsRead.insert(static_cast<DWORD>(n)).second) break;
            const BYTE* data = span.Read(static_cast<ULONGLONG>(n), fat);
            if (!data) {
                m_bFatReadFailed = true;
                break;
            }
            if (!examine(data, clusterBytes)) break;
            list.clusterList.push_back(static_cast<DWORD>(n));
            ++list.dwClusterCount;
            n = fat.Next(static_cast<ULONGLONG>(n));
        }
    }

    BuildFilesName(list);
    BuildDirectory(list, path);
    return 1;
} catch (...) {
    m_bFatReadFailed = true;
    return win::FailedByException(0);
}

DWORD CPXFileArray::ReadNFatEntry(LONGLONG cluster) try {
    const int type = GetFatSystem();
    if (!IsFat(type) || cluster < 0) return 0;
    const pxfa::FatGeometry g = pxfa::ReadFatGeometry(m_bootSector, type == 32);
    if (!g.valid) return 0;
    const ULONGLONG n = static_cast<ULONGLONG>(cluster);
    const ULONGLONG offset = type == 32 ? n * 4 : type == 16 ? n * 2 : n + n / 2;
    const ULONGLONG width = type == 32 ? 4 : 2;
    // The entry must lie inside the first FAT.
    if (n >= g.clusterCount + 2 || offset + width > g.FatBytes()) return 0;

    const ULONGLONG bps = g.bytesPerSector;
    const ULONGLONG sector = g.reservedSectors + offset / bps;
    const ULONGLONG within = offset % bps;
    // Two sectors when a FAT12 entry begins on the last byte of one.
    BYTE buffer[2 * 4096];
    const DWORD bytes = static_cast<DWORD>(within + width > bps ? 2 * bps : bps);
    if (!ReadLogicalSector(static_cast<LONGLONG>(sector), buffer, bytes)) {
        m_bFatReadFailed = true;
        return 0;
    }
    const BYTE* at = buffer + within;
    if (type == 32) return Load<DWORD>(at) & 0x0FFFFFFF;
    if (type == 16) return Load<WORD>(at);
    return (n & 1) ? (at[0] >> 4) | (DWORD{at[1]} << 4) : at[0] | (DWORD{at[1] & 0x0Fu} << 8);
} catch (...) {
    return win::FailedByException(DWORD{0});
}

LONGLONG CPXFileArray::IsEOC(LONGLONG value) {
    switch (GetFatSystem()) {
        case 12: return value >= 0xFF8;
        case 16: return value >= 0xFFF8;
        case 32: return value >= 0x0FFFFFF8;
        default: return 1;
    }
}

LONGLONG CPXFileArray::IsBad(LONGLONG value) {
    switch (GetFatSystem()) {
        case 12: return value == 0xFF7;
        case 16: return value == 0xFFF7;
        case 32: return value == 0x0FFFFFF7;
        default: return 1;
    }
}

void CPXFileArray::BuildFilesName(FileList& list) try {
    if (m_dwFatFallback || list.itemList.empty()) return;
    for (FatEntry& item : list.itemList) {
        std::u16string name;
        if (!item.slots.empty()) {
            const BYTE* last = item.slots.back().data();
            const BYTE* first = item.slots.front().data();
            item.bAttributes = last[11];
            if (item.dwSlotCount > 1 && !(name = LongName(item)).empty()) {
                item.dwDeleted = first[0] & 0x80;
            } else if (last[11] != kLongNameSlot) {
                // A single slot, or a run that was cut short or whose checksum
                // does not match its short-name slot: the short name holds.
                name = ShortName(last);
                item.dwDeleted = last[0] == kDeletedMark ? 1 : 0;
            } else {
                // Long-name slots without their short-name slot.
                item.dwDeleted = first[0] == kDeletedMark ? 1 : 0;
            }
        }
        // A name that could climb out of its folder or name a drive is not
        // a name: it is left empty, and so never entered.
        if (HasSeparator(name)) name.clear();
        std::memcpy(item.name, name.data(), 2 * name.size());
        item.name[name.size()] = 0;
        item.nameText = name;
    }
} catch (...) {
    win::SetLastErrorFromException();
}
