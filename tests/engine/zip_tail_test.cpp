// A ZIP stream as libarchive writes it, rebased far into a file (a sparse
// hole stands for what comes before it): offsets that no longer fit 32 bits
// move to the ZIP64 fields, the ZIP64 end records appear, and both peers
// find every entry there.
#include "zip_tail.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine_support.h"
#include "temp_machine.h"

namespace fs = std::filesystem;
using namespace halvard::testing;

namespace {

using Bytes = std::vector<unsigned char>;

la_ssize_t Append(struct archive*, void* data, const void* buffer, size_t length) {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    static_cast<Bytes*>(data)->insert(static_cast<Bytes*>(data)->end(), bytes, bytes + length);
    return static_cast<la_ssize_t>(length);
}

// The whole stream of a ZIP of `files` (name -> content).
Bytes ZipStream(const std::map<std::string, std::string>& files) {
    Bytes out;
    struct archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_set_bytes_in_last_block(a, 1);
    archive_write_open2(a, &out, nullptr, Append, nullptr, nullptr);
    for (const auto& [name, content] : files) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
        archive_write_header(a, e);
        archive_write_data(a, content.data(), content.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

TEST(ZipTail, OffsetsPushedPast4GiBMoveToZip64AndPeersFindEveryEntry) {
    TempMachine machine;
    const std::map<std::string, std::string> files = {{"a.txt", "alpha"}, {"b.txt", "bravo"}, {"c.txt", "charlie"}};
    Bytes stream = ZipStream(files);
    // The first entry's header stays below 4 GiB, the others and the
    // directory pass it.
    const std::uint64_t shift = 0xFFFFFFFFull - 40;
    ASSERT_TRUE(pxengine::RebaseZipTail(stream, 0, shift, {}));

    const fs::path zip = machine.Folder() / "far.zip";
    const int fd = ::open(zip.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, stream.data(), stream.size(), static_cast<off_t>(shift)),
              static_cast<ssize_t>(stream.size()));
    ::close(fd);
    // bsdtar follows the ZIP64 offsets as written (7z looks for the first
    // entry near the start of the file only: gigabytes before it are no
    // archive to 7z); Python's zipfile reads the entries too.
    const fs::path out = machine.Folder() / "out";
    fs::create_directories(out);
    const auto tar = Shell("bsdtar -xf " + Quote(zip) + " -C " + Quote(out));
    ASSERT_EQ(tar.status, 0) << tar.output;
    EXPECT_EQ(Tree(out), files);
    const auto python = Shell(
        "python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
        "[print(i.filename, z.read(i).decode()) for i in z.infolist()]' " + Quote(zip));
    ASSERT_EQ(python.status, 0) << python.output;
    EXPECT_EQ(python.output, "a.txt alpha\nb.txt bravo\nc.txt charlie\n");
}

// What is not the end of such a stream is refused and left as it was.
TEST(ZipTail, WhatIsNotTheEndOfAStreamIsRefused) {
    const Bytes stream = ZipStream({{"a.txt", "alpha"}});
    struct Case {
        const char* label;
        Bytes tail;
        std::uint64_t tailStart;
        std::size_t times;
    };
    Bytes cut = stream;
    cut.pop_back();
    Bytes noDirectory(stream.end() - 22, stream.end());
    const Case cases[] = {
        {"one byte short", cut, 0, 0},
        {"the directory missing", noDirectory, 0, 0},
        {"begun after the directory's offset", stream, 1, 0},
        {"times for another number of entries", stream, 0, 2},
        {"empty", {}, 0, 0},
    };
    for (const Case& c : cases) {
        Bytes tail = c.tail;
        const std::vector<pxengine::DirectoryEntry> entries(c.times);
        EXPECT_FALSE(pxengine::RebaseZipTail(tail, c.tailStart, 100, entries)) << c.label;
        EXPECT_EQ(tail, c.tail) << c.label;
    }
}

}  // namespace

namespace {

std::uint64_t DirectoryOffset(const Bytes& stream) {
    const unsigned char* end = stream.data() + stream.size() - 22;
    return end[16] | end[17] << 8 | end[18] << 16 | std::uint64_t{end[19]} << 24;
}

// The directory and end records of `stream` rebased through ZipTailRebaser,
// fed `piece` bytes at a time; empty when it refuses them.
Bytes FedInPieces(const Bytes& stream, std::size_t piece, std::uint64_t shift,
                  const std::vector<pxengine::DirectoryEntry>& entries, const std::vector<pxengine::StreamCut>& cuts) {
    const std::uint64_t directory = DirectoryOffset(stream);
    pxengine::ZipTailRebaser rebaser(directory, shift, entries, cuts);
    Bytes out;
    for (std::size_t at = directory; at < stream.size(); at += piece)
        if (!rebaser.Feed(stream.data() + at, std::min(piece, stream.size() - at), out)) return {};
    return rebaser.Finish(out) ? out : Bytes{};
}

}  // namespace

// The directory is rebased as libarchive hands it over, in pieces of any
// size (a record cut anywhere, the end records split): the bytes are those
// of the whole tail rebased at once, times added, an entry left out and
// offsets past 4 GiB included.
TEST(ZipTail, ADirectoryFedInPiecesIsRebasedAsAWholeOne) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < 40; ++i) files["folder/file" + std::to_string(i) + ".txt"] = std::string(i * 7, 'x');
    const Bytes stream = ZipStream(files);
    std::vector<pxengine::DirectoryEntry> entries(files.size());
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i].times = {1000 + i, 2000 + i, 3000 + i, i % 3 != 0};
    entries[5].leftOut = true;
    const std::vector<pxengine::StreamCut> cuts = {{10, 30}};
    for (const std::uint64_t shift : {std::uint64_t{100}, std::uint64_t{0xFFFFFFFFull - 500}}) {
        Bytes whole(stream.begin() + static_cast<std::ptrdiff_t>(DirectoryOffset(stream)), stream.end());
        ASSERT_TRUE(pxengine::RebaseZipTail(whole, DirectoryOffset(stream), shift, entries, cuts));
        for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{46}, std::size_t{4096}})
            EXPECT_EQ(FedInPieces(stream, piece, shift, entries, cuts), whole) << "shift " << shift << " piece " << piece;
    }
}

// Anything after the end records, or a directory that does not begin where
// the stream was when it closed, is refused.
TEST(ZipTail, ADirectoryFedInPiecesThatIsNotTheStreamsEndIsRefused) {
    Bytes stream = ZipStream({{"a.txt", "alpha"}, {"b.txt", "bravo"}});
    const std::uint64_t directory = DirectoryOffset(stream);
    Bytes out;
    pxengine::ZipTailRebaser early(directory - 1, 0, {}, {});
    EXPECT_FALSE(early.Feed(stream.data() + directory - 1, stream.size() - directory + 1, out) && early.Finish(out));
    stream.push_back(0);
    EXPECT_TRUE(FedInPieces(stream, 7, 0, {}, {}).empty());
}
