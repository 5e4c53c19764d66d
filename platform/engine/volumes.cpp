#include "volumes.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "selection.h"
#include "win/volume.h"
#include "win/win.h"

namespace pxengine {

namespace {

constexpr DWORD kCopyChunk = 1 << 20;
constexpr int kNameAttempts = 100;

std::u16string Number(unsigned n) {
    std::u16string digits;
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + n % 10));
        n /= 10;
    } while (n);
    return digits;
}

// A tag that no other job of this process or another one uses at the same time.
std::u16string UniqueTag() {
    static std::atomic<unsigned> counter{0};
    return u"part" + Number(static_cast<unsigned>(::getpid())) + u"-" + Number(++counter);
}

// Parses "<digits>" of at most 9 digits, without leading zeros.
bool ParseNumber(std::u16string_view text, unsigned& out) {
    if (text.empty() || text.size() > 9 || text[0] == u'0') return false;
    out = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return false;
        out = out * 10 + (c - u'0');
    }
    return true;
}

void ForceDelete(const std::u16string& path) {
    if (win::DeleteFileW(path.c_str())) return;
    win::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    win::DeleteFileW(path.c_str());
}

}  // namespace

VolumeSet::VolumeSet(std::u16string_view folder, std::u16string_view name, std::u16string_view laterExtension,
                     std::uint64_t volumeSize)
    : folder_(folder), name_(name), laterExtension_(laterExtension), volumeSize_(volumeSize) {
    while (!folder_.empty() && folder_.back() == u'\\') folder_.pop_back();
}

VolumeSet::~VolumeSet() {
    if (!committed_) Abort();
}

std::u16string VolumeSet::FinalName(unsigned number) const {
    return folder_ + u"\\" + name_ + u"." + Number(number) + (number == 1 ? u".exe" : u"." + laterExtension_);
}

std::u16string VolumeSet::SideName(unsigned number, std::u16string_view tag) const {
    // The leading "~" keeps the name out of every "<name>.*" pattern.
    return folder_ + u"\\~" + name_ + u"." + Number(number) + u"." + std::u16string(tag);
}

DWORD VolumeSet::StartVolume() {
    const unsigned number = static_cast<unsigned>(temps_.size()) + 1;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::u16string temp = SideName(number, UniqueTag());
        HANDLE file = win::CreateFileW(temp.c_str(), win::GENERIC_WRITE, 0, nullptr, win::CREATE_NEW, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            temps_.push_back(std::move(temp));
            current_ = file;
            currentBytes_ = 0;
            return 0;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return error;
    }
    return ERROR_FILE_EXISTS;
}

DWORD VolumeSet::CloseVolume() {
    if (current_ == INVALID_HANDLE_VALUE) return 0;
    HANDLE file = current_;
    current_ = INVALID_HANDLE_VALUE;
    return win::CloseHandle(file) ? 0 : GetLastError();
}

DWORD VolumeSet::Write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        if (current_ == INVALID_HANDLE_VALUE || currentBytes_ >= volumeSize_) {
            if (DWORD error = CloseVolume()) return error;
            if (DWORD error = StartVolume()) return error;
        }
        const std::uint64_t room = volumeSize_ - currentBytes_;
        const DWORD chunk = static_cast<DWORD>(std::min<std::uint64_t>({room, size, 1u << 30}));
        DWORD written = 0;
        if (!win::WriteFile(current_, bytes, chunk, &written, nullptr)) return GetLastError();
        if (written != chunk) return kWriteFault;
        bytes += chunk;
        size -= chunk;
        currentBytes_ += chunk;
    }
    return 0;
}

DWORD VolumeSet::WriteFileContents(LPCWSTR path) {
    HANDLE file = win::CreateFileW(path, win::GENERIC_READ, win::FILE_SHARE_READ, nullptr, win::OPEN_EXISTING, 0,
                                   nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kCopyChunk]);
    DWORD result = 0;
    for (;;) {
        DWORD got = 0;
        if (!win::ReadFile(file, buffer.get(), kCopyChunk, &got, nullptr)) {
            result = GetLastError();
            break;
        }
        if (got == 0) break;
        if ((result = Write(buffer.get(), got)) != 0) break;
    }
    win::CloseHandle(file);
    return result;
}

std::vector<unsigned> VolumeSet::ExistingVolumes() const {
    std::vector<unsigned> numbers;
    const std::u16string pattern = folder_ + u"\\" + name_ + u".*";
    WIN32_FIND_DATAW data;
    HANDLE find = win::FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return numbers;
    const std::u16string prefix = Fold(name_ + u".");
    const std::u16string later = Fold(u"." + laterExtension_);
    do {
        if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
        const std::u16string name = Fold(data.cFileName);
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::u16string_view rest = std::u16string_view(name).substr(prefix.size());
        const std::size_t dot = rest.find(u'.');
        unsigned number = 0;
        if (dot == std::u16string_view::npos || !ParseNumber(rest.substr(0, dot), number)) continue;
        const std::u16string_view extension = rest.substr(dot);
        if ((number == 1 && extension == u".exe") || (number > 1 && extension == later))
            numbers.push_back(number);
    } while (win::FindNextFileW(find, &data));
    win::FindClose(find);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

DWORD VolumeSet::Commit() {
    if (DWORD error = CloseVolume()) return error;
    const unsigned count = VolumesWritten();

    // First the earlier archive's volumes go aside, so that a failure below
    // can bring every one of them back.
    struct Aside {
        std::u16string final;
        std::u16string side;
    };
    std::vector<Aside> asides;
    auto restoreAsides = [&] {
        for (const auto& aside : asides) win::MoveFileW(aside.side.c_str(), aside.final.c_str());
    };
    for (unsigned number : ExistingVolumes()) {
        Aside aside{FinalName(number), {}};
        bool moved = false;
        for (int attempt = 0; attempt < kNameAttempts && !moved; ++attempt) {
            aside.side = SideName(number, u"old" + UniqueTag());
            moved = win::MoveFileW(aside.final.c_str(), aside.side.c_str());
            if (!moved && GetLastError() != ERROR_ALREADY_EXISTS) break;
        }
        if (!moved) {
            const DWORD error = GetLastError();
            restoreAsides();
            return error ? error : kWriteFault;
        }
        asides.push_back(std::move(aside));
    }

    for (unsigned number = 1; number <= count; ++number) {
        if (win::MoveFileW(temps_[number - 1].c_str(), FinalName(number).c_str())) continue;
        const DWORD error = GetLastError();
        for (unsigned placed = 1; placed < number; ++placed)
            win::MoveFileW(FinalName(placed).c_str(), temps_[placed - 1].c_str());
        restoreAsides();
        return error ? error : kWriteFault;
    }
    committed_ = true;
    temps_.clear();
    for (const auto& aside : asides) ForceDelete(aside.side);
    return 0;
}

void VolumeSet::Abort() {
    CloseVolume();
    for (const auto& temp : temps_) win::DeleteFileW(temp.c_str());
    temps_.clear();
}

}  // namespace pxengine
