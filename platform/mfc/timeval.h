// CTime: a calendar time in seconds since 1970-01-01 UTC.
#pragma once

#include <ctime>

#include "mfc/cstring.h"

class CTime {
public:
    CTime() = default;
    explicit CTime(std::time_t t) : t_(t) {}
    static CTime GetCurrentTime() { return CTime(std::time(nullptr)); }
    std::time_t GetTime() const { return t_; }

    // The local time in a strftime format of the C locale (English names);
    // "%#d" and the other "%#" forms drop leading zeros.
    CString Format(LPCWSTR format) const;

private:
    std::time_t t_ = 0;
};
