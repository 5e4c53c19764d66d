#include "restored_name.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

#include "win/text.h"

namespace pxengine {

namespace {

// The reader's tables were made from Unicode 6.0 and stop at the last mark
// it knew; characters added since compose with nothing and have class 0.
constexpr char32_t kLastMark = 0x1D244;
constexpr std::size_t kPages = (kLastMark >> 8) + 1;

// Hangul syllables are composed by rule: leading consonant + vowel, and
// that + trailing consonant.
constexpr char32_t kSyllables = 0xAC00, kLeads = 0x1100, kVowels = 0x1161, kTrails = 0x11A7;
constexpr char32_t kLeadCount = 19, kVowelCount = 21, kTrailCount = 28;
constexpr char32_t kSyllableCount = kLeadCount * kVowelCount * kTrailCount;

// Marks gathered after a character before the reader stops looking.
constexpr std::size_t kMostGathered = 10;

// The class of marks that the reader gathers whatever the class beside them.
constexpr int kAlwaysGathered = 228;

bool InUnicode6(UChar32 c) {
    UVersionInfo age;
    u_charAge(c, age);
    return age[0] != 0 && (age[0] < 6 || (age[0] == 6 && age[1] == 0));
}

// The reader's tables, made again from ICU's data as Unicode 6.0 had it.
class Tables {
public:
    Tables() : classes_(kLastMark + 1, 0) {
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeSet marks;
        marks.applyIntPropertyValue(UCHAR_CANONICAL_COMBINING_CLASS, 0, status);
        marks.complement();
        for (int32_t range = 0; U_SUCCESS(status) && range < marks.getRangeCount(); ++range)
            for (UChar32 c = marks.getRangeStart(range);
                 c <= marks.getRangeEnd(range) && c <= static_cast<UChar32>(kLastMark); ++c)
                if (InUnicode6(c)) {
                    classes_[static_cast<std::size_t>(c)] =
                        static_cast<std::uint8_t>(u_getCombiningClass(c));
                    pages_.set(static_cast<std::size_t>(c) >> 8);
                }

        // Hangul: the vowels and trailing consonants that syllables are
        // made with, and the syllables (which compose with nothing after
        // them but trailing consonants).
        pages_.set(kVowels >> 8);
        pages_.set(kTrails >> 8);
        for (char32_t page = kSyllables >> 8; page <= (kSyllables + kSyllableCount - 1) >> 8;
             ++page)
            pages_.set(page);

        // Every character that a canonical decomposition splits into two
        // and that composition makes again (no singleton, no exclusion).
        const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
        icu::UnicodeSet decomposable;
        decomposable.applyIntPropertyValue(UCHAR_DECOMPOSITION_TYPE, U_DT_CANONICAL, status);
        std::vector<std::pair<std::uint64_t, char32_t>> pairs;
        for (int32_t range = 0; U_SUCCESS(status) && range < decomposable.getRangeCount(); ++range)
            for (UChar32 c = decomposable.getRangeStart(range);
                 c <= decomposable.getRangeEnd(range); ++c) {
                if (IsSyllable(static_cast<char32_t>(c)) || !InUnicode6(c)) continue;
                icu::UnicodeString raw;
                if (!nfc->getRawDecomposition(c, raw) || raw.countChar32() != 2) continue;
                const UChar32 first = raw.char32At(0);
                const UChar32 second = raw.char32At(raw.moveIndex32(0, 1));
                if (nfc->composePair(first, second) != c) continue;
                pairs.emplace_back(Key(static_cast<char32_t>(first), static_cast<char32_t>(second)),
                                   static_cast<char32_t>(c));
                if (static_cast<char32_t>(second) <= kLastMark)
                    pages_.set(static_cast<std::size_t>(second) >> 8);
            }
        std::sort(pairs.begin(), pairs.end());
        for (const auto& [key, composed] : pairs) {
            keys_.push_back(key);
            composed_.push_back(composed);
        }
    }

    static bool IsSyllable(char32_t c) {
        return c >= kSyllables && c < kSyllables + kSyllableCount;
    }

    // The character that `first` and `second` make, or 0.
    char32_t Compose(char32_t first, char32_t second) const {
        const auto at = std::lower_bound(keys_.begin(), keys_.end(), Key(first, second));
        if (at == keys_.end() || *at != Key(first, second)) return 0;
        return composed_[static_cast<std::size_t>(at - keys_.begin())];
    }

    int Class(char32_t c) const { return c > kLastMark ? 0 : classes_[c]; }

    // Whether `c` may compose with what comes before it: the reader looks no
    // further for a character outside the 256-character pages that hold a
    // mark or the second of a pair.
    bool MayCompose(char32_t c) const { return (c >> 8) < kPages && pages_.test(c >> 8); }

private:
    static std::uint64_t Key(char32_t first, char32_t second) {
        return (static_cast<std::uint64_t>(first) << 21) | second;
    }

    std::vector<std::uint8_t> classes_;
    std::bitset<kPages> pages_;
    std::vector<std::uint64_t> keys_;
    std::vector<char32_t> composed_;
};

const Tables& TheTables() {
    static const Tables tables;
    return tables;
}

// The length of the UTF-8 sequence that `lead` begins; 0 for a byte that
// begins none.
std::size_t SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xC2) return 0;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    if (lead < 0xF5) return 4;
    return 0;
}

// Calls `each` with every code point of valid UTF-8, in order; false for
// any other bytes.
template <typename Each>
bool Decode(std::string_view utf8, Each&& each) {
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};  // no overlong form
    for (std::size_t at = 0; at < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[at]);
        const std::size_t length = SequenceLength(lead);
        if (length == 0 || at + length > utf8.size()) return false;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(utf8[at + i]);
            if ((next & 0xC0) != 0x80) return false;
            c = (c << 6) | (next & 0x3F);
        }
        if (c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        each(c);
        at += length;
    }
    return true;
}

// The reader's composition, step by step as it takes it: a character (the
// one being built) is joined with what follows while a pair or a Hangul
// rule allows; a mark that does not join it is gathered with the marks
// after it, in the order they come, while their classes rise, and each of
// them is tried against the character again.
class Composer {
public:
    Composer(const Tables& tables, const std::u32string& in) : tables_(tables), in_(in) {
        out_.reserve(in.size() * 2);
    }

    // Whether a run of marks filled all the room the reader has for them:
    // it then gives the entry no name at all, and skips it.
    bool Overflowed() const { return overflowed_; }

    std::string Run() {
        while (next_ < in_.size()) {
            char32_t built = in_[next_++];
            bool gathered = false;
            while (next_ < in_.size() && !gathered) {
                const char32_t following = in_[next_++];
                if (!tables_.MayCompose(following)) {
                    Put(built);
                    built = following;
                } else if (built >= kLeads && built < kLeads + kLeadCount) {
                    if (following >= kVowels && following < kVowels + kVowelCount) {
                        built =
                            kSyllables +
                            ((built - kLeads) * kVowelCount + (following - kVowels)) * kTrailCount;
                    } else {
                        Put(built);
                        built = following;
                    }
                } else if (Tables::IsSyllable(built) && (built - kSyllables) % kTrailCount == 0) {
                    if (following > kTrails && following < kTrails + kTrailCount) {
                        built += following - kTrails;
                    } else {
                        Put(built);
                        built = following;
                    }
                } else if (const char32_t composed = tables_.Compose(built, following)) {
                    built = composed;
                } else if (tables_.Class(following) == 0) {
                    Put(built);
                    built = following;
                } else {
                    Gather(built, following);
                    gathered = true;
                }
            }
            if (!gathered) Put(built);
        }
        return std::move(out_);
    }

private:
    // Adds marks from `from` on while their classes rise (or one of two
    // beside each other is of the class always gathered). The last one
    // looked at and its class are kept: a mark left behind because its
    // class equals the last gathered one's may be gathered later.
    void GatherFrom(std::size_t from) {
        std::size_t i = from;
        for (; i < kMostGathered; ++i) {
            peeked_ = next_ < in_.size();
            if (!peeked_) break;
            marks_[i] = in_[next_];
            peekedClass_ = tables_.Class(marks_[i]);
            if (lastClass_ >= peekedClass_ && lastClass_ != kAlwaysGathered &&
                peekedClass_ != kAlwaysGathered)
                break;
            ++next_;
            lastClass_ = peekedClass_;
            classes_[i] = peekedClass_;
        }
        count_ = i;
        if (i == kMostGathered) overflowed_ = true;
    }

    void Gather(char32_t built, char32_t mark) {
        peekedClass_ = 0;
        lastClass_ = tables_.Class(mark);
        marks_[0] = mark;
        classes_[0] = lastClass_;
        GatherFrom(1);
        // The first mark gathered was tried already; the others are tried
        // in turn, and after each join from the first again.
        for (std::size_t i = 1; i < count_;) {
            const char32_t composed = tables_.Compose(built, marks_[i]);
            if (composed == 0) {
                ++i;
                continue;
            }
            built = composed;
            for (std::size_t j = i; j + 1 < count_; ++j) {
                marks_[j] = marks_[j + 1];
                classes_[j] = classes_[j + 1];
            }
            --count_;
            if (count_ > 0 && i == count_ && peeked_ && peekedClass_ == lastClass_) {
                lastClass_ = classes_[count_ - 1];
                GatherFrom(count_);
            }
            i = 0;
        }
        Put(built);
        for (std::size_t i = 0; i < count_; ++i) Put(marks_[i]);
        // Marks of the same class as the last one, and higher, go out as
        // they are.
        if (peeked_ && peekedClass_ == lastClass_) {
            while (next_ < in_.size()) {
                const int mark = tables_.Class(in_[next_]);
                if (lastClass_ > mark) break;
                lastClass_ = mark;
                Put(in_[next_++]);
            }
        }
    }

    void Put(char32_t c) { win::AppendUtf8(out_, c); }

    const Tables& tables_;
    const std::u32string& in_;
    std::size_t next_ = 0;
    std::string out_;
    std::array<char32_t, kMostGathered> marks_{};
    std::array<int, kMostGathered> classes_{};
    std::size_t count_ = 0;
    bool peeked_ = false;  // gathering looked at a character (did not end with the name)
    int peekedClass_ = 0;  // the class of the last character it looked at
    int lastClass_ = 0;    // the class of the last mark it gathered
    bool overflowed_ = false;
};

// Below U+0300 every character comes back as it is and composes with
// nothing before it: no lead byte of UTF-8 from 0xCC up, no work to do.
bool BelowCombiningMarks(std::string_view utf8) {
    for (const char c : utf8)
        if (static_cast<unsigned char>(c) >= 0xCC) return false;
    return true;
}

}  // namespace

std::string RestoredName(std::string_view utf8) {
    if (BelowCombiningMarks(utf8)) return std::string(utf8);
    // Most names with letters past U+02FF hold them composed already: with
    // nothing that may compose with what is before it, none is changed.
    const Tables& tables = TheTables();
    bool first = true, mayChange = false;
    if (!Decode(utf8,
                [&](char32_t c) {
                    mayChange = mayChange || (!first && tables.MayCompose(c));
                    first = false;
                }) ||
        !mayChange)
        return std::string(utf8);
    std::u32string characters;
    characters.reserve(utf8.size());
    Decode(utf8, [&](char32_t c) { characters.push_back(c); });
    Composer composer(tables, characters);
    std::string restored = composer.Run();
    if (composer.Overflowed()) return {};
    return restored;
}

}  // namespace pxengine
