#include "deflate_trial.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace pxengine {

namespace {

constexpr std::uint64_t kBytesPerSample = 1 << 20;
constexpr std::uint64_t kMostSamples = 64;
// Deflate must save this share of the samples (1/100) to be worth its time:
// below it, the few bytes won cost as long as deflating the whole file.
constexpr std::uint64_t kPercentKept = 99;

// Room for the code table that a deflated block carries: the lengths of
// its 316 codes, each coded in at most 7 bits, with the block's header.
constexpr double kCodeTableBytes = 300;

// Whether coding each byte by its frequency alone, as deflate's Huffman
// codes do without one match, saves the share that makes deflate worth its
// time, the code's table counted: then deflate surely shrinks the bytes.
bool PlainlyShrinks(const unsigned char* data, std::size_t size) {
    // Four tables, so that a run of one byte does not wait on its own count.
    std::uint32_t counts[4][256] = {};
    std::size_t at = 0;
    for (; at + 4 <= size; at += 4) {
        ++counts[0][data[at]];
        ++counts[1][data[at + 1]];
        ++counts[2][data[at + 2]];
        ++counts[3][data[at + 3]];
    }
    for (; at < size; ++at) ++counts[0][data[at]];
    double bits = 0;
    for (int byte = 0; byte < 256; ++byte) {
        const double count = counts[0][byte] + counts[1][byte] + counts[2][byte] + counts[3][byte];
        if (count > 0) bits += count * std::log2(static_cast<double>(size) / count);
    }
    return (bits / 8 + kCodeTableBytes) * 100 < static_cast<double>(size) * kPercentKept;
}

}  // namespace

// The fastest level: on data that does not shrink it finds what level 6
// finds (nothing), and on data that does, the answer is plain at any level.
struct DeflateTrial::State {
    z_stream stream{};
    bool ready = false;
    std::vector<unsigned char> sample = std::vector<unsigned char>(kSampleBytes);
    std::vector<unsigned char> out;
    std::uint64_t deflated = 0;

    State() {
        ready = deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        if (!ready) return;
        try {
            out.resize(deflateBound(&stream, kSampleBytes));
        } catch (...) {
            deflateEnd(&stream);  // no destructor runs for a constructor that throws
            throw;
        }
    }
    ~State() {
        if (ready) deflateEnd(&stream);
    }

    // Deflated size of `size` bytes of `sample`.
    std::uint64_t Deflated(std::size_t size) {
        ++deflated;
        deflateReset(&stream);
        stream.next_in = sample.data();
        stream.avail_in = static_cast<uInt>(size);
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
            return size;  // cannot be: the output has its bound
        return stream.total_out;
    }
};

DeflateTrial::DeflateTrial() : state_(std::make_unique<State>()) {}

DeflateTrial::~DeflateTrial() = default;

std::uint64_t DeflateTrial::SamplesDeflated() const { return state_->deflated; }

bool DeflateTrial::WorthDeflating(std::uint64_t size, const SampleReader& read) {
    if (size == 0) return false;
    if (!state_->ready) return true;
    const std::size_t length =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, kSampleBytes));
    const std::uint64_t count = std::clamp<std::uint64_t>(
        (size + kBytesPerSample - 1) / kBytesPerSample + 1, 2, kMostSamples);
    std::uint64_t sampled = 0, deflated = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        // Evenly spread from the first bytes to the last; a small file is one sample.
        const std::uint64_t offset = (size - length) * i / (count - 1);
        if (i > 0 && offset == 0) break;
        const std::size_t got = read(offset, state_->sample.data(), length);
        if (got == 0) continue;
        // A file of one sample would be deflated whole to judge it: where its
        // bytes plainly shrink, that costs as much as the deflate it spares.
        if (size <= kSampleBytes && PlainlyShrinks(state_->sample.data(), got)) return true;
        sampled += got;
        deflated += state_->Deflated(got);
    }
    if (sampled == 0) return true;
    return deflated * 100 < sampled * kPercentKept;
}

}  // namespace pxengine
