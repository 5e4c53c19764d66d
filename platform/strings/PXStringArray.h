// CPXStringArray: a list of texts, exactly 112 bytes (it is embedded in the
// profile record, whose layout is fixed).
#pragma once

#include <cstdint>
#include <vector>

#include "strings/PXString.h"

class CPXStringArray {
public:
    // The argument is the growth hint of the original interface; unused.
    explicit CPXStringArray(int growBy = 0) noexcept;
    CPXStringArray(const CPXStringArray&) = default;
    CPXStringArray& operator=(const CPXStringArray&) = default;
    ~CPXStringArray() = default;

    // Appends a copy of `text`; the index it got. `reserved` is not used.
    int Add(const CPXString& text, unsigned int* reserved = nullptr);
    int GetSize() const noexcept { return static_cast<int>(items_.size()); }
    // A copy of entry `index`, or an empty text outside the list.
    CPXString GetAt(int index) const;
    CPXString operator[](int index) const { return GetAt(index); }
    void RemoveAll() noexcept { items_.clear(); }

    // Index of the first entry equal to `text` as a whole, A-Z folded, or
    // 0xFFFFFFFF when there is none. `mode` is accepted for the callers that
    // pass it (always 1).
    DWORD FindString(LPCWSTR text, int mode = 1) const noexcept;

private:
    std::vector<CPXString> items_;
    std::uint8_t reserved_[112 - sizeof(std::vector<CPXString>)] = {};
};
static_assert(sizeof(CPXStringArray) == 112, "CPXStringArray is embedded in fixed records");
