// The saved form and the raw transfer, and their refusal of damaged blocks.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "PXFileArray.h"
#include "describe.h"
#include "inspector.h"
#include "temp_machine.h"
#include "win/win.h"

using halvard::testing::Describe;
using halvard::testing::Entries;
using halvard::testing::ExpectBlockInvariants;
using halvard::testing::TempMachine;
using I = PXFileArrayInspector;

namespace {

// Copies the used bytes plus `extra` bytes past them. The default of 2 takes in the word at offset
// `used`, which the damaged-file cases treat as the end word.
std::vector<BYTE> Bytes(const CPXFileArray& a, DWORD extra = 2) {
    return std::vector<BYTE>(I::Block(a), I::Block(a) + I::Used(a) + extra);
}

// Opens for reading and writing with no sharing, through the platform layer; callers compare the
// result with INVALID_HANDLE_VALUE.
HANDLE Open(const char16_t* path, DWORD disposition) {
    return win::CreateFileW(path, win::GENERIC_READ | win::GENERIC_WRITE, 0, nullptr, disposition, 0,
                            nullptr);
}

// Three described paths and one deletion. The deleted entry is the last one, win.ini, so every
// saved form carries one deleted entry, which the DeletedCount checks expect.
void BuildSample(CPXFileArray& a) {
    Describe(a, u"C:\\Users\\alice\\notes.txt", 12, 34, 5);
    Describe(a, u"C:\\Users\\bob\\");
    Describe(a, u"C:\\Windows\\win.ini", 99);
    a.DeleteItem(Entries(a).back(), 0);
}

// Saved form of `a` with a change applied to its block bytes.
std::vector<BYTE> SavedForm(const CPXFileArray& a, const std::function<void(std::vector<BYTE>&)>& damage) {
    // Four bytes past the used size are taken, matching the 8 + used + 4 file length a real save
    // writes. The damage applies only to this copy, so the sample array stays intact for the next
    // case.
    std::vector<BYTE> block = Bytes(a, 4);
    damage(block);
    DWORD used = I::Used(a);
    // The 8-byte header holds the magic and then the used size; a case may overwrite the size
    // afterwards.
    std::vector<BYTE> file(8);
    const DWORD magic = PXFA_SAVE_MAGIC;
    std::memcpy(file.data(), &magic, 4);
    std::memcpy(file.data() + 4, &used, 4);
    file.insert(file.end(), block.begin(), block.end());
    return file;
}

template <typename T>
void Put(std::vector<BYTE>& b, std::size_t at, T v) {
    // memcpy stores the value at any byte offset, with no alignment needed, which a pointer cast
    // into the vector would not allow.
    std::memcpy(b.data() + at, &v, sizeof v);
}

}  // namespace

// A save writes an 8-byte header, the used bytes and 4 more. Loading restores identical bytes, a
// capacity of used + 4, the same counts, and the same path at every offset, so entry offsets
// survive a round trip.
TEST(Saved, RoundTripKeepsEveryByteAndOffset) {
    TempMachine m;
    CPXFileArray a;
    BuildSample(a);
    HANDLE f = Open(u"C:\\index.bin", win::CREATE_ALWAYS);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    ASSERT_EQ(a.SaveToFile(f), 1);
    win::CloseHandle(f);
    EXPECT_EQ(std::filesystem::file_size(m.DriveC() / "index.bin"), 8u + I::Used(a) + 4);

    CPXFileArray b;
    f = Open(u"C:\\index.bin", win::OPEN_EXISTING);
    ASSERT_EQ(b.LoadFromFile(f), 1);
    win::CloseHandle(f);
    EXPECT_EQ(Bytes(b), Bytes(a));
    EXPECT_EQ(I::Capacity(b), I::Used(a) + 4);
    EXPECT_EQ(I::ItemCount(b), I::ItemCount(a));
    EXPECT_EQ(I::DeletedCount(b), 1u);
    for (DWORD e : Entries(a)) EXPECT_EQ(b.GetPathName(e), a.GetPathName(e));
    ExpectBlockInvariants(b);
}

// A new array saves to 98 bytes, which by the 8 + used + 4 rule means 86 used bytes. A file with
// the wrong magic is refused with 0: the last error stays 1234, the file pointer shows only 4
// bytes were read, and the array keeps its contents.
TEST(Saved, NewArrayIs98BytesAndWrongMagicIsRefusedQuietly) {
    TempMachine m;
    CPXFileArray a;
    HANDLE f = Open(u"C:\\empty.bin", win::CREATE_ALWAYS);
    ASSERT_EQ(a.SaveToFile(f), 1);
    win::CloseHandle(f);
    EXPECT_EQ(std::filesystem::file_size(m.DriveC() / "empty.bin"), 98u);

    m.WriteFile("junk.bin", std::string("ABCDEFGH") + std::string(100, '\0'));
    CPXFileArray b;
    BuildSample(b);
    const auto before = Bytes(b);
    f = Open(u"C:\\junk.bin", win::OPEN_EXISTING);
    SetLastError(1234);
    EXPECT_EQ(b.LoadFromFile(f), 0);
    EXPECT_EQ(GetLastError(), 1234u);
    win::LARGE_INTEGER zero{}, pos{};
    win::SetFilePointerEx(f, zero, &pos, win::FILE_CURRENT);
    EXPECT_EQ(pos.QuadPart, 4);
    win::CloseHandle(f);
    EXPECT_EQ(Bytes(b), before);
}

// Each case writes a damaged saved form to a fresh disk and loads it into an array holding D: and
// keep. Every refusal must report its own error and leave that array's bytes and its two entries
// untouched.
TEST(Saved, DamagedFilesAreRefusedAndTheArrayStays) {
    CPXFileArray sample;
    BuildSample(sample);
    const auto e = Entries(sample);  // C:, Users, alice, notes.txt, bob, Windows, win.ini
    const DWORD used = I::Used(sample);
    // usedField overrides the size in the header. Since 0 already means "keep the true size", the
    // marker 0xA0000000 asks for an actual 0 to be written.
    struct Case {
        const char* name;
        std::function<void(std::vector<BYTE>&)> damage;
        DWORD usedField;  // 0: the true used size
        DWORD error;
    } cases[] = {
        {"U = 0", [](auto&) {}, 0xA0000000u, ERROR_INVALID_PARAMETER},
        {"U = 85", [](auto&) {}, 85, ERROR_INVALID_PARAMETER},
        {"U = 0xFFFFFFFC", [](auto&) {}, 0xFFFFFFFC, ERROR_NOT_ENOUGH_MEMORY},
        {"U beyond the file", [](auto&) {}, 0x7FFFFFF0, ERROR_HANDLE_EOF},
        {"bad signature", [&](auto& b) { Put<WORD>(b, e[2] + 2, 0x57); }, 0, ERROR_INVALID_DATA},
        {"broken size chain", [&](auto& b) { Put<WORD>(b, e[1], 3); }, 0, ERROR_INVALID_DATA},
        {"wrong end word", [&](auto& b) { Put<WORD>(b, used, 90); }, 0, ERROR_INVALID_DATA},
        {"link into an entry", [&](auto& b) { Put<DWORD>(b, e[0] + 4, e[1] + 2); }, 0, ERROR_INVALID_DATA},
        {"parent cycle",
         [&](auto& b) {
             Put<DWORD>(b, e[1] + 20, e[2]);  // Users below alice, alice below Users
         },
         0, ERROR_INVALID_DATA},
        {"sibling cycle", [&](auto& b) { Put<DWORD>(b, e[4] + 12, e[2]); }, 0, ERROR_INVALID_DATA},
        {"unterminated name", [&](auto& b) { Put<WORD>(b, e[3] + 26, 84 + 2); }, 0, ERROR_INVALID_DATA},
    };
    // Sizes of 0 and 85 are too small, a size near the DWORD limit fails as a memory error, and a
    // size in range but longer than the file hits the end of the file. Damage inside the block
    // fails as invalid data: a bad size chain or end word, a link into the middle of an entry,
    // parent or sibling cycles, or a bad field in an entry.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempMachine m;
        auto file = SavedForm(sample, c.damage);
        if (c.usedField) {
            const DWORD u = c.usedField == 0xA0000000u ? 0 : c.usedField;
            std::memcpy(file.data() + 4, &u, 4);
        }
        m.WriteFile("bad.bin", std::string(file.begin(), file.end()));
        CPXFileArray target;
        Describe(target, u"D:\\keep");
        const auto before = Bytes(target);
        HANDLE f = Open(u"C:\\bad.bin", win::OPEN_EXISTING);
        EXPECT_EQ(target.LoadFromFile(f), 0);
        EXPECT_EQ(GetLastError(), c.error);
        win::CloseHandle(f);
        EXPECT_EQ(Bytes(target), before);
        // The count of 2 is the D: and keep entries made by Describe.
        EXPECT_EQ(target.GetItemCount(1), 2u);
    }
}

// An empty array's raw data is 88 bytes, 2 more than the 86 used bytes a save implies. Loading it
// replaces b's entry and leaves the capacity at exactly 88, so the next Describe has to grow the
// block.
TEST(Raw, WholeAndChunkedTransfersAgree) {
    CPXFileArray empty;
    DWORD size = 0;
    void* raw = empty.GetRawData(&size);
    EXPECT_EQ(size, 88u);
    CPXFileArray b;
    Describe(b, u"x");
    ASSERT_EQ(b.SetRawData(raw, size), 1);
    EXPECT_EQ(b.GetItemCount(1), 0u);
    EXPECT_EQ(I::Capacity(b), 88u);
    ASSERT_NE(Describe(b, u"grows"), 0u);  // the block grows by doubling
    ExpectBlockInvariants(b);

    CPXFileArray src;
    BuildSample(src);
    raw = src.GetRawData(&size);
    const std::vector<BYTE> bytes(static_cast<BYTE*>(raw), static_cast<BYTE*>(raw) + size);
    CPXFileArray whole, chunked;
    ASSERT_EQ(whole.SetRawData(const_cast<BYTE*>(bytes.data()), size), 1);
    // StartSetRawData announces the total, and chunks of 50 bytes and the rest fill it. A byte
    // beyond the announced size is refused with ERROR_NOT_ENOUGH_MEMORY without spoiling the load,
    // since EndSetRawData still succeeds with the same bytes.
    ASSERT_EQ(chunked.StartSetRawData(size), 1);
    ASSERT_EQ(chunked.AddRawDataChunk(const_cast<BYTE*>(bytes.data()), 50), 1);
    ASSERT_EQ(chunked.AddRawDataChunk(const_cast<BYTE*>(bytes.data()) + 50, size - 50), 1);
    const BYTE extra = 0;
    EXPECT_EQ(chunked.AddRawDataChunk(const_cast<BYTE*>(&extra), 1), 0);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    ASSERT_EQ(chunked.EndSetRawData(), 1);
    EXPECT_EQ(Bytes(whole), bytes);
    EXPECT_EQ(Bytes(chunked), bytes);
    EXPECT_EQ(I::DeletedCount(chunked), 1u);
    ExpectBlockInvariants(chunked, 0);
}

// Chunk and End calls without a Start fail with ERROR_INVALID_STATE, and Start refuses fewer than
// 88 bytes. Between Start and End the array is locked: GetRawData, a second Start, RemoveAll,
// SaveToFile and LoadFromFile all fail, while queries still answer.
TEST(Raw, ChunkedLoadLocksTheMutatorsAndRefusesADamagedBlock) {
    CPXFileArray a;
    Describe(a, u"C:\\kept");
    const auto before = Bytes(a);
    EXPECT_EQ(a.AddRawDataChunk(nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_STATE);
    EXPECT_EQ(a.EndSetRawData(), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_STATE);
    EXPECT_EQ(a.StartSetRawData(87), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    ASSERT_EQ(a.StartSetRawData(88), 1);
    DWORD size = 0;
    EXPECT_EQ(a.GetRawData(&size), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_STATE);
    EXPECT_EQ(a.StartSetRawData(88), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_STATE);
    EXPECT_EQ(a.RemoveAll(), 0);
    EXPECT_EQ(a.SaveToFile(nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_STATE);
    EXPECT_EQ(a.LoadFromFile(nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_STATE);
    EXPECT_EQ(a.GetPathName(Entries(a).back()), u"C:\\kept");  // queries still answer

    // 88 bytes of 0xAB fill the announced size but do not form a valid block. EndSetRawData
    // refuses them with ERROR_INVALID_DATA, keeps the previous bytes, and releases the lock.
    std::vector<BYTE> junk(88, 0xAB);
    ASSERT_EQ(a.AddRawDataChunk(junk.data(), 88), 1);
    EXPECT_EQ(a.EndSetRawData(), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    EXPECT_EQ(Bytes(a), before);
    EXPECT_EQ(a.RemoveAll(), 1);  // the lock is gone
}

// SetRawData checks the length first, since 87 is below 88, and then the content. GetRawData with
// no size pointer returns null with ERROR_INVALID_PARAMETER. None of these refusals changes the
// array.
TEST(Raw, SetRawDataRefusesShortAndDamagedBlocks) {
    CPXFileArray a;
    Describe(a, u"C:\\kept");
    const auto before = Bytes(a);
    std::vector<BYTE> junk(200, 0x56);
    EXPECT_EQ(a.SetRawData(junk.data(), 87), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(a.SetRawData(junk.data(), 200), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    EXPECT_EQ(a.GetRawData(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Bytes(a), before);
}

// After SetRawData the capacity is the raw size, used + 2, while a save writes used + 4 bytes of
// block. The save must produce that tail without reading past the capacity, and the reloaded block
// must equal the source.
TEST(Saved, SaveAfterRawTransferReadsNothingBeyondTheBlock) {
    TempMachine m;
    CPXFileArray src;
    BuildSample(src);
    DWORD size = 0;
    void* raw = src.GetRawData(&size);
    CPXFileArray tight;
    ASSERT_EQ(tight.SetRawData(raw, size), 1);  // capacity = used + 2
    HANDLE f = Open(u"C:\\tight.bin", win::CREATE_ALWAYS);
    ASSERT_EQ(tight.SaveToFile(f), 1);  // ASan would see a read past the block
    win::CloseHandle(f);
    CPXFileArray back;
    f = Open(u"C:\\tight.bin", win::OPEN_EXISTING);
    ASSERT_EQ(back.LoadFromFile(f), 1);
    win::CloseHandle(f);
    EXPECT_EQ(Bytes(back), Bytes(src));
}
