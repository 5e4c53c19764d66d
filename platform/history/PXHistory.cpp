/*
 * Appends one timestamped line per history entry to the file the machine map names, and hands out
 * the process's single history service. AddEntry formats and stamps the text before taking the
 * lock, so the mutex guards only the append itself. Every failure, whether thrown or reported by
 * the stream, becomes the result 1.
 */
#include "PXHistory.h"

#include <ctime>
#include <fstream>
#include <string>

#include "win/machine.h"
#include "win/text.h"

DWORD CPXHistory::AddEntry(LPCWSTR format, std::initializer_list<win::FormatArg> args) {
    try {
        const std::string& file = win::Machine().history;
        if (file.empty()) return 1;
        std::u16string text = win::FormatText(format ? format : u"", args);
        for (char16_t& unit : text) {
            // Both break characters become spaces, so "a\r\nb" is written as "a  b" on one line.
            if (unit == u'\r' || unit == u'\n') unit = u' ';
        }
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        if (!localtime_r(&now, &local)) return 1;
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);

        std::lock_guard lock(mutex_);
        std::ofstream out(file, std::ios::app | std::ios::binary);
        out << stamp << win::Utf16ToUtf8(text) << '\n';
        out.flush();
        return out ? 0 : 1;
    } catch (...) {
        // The history is a journal for the user: losing an entry must not
        // stop what the entry describes.
        return 1;
    }
}

CPXHistory* GetHistoryInstance() {
    static CPXHistory history;
    return &history;
}
