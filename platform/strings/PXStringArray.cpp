/*
 * Keeps the texts in a vector. Add copies a text and returns its new index, GetAt copies an entry
 * out or gives empty outside the list, and FindString scans from the front with win::_wcsicmp, so
 * the first of duplicates wins.
 */
#include "strings/PXStringArray.h"

#include "win/win.h"

CPXStringArray::CPXStringArray(int) noexcept {}

int CPXStringArray::Add(const CPXString& text, unsigned int*) {
    items_.push_back(text);
    return static_cast<int>(items_.size()) - 1;
}

CPXString CPXStringArray::GetAt(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) return CPXString();
    return items_[static_cast<std::size_t>(index)];
}

DWORD CPXStringArray::FindString(LPCWSTR text, int) const noexcept {
    const LPCWSTR wanted = text ? text : u"";
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (win::_wcsicmp(items_[i].c_str(), wanted) == 0) return static_cast<DWORD>(i);
    return 0xFFFFFFFF;
}
