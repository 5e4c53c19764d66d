// Which files the engine deflates and which it stores: a table of contents
// that a home folder holds, judged from samples. Mixed files, compressed in
// one part and not in another, are deflated whole: storing them would give
// up what the compressible part saves.
#include "deflate_trial.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine_support.h"

using halvard::testing::Noise;
using pxengine::DeflateTrial;

namespace {

constexpr std::size_t kMiB = 1 << 20;

std::string Text(std::size_t size) {
    static const char* const words[] = {"int ", "return ", "value", " = ", "count;\n", "if (", "name", ") {\n"};
    std::string out;
    std::uint32_t x = 12345;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        out += words[(x >> 16) % 8];
        if ((x >> 8) % 5 == 0) out += std::to_string(x % 1000);
    }
    out.resize(size);
    return out;
}

std::string Repeated(const std::string& block, std::size_t size) {
    std::string out;
    while (out.size() < size) out += block;
    out.resize(size);
    return out;
}

// Blocks of 256 KiB, random and zero in turn: a disk image half written.
std::string HalfZeroImage(std::size_t size) {
    std::string out;
    for (std::uint32_t b = 0; out.size() < size; ++b)
        out += b % 2 ? std::string(256 * 1024, '\0') : Noise(256 * 1024, b + 1);
    out.resize(size);
    return out;
}

struct Case {
    const char* label;
    std::string data;
    bool deflate;
};

TEST(DeflateTrial, StoresWhatDeflateCannotShrinkAndDeflatesTheRest) {
    const std::vector<Case> cases = {
        {"empty", "", false},
        {"one byte", "a", false},
        {"ten bytes of text (deflate adds more than it saves)", "hello worl", false},
        {"a small text", Text(3000), true},
        {"a random photo of 300 KiB", Noise(300 * 1024, 1), false},
        {"a random video of 9 MiB", Noise(9 * kMiB, 2), false},
        {"sources of 3 MiB", Text(3 * kMiB), true},
        {"zeros", std::string(5 * kMiB, '\0'), true},
        {"random first MiB, compressible rest", Noise(kMiB, 3) + Text(3 * kMiB), true},
        {"compressible first MiB, random rest", Text(kMiB) + Noise(3 * kMiB, 4), true},
        {"random, but one 4 KiB block repeated", Repeated(Noise(4096, 5), 2 * kMiB), true},
        {"a disk image half of zeros", HalfZeroImage(8 * kMiB), true},
    };
    DeflateTrial trial;  // one for all, as a job uses it
    for (const auto& c : cases) {
        int reads = 0;
        const bool deflate = trial.WorthDeflating(c.data.size(), [&](std::uint64_t offset, unsigned char* out,
                                                                     std::size_t count) {
            ++reads;
            EXPECT_LE(offset + count, c.data.size()) << c.label;  // never past the end
            EXPECT_LE(count, DeflateTrial::kSampleBytes) << c.label;
            std::memcpy(out, c.data.data() + offset, count);
            return count;
        });
        EXPECT_EQ(deflate, c.deflate) << c.label;
        EXPECT_LE(reads, 64) << c.label;
    }
}

// A file of one sample is deflated whole by its trial: where its bytes
// plainly shrink (text), that costs as much as the deflate it would spare,
// so none is tried. What might not shrink is still tried, and a repeat that
// only deflate's matches find is still deflated.
TEST(DeflateTrial, AFileOfOneSampleThatPlainlyShrinksIsJudgedWithoutADeflate) {
    struct OneSample {
        const char* label;
        std::string data;
        bool deflate;
        bool tried;
    };
    const std::vector<OneSample> cases = {
        {"a text of 1 KiB", Text(1024), true, false},
        {"a text of 4 KiB", Text(4096), true, false},
        {"a text of one whole sample", Text(DeflateTrial::kSampleBytes), true, false},
        {"half text, half random", Text(8192) + Noise(8192, 6), true, false},
        {"ten bytes of text", "hello worl", false, true},
        {"a random thumbnail of 12 KiB", Noise(12 * 1024, 7), false, true},
        {"random, but one 1 KiB block repeated",
         Repeated(Noise(1024, 8), DeflateTrial::kSampleBytes), true, true},
    };
    DeflateTrial trial;
    for (const auto& c : cases) {
        const std::uint64_t before = trial.SamplesDeflated();
        const bool deflate = trial.WorthDeflating(
            c.data.size(), [&](std::uint64_t offset, unsigned char* out, std::size_t count) {
                std::memcpy(out, c.data.data() + offset, count);
                return count;
            });
        EXPECT_EQ(deflate, c.deflate) << c.label;
        EXPECT_EQ(trial.SamplesDeflated() > before, c.tried) << c.label;
    }
}

TEST(DeflateTrial, WithoutReadableSamplesTheFileIsDeflatedAsBefore) {
    DeflateTrial trial;
    int reads = 0;
    EXPECT_TRUE(trial.WorthDeflating(5 * kMiB, [&](std::uint64_t, unsigned char*, std::size_t) {
        ++reads;
        return std::size_t{0};
    }));
    EXPECT_GT(reads, 0);
}

}  // namespace
