// Whether deflate is worth its time on one file, judged before the file's
// entry is begun (a ZIP entry has one method for all its bytes). Photos,
// videos and archives are compressed already: deflate cannot shrink them and
// spends most of a backup's time failing to. A fast deflate of samples spread
// over the file tells them apart from what shrinks, whatever the file's name
// or first bytes claim.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace pxengine {

// Reads up to `count` bytes of the file at `offset` into `out`: the number
// read, 0 when nothing could be.
using SampleReader =
    std::function<std::size_t(std::uint64_t offset, unsigned char* out, std::size_t count)>;

class DeflateTrial {
public:
    DeflateTrial();
    ~DeflateTrial();
    DeflateTrial(const DeflateTrial&) = delete;
    DeflateTrial& operator=(const DeflateTrial&) = delete;

    // True when deflate shrinks the samples of a file of `size` bytes by at
    // least 1 % together: the first bytes, the last, and one sample for each
    // MiB between (up to 64), so that a file that is compressed in one part
    // and not in another is deflated whole. Without a sample (nothing
    // readable, or no memory for the trial) the answer is deflate, as for
    // every file before. An empty file has nothing to shrink. A file of one
    // sample whose bytes plainly shrink by their frequencies alone (text) is
    // deflated without a trial.
    bool WorthDeflating(std::uint64_t size, const SampleReader& read);

    // Samples deflated so far to judge files: what the judgements cost.
    std::uint64_t SamplesDeflated() const;

    // Bytes of one sample.
    static constexpr std::size_t kSampleBytes = 16 * 1024;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace pxengine
