// The product's history service: a journal of what the user did, kept
// apart from the trace log. Entries are only ever appended; nothing reads
// them back.
//
// Here each entry is one UTF-8 line, the local time first
// ("2026-12-17 08:05:09 SetCb"), appended to the machine map's "history"
// file. Without such a file the entries go nowhere.
#pragma once

#include <initializer_list>
#include <mutex>

#include "PXWinTypes.h"
#include "win/format.h"

class CPXHistory {
public:
    virtual ~CPXHistory() = default;

    // Appends one entry formatted as the trace log formats (win/format.h).
    // Line breaks in the text become spaces, so an entry stays one line.
    // 0 when the entry was written, 1 when it could not be.
    virtual DWORD AddEntry(LPCWSTR format, std::initializer_list<win::FormatArg> args);

    template <class... Args>
    DWORD Add(LPCWSTR format, const Args&... args) {
        return AddEntry(format, {win::FormatArg(args)...});
    }

private:
    std::mutex mutex_;
};

// The one history service of the process.
CPXHistory* GetHistoryInstance();
