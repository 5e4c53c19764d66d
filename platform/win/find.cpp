// Folder listings. The names are read and sorted when the listing starts, so
// the order is stable whatever the host file system returns; each entry's
// data is read when it is handed out.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "errors.h"
#include "handles.h"
#include "hostfile.h"
#include "match.h"
#include "paths.h"
#include "text.h"
#include "win.h"

namespace win {

namespace {

struct Entry {
    std::string host;     // host name; "." and ".." stand for the folder itself
    std::u16string name;  // Windows name
    unsigned char type = DT_UNKNOWN;  // as the folder's listing gives it
};

class Listing : public HandleObject {
public:
    static constexpr HandleKind kKind = HandleKind::Find;
    HandleKind Kind() const override { return kKind; }

    ~Listing() override {
        if (folderFd >= 0) ::close(folderFd);
    }

    std::string folder;  // real host path of the listed folder
    std::string root;    // real host path of the drive's root
    int folderFd = -1;   // the folder, so that each entry is looked up by name alone
    std::vector<Entry> entries;

    std::mutex mutex;  // guards next, self and unexamined
    std::size_t next = 0;
    // "." and ".." both describe the folder itself: it is looked at once.
    std::optional<HostFileData> self;
    // Entries passed over because they could not be looked at (the folder
    // lost its search permission, say), with their errors; links left out.
    std::vector<LeftOutName> unexamined;
    // Names matching the mask that Windows cannot hold, read with the others.
    std::vector<LeftOutName> leftOut;
};

BOOL Fail(DWORD error) {
    ::SetLastError(error);
    return FALSE;
}

// Fills `data` with the listing's next entry that still exists.
bool NextEntry(Listing& listing, WIN32_FIND_DATAW& data) {
    std::lock_guard lock(listing.mutex);
    while (listing.next < listing.entries.size()) {
        const Entry& entry = listing.entries[listing.next++];
        const bool self = entry.host == "." || entry.host == "..";
        const std::string path =
            self ? listing.folder
                 : (listing.folder == "/" ? "/" : listing.folder + "/") + entry.host;
        HostFileData host;
        if (self && listing.self) {
            host = *listing.self;
        } else {
            const char* relative = self ? "" : entry.host.c_str();
            if (!StatHost(listing.folderFd, relative, entry.host, false, host)) {
                // Gone since it was listed; anything else keeps a name that
                // the caller asks for, never an entry dropped in silence.
                if (errno != ENOENT && entry.type != DT_LNK)
                    listing.unexamined.push_back({entry.name,
                                                  entry.type == DT_DIR || entry.type == DT_UNKNOWN,
                                                  ErrorFromErrno(errno)});
                continue;
            }
            if (self) listing.self = host;
        }
        // Only a link needs its target looked at (the costly part).
        if (host.isLink && LinkLeadsToFolderInside(path, listing.root)) {
            host.attributes |= FILE_ATTRIBUTE_DIRECTORY;
        }
        data = WIN32_FIND_DATAW{};
        data.dwFileAttributes = host.attributes;
        data.ftCreationTime = host.creation;
        data.ftLastAccessTime = host.lastAccess;
        data.ftLastWriteTime = host.lastWrite;
        data.nFileSizeHigh = static_cast<DWORD>(host.size >> 32);
        data.nFileSizeLow = static_cast<DWORD>(host.size);
        std::copy(entry.name.begin(), entry.name.end(), data.cFileName);
        return true;
    }
    return false;
}

}  // namespace

namespace {

// Adds host name `hostName` of folder `folderFd` to `names` when it can be
// listed and matches `mask`; a matching name that Windows cannot hold goes to
// `leftOut` when it is a file or a folder.
void AddFolderName(int folderFd, const char* hostName, unsigned char type,
                   const std::u16string& mask, std::vector<Entry>& names,
                   std::vector<LeftOutName>* leftOut) {
    if (std::strcmp(hostName, ".") == 0 || std::strcmp(hostName, "..") == 0) return;
    Entry entry{hostName, HostNameToWindows(hostName), type};
    // A name that does not fit cFileName with its terminator cannot be listed.
    if (entry.name.size() >= MAX_PATH || !IsWindowsName(entry.name)) {
        if (leftOut && MatchPattern(entry.name, mask)) {
            struct stat st {};
            if (::fstatat(folderFd, hostName, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
                leftOut->push_back({std::move(entry.name), S_ISDIR(st.st_mode)});
        }
        return;
    }
    if (MatchPattern(entry.name, mask)) names.push_back(std::move(entry));
}

// Opens the folder of `pattern` as FindFirstFileW does and reads the names it
// lists that match the mask ("." and ".." left out), without looking at any
// item. -1 with the last-error code set on failure; else the folder's
// descriptor, which the caller owns.
int ReadFolderNames(LPCWSTR pattern, ResolvedPath& folder, std::u16string& mask,
                    std::vector<Entry>& names, std::vector<LeftOutName>* leftOut = nullptr) {
    // One opening from the drive's root, checked by the kernel; the names
    // are then read from that descriptor, never from the folder's path again.
    const int folderFd = OpenPatternFolder(pattern, folder, mask);
    if (folderFd < 0) return -1;
    // getdents64 on the descriptor itself: a DIR stream would cost a
    // duplicate descriptor and two more calls per folder, which a walk of
    // many small folders feels.
    alignas(dirent64) char buffer[32768];
    for (;;) {
        const ssize_t got = ::getdents64(folderFd, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            const int error = errno;
            ::close(folderFd);
            ::SetLastError(ErrorFromErrno(error));
            return -1;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* d = reinterpret_cast<const dirent64*>(buffer + at);
            at += d->d_reclen;
            AddFolderName(folderFd, d->d_name, d->d_type, mask, names, leftOut);
        }
    }
    return folderFd;
}

}  // namespace

BOOL ListFolderNames(LPCWSTR pattern, std::vector<std::u16string>& names) {
    ResolvedPath folder;
    std::u16string mask;
    std::vector<Entry> entries;
    const int fd = ReadFolderNames(pattern, folder, mask, entries);
    if (fd < 0) return FALSE;
    ::close(fd);
    names.clear();
    names.reserve(entries.size());
    for (Entry& entry : entries) names.push_back(std::move(entry.name));
    return TRUE;
}

BOOL ListLeftOutNames(LPCWSTR pattern, std::vector<LeftOutName>& names) {
    ResolvedPath folder;
    std::u16string mask;
    std::vector<Entry> entries;
    names.clear();
    const int fd = ReadFolderNames(pattern, folder, mask, entries, &names);
    if (fd < 0) return FALSE;
    ::close(fd);
    return TRUE;
}

HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data) {
    ResolvedPath folder;
    std::u16string mask;
    std::vector<Entry> names;
    auto listing = std::make_shared<Listing>();
    listing->folderFd = ReadFolderNames(pattern, folder, mask, names, &listing->leftOut);
    if (listing->folderFd < 0) return INVALID_HANDLE_VALUE;
    listing->folder = folder.host;
    listing->root = folder.root;
    // Names in the order of their A-Z folded forms, compared as they are
    // read: a large folder's listing is held while its items are handed out,
    // and a folded copy of every name would double it.
    std::sort(names.begin(), names.end(), [](const Entry& a, const Entry& b) {
        if (const int order = FoldedOrder(a.name, b.name)) return order < 0;
        if (a.name != b.name) return a.name < b.name;
        return a.host < b.host;  // names made equal by U+FFFD
    });

    std::vector<Entry> dots;
    if (!folder.isRoot) {
        for (const char* self : {".", ".."}) {
            Entry entry{self, Utf8ToUtf16(self)};
            if (MatchPattern(entry.name, mask)) dots.push_back(std::move(entry));
        }
    }
    names.insert(names.begin(), std::make_move_iterator(dots.begin()),
                 std::make_move_iterator(dots.end()));
    listing->entries = std::move(names);

    if (!NextEntry(*listing, *data)) {
        // Names that could not be looked at are no empty folder.
        ::SetLastError(listing->unexamined.empty() ? ERROR_FILE_NOT_FOUND
                                                   : listing->unexamined.front().error);
        return INVALID_HANDLE_VALUE;
    }
    return InsertHandle(std::move(listing));
}

BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) {
    auto listing = LookupHandleAs<Listing>(find);
    if (!listing) return FALSE;
    if (!NextEntry(*listing, *data)) return Fail(ERROR_NO_MORE_FILES);
    return TRUE;
}

BOOL FindUnexaminedNames(HANDLE find, std::vector<LeftOutName>& names) {
    auto listing = LookupHandleAs<Listing>(find);
    if (!listing) return FALSE;
    std::lock_guard lock(listing->mutex);
    names = listing->unexamined;
    return TRUE;
}

BOOL FindLeftOutNames(HANDLE find, std::vector<LeftOutName>& names) {
    auto listing = LookupHandleAs<Listing>(find);
    if (!listing) return FALSE;
    names = listing->leftOut;
    return TRUE;
}

BOOL FindClose(HANDLE find) { return RemoveHandle(find, HandleKind::Find); }

}  // namespace win
