/*
 * Formats a CTime as local time with strftime_l in the C locale.
 */
#include "timeval.h"

#include <locale.h>

#include <string>

#include "win/text.h"

CString CTime::Format(LPCWSTR format) const {
    std::string f = win::Utf16ToUtf8(format ? format : u"");
    for (std::size_t i = 0; i + 1 < f.size(); ++i) {
        if (f[i] == '%' && f[i + 1] == '#') f[i + 1] = '-';  // glibc's "no padding" flag
        // Skipping the character after each "%" leaves "%%#d" alone, because there the "#" follows
        // an escaped percent.
        if (f[i] == '%') ++i;
    }
    std::tm local{};
    const std::time_t t = t_;
    if (!localtime_r(&t, &local)) return CString();
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    char buffer[512];
    // An empty format, or a result too long for 512 bytes, yields empty text.
    const std::size_t n = f.empty() ? 0 : strftime_l(buffer, sizeof buffer, f.c_str(), &local, cLocale);
    return CString(win::Utf8ToUtf16(std::string(buffer, n)));
}
