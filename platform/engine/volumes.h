// The volumes of one archive job: a byte stream cut into files of a fixed
// size, written under temporary names and put in place only when the whole
// job succeeded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PXWinTypes.h"

namespace pxengine {

// Windows error of a write that failed (a disk full, a volume that cannot be put in place).
constexpr DWORD kWriteFault = 29;

class VolumeSet {
public:
    // Volume i is named "<folder>\<name>.<i><extension>": ".exe" for volume
    // 1, "." + `laterExtension` after it. Trailing backslashes of `folder`
    // are dropped.
    VolumeSet(std::u16string_view folder, std::u16string_view name, std::u16string_view laterExtension,
              std::uint64_t volumeSize);
    // Removes what Commit has not put in place.
    ~VolumeSet();
    VolumeSet(const VolumeSet&) = delete;
    VolumeSet& operator=(const VolumeSet&) = delete;

    // Appends bytes, starting a new volume whenever one is full. 0, or the
    // Windows error of creating or writing a volume.
    DWORD Write(const void* data, std::size_t size);
    // Appends the bytes of a file (the self-extractor), streamed. 0, or the
    // Windows error of reading it or of writing.
    DWORD WriteFileContents(LPCWSTR path);
    // Closes the last volume and puts every volume in place, replacing the
    // volumes of an earlier archive of the same name and removing those of
    // it that lie beyond the new last volume. On failure nothing of the
    // earlier archive is lost and the new volumes are removed. 0 or the
    // Windows error.
    DWORD Commit();
    // Closes and removes every volume written (the earlier archive stays).
    void Abort();

    unsigned VolumesWritten() const { return static_cast<unsigned>(temps_.size()); }
    std::u16string FinalName(unsigned number) const;

private:
    DWORD StartVolume();
    DWORD CloseVolume();
    std::u16string SideName(unsigned number, std::u16string_view tag) const;
    // Numbers of the volumes of an earlier archive of this name, in the folder.
    std::vector<unsigned> ExistingVolumes() const;

    std::u16string folder_;
    std::u16string name_;
    std::u16string laterExtension_;
    std::uint64_t volumeSize_;
    std::vector<std::u16string> temps_;  // temporary name of each volume started
    HANDLE current_ = INVALID_HANDLE_VALUE;
    std::uint64_t currentBytes_ = 0;
    bool committed_ = false;
};

}  // namespace pxengine
