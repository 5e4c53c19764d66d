// A stand-in for the backup engine's filters: it records what the profile
// store asks of it, so that tests see the filters created and removed.
#pragma once

#include <string>
#include <vector>

#include "engine/PXBackupEngine.h"
#include "strings/PXString.h"

namespace halvard::testing {

// Each CreateFilters call becomes one entry, with null string arguments stored as empty strings.
// The defaulted == compares all five fields, so a test can compare whole expected lists at once.
struct FakeFilter {
    std::u16string name, path, extension, file;
    DWORD kind = 0;
    bool operator==(const FakeFilter&) const = default;
};

class FakeEngine : public CPXBackupEngine {
public:
    // Filters are kept in creation order. DeleteFilters and ClearFilters both empty this list, and
    // each bumps its own counter, so a test can still tell which one the store called.
    std::vector<FakeFilter> filters;
    int deleteCalls = 0;
    int clearCalls = 0;

    int CreateFilters(LPCWSTR name, CPXString path, LPCWSTR extension, DWORD kind,
                      LPCWSTR file) override {
        // A null pointer must become u"" here because a std::u16string cannot be built from a null
        // pointer.
        filters.push_back(
            {name ? name : u"", path.str(), extension ? extension : u"", file ? file : u"", kind});
        return TRUE;
    }
    DWORD DeleteFilters() override {
        ++deleteCalls;
        filters.clear();
        return 0;
    }
    int ClearFilters() override {
        ++clearCalls;
        filters.clear();
        return 0;
    }
    DWORD GetNbFilters(int& count) override {
        count = static_cast<int>(filters.size());
        return 0;
    }
    DWORD GetFilterInfos(int index, CPXString& name, CPXString& path, CPXString& extension,
                         CPXString& file) override {
        // An index outside [0, size) returns 87 and leaves all four outputs unchanged: with two
        // filters, index 2 or -1 fails. The kind is stored but never reported back through this
        // call.
        if (index < 0 || static_cast<std::size_t>(index) >= filters.size()) return 87;
        const FakeFilter& f = filters[static_cast<std::size_t>(index)];
        name = f.name;
        path = f.path;
        extension = f.extension;
        file = f.file;
        return 0;
    }
};

}  // namespace halvard::testing
