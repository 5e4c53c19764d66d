/*
 * Implements the process trace log. The constructor finds a PX_LOG.INI, reads the output name and
 * the level mask from it, and opens the file, moving an earlier trace log aside to ".bak" first.
 * Enter pushes the function's name and sets the line prefix; Return, Exit and Leave write the
 * closing line and pop that name. Each line is indented by two spaces per stacked name. Every
 * member locks one recursive mutex, so members may call each other while already holding it. File
 * work keeps the caller's last-error code, and exceptions are swallowed through Dropped.
 */
#include "PX_LOG.h"

#include <string>
#include <string_view>
#include <vector>

#include "mfc/timeval.h"
#include "win/format.h"
#include "win/ini.h"
#include "win/system.h"
#include "win/volume.h"
#include "win/win.h"

namespace {

// Size in WCHARs of the path, settings, message and formatted-line buffers below.
constexpr DWORD kBuffer = 4096;

// The log's own file work must not change what callers see in GetLastError.
class KeepLastError {
public:
    KeepLastError() : saved_(::GetLastError()) {}
    ~KeepLastError() { ::SetLastError(saved_); }

private:
    DWORD saved_;
};

// Reparse points are rejected along with folders, so a link at the log path is never opened or
// renamed.
bool IsRegularFile(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES &&
           !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

// TRUE when the file at `path` begins as this log's files do: the UTF-16
// mark, the version line (empty when the host program has no version
// information, else ending with its compile and start times), then an
// empty line.
bool BeginsAsTraceLog(LPCWSTR path) {
    HANDLE h = win::CreateFileW(path, win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr,
                                win::OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // The version line holds two values of the host program's version
    // information, each at most one settings line long.
    std::vector<BYTE> head(16384);
    DWORD read = 0;
    const BOOL ok = win::ReadFile(h, head.data(), static_cast<DWORD>(head.size()), &read, nullptr);
    win::CloseHandle(h);
    // The head must start with the UTF-16LE mark FF FE.
    if (!ok || read < 2 || head[0] != 0xFF || head[1] != 0xFE) return false;
    std::u16string text;
    // Code units are assembled little-endian; an odd trailing byte is dropped.
    for (DWORD i = 2; i + 1 < read; i += 2) text.push_back(static_cast<char16_t>(head[i] | (head[i + 1] << 8)));
    const auto end = text.find(u"\r\n");
    // The first line end must be followed at once by a second one, which is the empty line written
    // after the version line. A head with no line end is rejected.
    if (end == std::u16string::npos || text.compare(end, 4, u"\r\n\r\n") != 0) return false;
    const std::u16string_view first = std::u16string_view(text).substr(0, end);
    // An empty version line matches the stamp written when the program has no version information.
    if (first.empty()) return true;
    const auto compiled = first.find(u"Compiled on ");
    return compiled != std::u16string_view::npos &&
           first.find(u" - Executed on ", compiled) != std::u16string_view::npos;
}

}  // namespace

PX_LOG::PX_LOG() {
    // Restores the last-error code after Configure's probing of drives and files.
    KeepLastError keep;
    try {
        Configure();
    } catch (...) {
        // Loading the library never fails because of its log.
    }
}

void PX_LOG::Configure() {
    CString folder, settings;
    bool found = false;
    // Stops at the first letter whose root holds the settings file; CD-ROM roots are never probed.
    for (WCHAR letter = u'C'; letter <= u'Z' && !found; ++letter) {
        CString root;
        root.Format(u"%c:\\", letter);
        if (win::GetDriveTypeW(root) == win::DRIVE_CDROM) continue;
        if (win::PathFileExistsW(root + u"PX_LOG.INI")) {
            folder = root;
            settings = root + u"PX_LOG.INI";
            found = true;
        }
    }
    if (!found) {
        WCHAR current[kBuffer] = {0};
        const DWORD n = win::GetCurrentDirectoryW(kBuffer, current);
        // A result of kBuffer or more means the buffer was too small. The folder then stays empty,
        // becomes "\", and the probe looks for "\PX_LOG.INI".
        folder = n > 0 && n < kBuffer ? CString(current) : CString();
        if (folder.IsEmpty() || folder.GetAt(folder.GetLength() - 1) != u'\\') folder += u"\\";
        settings = folder + u"PX_LOG.INI";
        // The file counts as found only if it can be opened for reading and writing; the handle is
        // only a probe and is closed at once.
        HANDLE h = win::CreateFileW(settings, win::GENERIC_READ | win::GENERIC_WRITE,
                                    win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr,
                                    win::OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            win::CloseHandle(h);
            found = true;
        }
    }

    CString path;
    if (found) {
        WCHAR value[kBuffer] = {0};
        const CString byDefault = folder + GetDefaultLogName();
        win::GetPrivateProfileStringW(u"LOG", u"OutputName", byDefault, value, kBuffer, settings);
        path = value;
        if (path.Find(u":\\") < 0) path = folder + path;
    }
    // Read even when nothing was found, so the stack and the error count still follow LogLevel;
    // Open then gets an empty path and returns FALSE.
    LogLevel = win::GetPrivateProfileIntW(u"LOG", u"LogLevel", 3, settings);
    Open(path);
}

PX_LOG::~PX_LOG() {
    try {
        std::lock_guard lock(mutex_);
        // The closing block is written only for a log that was opened. Abort closes the file, and
        // the last-error code is kept.
        if (bOpen) {
            WriteSummary();
            bOpen = FALSE;
            KeepLastError keep;
            fileLog.Abort();
        }
    } catch (...) {
    }
}

BOOL PX_LOG::Open(CString path) try {
    std::lock_guard lock(mutex_);
    // A second Open while a log is open keeps the first file and returns TRUE.
    if (bOpen) return bOpen;
    if (path.IsEmpty()) return FALSE;
    KeepLastError keep;
    strFileName = path;
    dwWarnings = 0;
    dwErrors = 0;

    // The path comes from a settings file found on any drive, and may name
    // any file: only a trace log is ever rotated or replaced. Any other file
    // at the path or at its ".bak" is left alone, and no log is written; a
    // folder or a link at the path is not opened at all. An old log that
    // cannot be kept as ".bak" stays where it is (the new lines follow it).
    const DWORD attributes = win::GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && !IsRegularFile(attributes)) return FALSE;
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (!BeginsAsTraceLog(path)) return FALSE;
        const CString backup = path + u".bak";
        const DWORD backupAttributes = win::GetFileAttributesW(backup);
        bool backupFree = backupAttributes == INVALID_FILE_ATTRIBUTES;
        if (!backupFree && IsRegularFile(backupAttributes)) {
            if (!BeginsAsTraceLog(backup)) return FALSE;
            // An earlier trace-log backup is deleted first, because MoveFileW does not replace an
            // existing target.
            backupFree = win::DeleteFileW(backup) != FALSE;
        }
        if (backupFree) win::MoveFileW(path, backup);
    }

    // modeNoTruncate keeps an old log that could not be moved, and the new lines are appended to
    // it.
    bOpen = fileLog.Open(path, CFile::modeCreate | CFile::modeNoTruncate | CFile::shareDenyNone |
                                   CFile::modeWrite);
    if (!bOpen) return FALSE;
    // Set before the stamp is built, because GetVersionStamp prints tStart as the start time.
    tStart = std::time(nullptr);
    // These two lines are the head that BeginsAsTraceLog checks, which lets this file be rotated
    // on a later run.
    WriteLine(GetVersionStamp());
    WriteLine(CString());
    return bOpen;
} catch (...) {
    return Dropped();
}

CString PX_LOG::GetVersionStamp() try {
    WCHAR module[MAX_PATH] = {0};
    win::GetModuleFileNameW(nullptr, module, MAX_PATH);
    DWORD handle = 0;
    const DWORD size = win::GetFileVersionInfoSizeW(module, &handle);
    // Without version information the whole stamp is empty, compile time included.
    if (size == 0) return CString();
    std::vector<BYTE> data(size);
    CString stamp;
    if (win::GetFileVersionInfoW(module, handle, size, data.data())) {
        for (const char16_t* name : {u"OriginalFilename", u"ProductVersion"}) {
            // For each value, the first block that holds it is used. A value found in neither
            // block is left out, so zero, one or two values come before the compile part.
            for (const char16_t* block : {u"040C04B0", u"040904B0"}) {
                CString query;
                query.Format(u"\\StringFileInfo\\%s\\%s", block, name);
                LPVOID value = nullptr;
                UINT length = 0;
                if (win::VerQueryValueW(data.data(), query, &value, &length) && value) {
                    stamp += CString(static_cast<LPCWSTR>(value)) + u" - ";
                    break;
                }
            }
        }
    }
    CString built;
    // __DATE__ and __TIME__ are narrow literals; each character is widened, and the copy stops
    // before the terminating null.
    built.Format(u"Compiled on %s %s - ", CString(std::u16string(std::begin(__DATE__), std::end(__DATE__) - 1)),
                 CString(std::u16string(std::begin(__TIME__), std::end(__TIME__) - 1)));
    stamp += built;
    stamp += u"Executed on " + CTime(tStart).Format(u"%b %#d %Y %H:%M:%S");
    return stamp;
} catch (...) {
    Dropped();
    return CString();
}

CString PX_LOG::GetDefaultLogName() try {
    WCHAR module[MAX_PATH] = {0};
    win::GetModuleFileNameW(nullptr, module, MAX_PATH);
    // For example, a program file "setup.exe" gives "setup.exe.re.LOG".
    return CString(win::PathFindFileNameW(module)) + u".re.LOG";
} catch (...) {
    Dropped();
    return CString();
}

BOOL PX_LOG::WriteSummary() try {
    std::lock_guard lock(mutex_);
    if (!bOpen) return FALSE;
    WriteLine(CString());
    WriteLine(u"-> " + CTime::GetCurrentTime().Format(u"%d/%m/%Y - %H:%M:%S"));
    // The counts line is written only when at least one count is nonzero.
    if (dwErrors != 0 || dwWarnings != 0) {
        CString counts;
        counts.Format(u"-> %u error(s), %u warning(s)", dwErrors, dwWarnings);
        WriteLine(counts);
    }
    WriteLine(CString());
    Flush();
    return TRUE;
} catch (...) {
    return Dropped();
}

BOOL PX_LOG::Dropped() noexcept {
    try {
        // Rethrowing the exception being handled lets it be caught by type, so an MFC exception
        // pointer can be released. Outside a handler this rethrow would call std::terminate.
        throw;
    } catch (CException* e) {
        e->Delete();
    } catch (...) {
    }
    return FALSE;
}

CString PX_LOG::FormatLine(const CString& format, std::initializer_list<win::FormatArg> args) {
    WCHAR buffer[kBuffer];
    win::wvsprintfW(buffer, format, args);
    return CString(buffer);
}

BOOL PX_LOG::EnterText(const CString& format, const CString& text) {
    std::lock_guard lock(mutex_);
    // Without bit 0x04 nothing is pushed and the prefix is unchanged. Return and Exit test the
    // same bit before popping.
    if (!(LogLevel & 0x04)) return FALSE;
    const int paren = format.Find(u'(');
    // The name is the format up to its first "(". For example, "PX_Drive::IsNTFS(CString
    // strDrive=%s)" gives the prefix "PX_Drive::IsNTFS : ". It is pushed before the ENTER line is
    // written, so that line is already indented one level deeper.
    const CString name = paren >= 0 ? format.Left(paren) : format;
    if (!name.IsEmpty()) {
        stackFunctions.push_back(name);
        strPrefix = name + u" : ";
    } else {
        // Nothing is pushed here, but the matching Return still pops the stack's top name when
        // there is one.
        strPrefix = u"No function defined : ";
    }
    return WriteLine(strPrefix + u"ENTER " + text);
}

void PX_LOG::Leave(CString text, CString extra) try {
    std::lock_guard lock(mutex_);
    if (!extra.IsEmpty()) extra = u" (" + extra + u")";
    // Written before the pop, so the closing line keeps this function's prefix and indent.
    WriteLine(strPrefix + text + extra);
    WriteLine(CString());
    if (!stackFunctions.empty()) stackFunctions.pop_back();
    // The prefix goes back to the caller's name, or to empty at the outermost level.
    strPrefix = stackFunctions.empty() ? CString() : stackFunctions.back() + u" : ";
} catch (...) {
    Dropped();
}

DWORD PX_LOG::Return(DWORD value, CString extra) try {
    std::lock_guard lock(mutex_);
    if (LogLevel & 0x04) {
        CString line;
        // %d prints the DWORD as signed, so 0xFFFFFFFF appears as -1.
        line.Format(u"RETURNED %d", value);
        Leave(line, extra);
    }
    return value;
} catch (...) {
    Dropped();
    return value;
}

CString PX_LOG::Return(CString value, CString extra) try {
    std::lock_guard lock(mutex_);
    if (LogLevel & 0x04) Leave(u"RETURNED " + value, extra);
    return value;
} catch (...) {
    Dropped();
    return value;
}

void PX_LOG::Exit() try {
    std::lock_guard lock(mutex_);
    if (LogLevel & 0x04) Leave(u"EXIT", CString());
} catch (...) {
    Dropped();
}

BOOL PX_LOG::ErrorText(CString text) {
    std::lock_guard lock(mutex_);
    if (!(LogLevel & 0x01)) return FALSE;
    // The code is read before any file work. It is cleared once reported, so a later Error call
    // does not repeat it.
    const DWORD code = ::GetLastError();
    if (code != 0) {
        WCHAR message[kBuffer] = {0};
        if (win::FormatMessageW(win::FORMAT_MESSAGE_FROM_SYSTEM | win::FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0x409, message, kBuffer, nullptr)) {
            // An empty system message adds nothing to the line.
            if (message[0]) text += u" : " + CString(message);
        } else {
            CString number;
            number.Format(u" (Error %d)", code);
            text += number;
        }
        ::SetLastError(0);
    }
    // Counted even with no log open, because the count does not depend on the file.
    ++dwErrors;
    return WriteLine(strPrefix + u"ERROR : " + text);
}

BOOL PX_LOG::InfoText(const CString& text) {
    std::lock_guard lock(mutex_);
    // The 0x08 bit is tested by Info before formatting, so a disabled level costs no formatting.
    return WriteLine(strPrefix + text);
}

BOOL PX_LOG::Param(CString name, LPCWSTR value) try {
    return WriteParam(name, CString(value));
} catch (...) {
    return Dropped();
}

BOOL PX_LOG::WriteParam(CString name, CString value) try {
    std::lock_guard lock(mutex_);
    if (!(LogLevel & 0x20)) return FALSE;
    return WriteLine(strPrefix + name + u"=" + value);
} catch (...) {
    return Dropped();
}

BOOL PX_LOG::WriteLine(CString text) try {
    std::lock_guard lock(mutex_);
    // With no file open, the line counts as written.
    if (!bOpen) return TRUE;
    KeepLastError keep;
    try {
        // The file is shared with other writers (shareDenyNone), so each line seeks to the current
        // end before writing.
        fileLog.SeekToEnd();
        // The indent is two spaces per stacked function name.
        CString line(u' ', static_cast<int>(stackFunctions.size() * 2));
        line += text;
        fileLog.WriteString(line);
        // Each line is flushed as soon as it is written.
        fileLog.Flush();
    } catch (CFileException* e) {
        e->Delete();
        return FALSE;
    }
    return TRUE;
} catch (...) {
    return Dropped();
}

void PX_LOG::Flush() try {
    std::lock_guard lock(mutex_);
    KeepLastError keep;
    try {
        fileLog.Flush();
    } catch (CFileException* e) {
        e->Delete();
    }
} catch (...) {
    Dropped();
}
