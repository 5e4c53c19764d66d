// PX_LOG: the process's trace log.
//
// One global object, PXLog, is built when the library is loaded: it looks
// for "PX_LOG.INI" at the roots of the drives C: to Z: (CD-ROM drives
// skipped), then in the current folder, and when it finds one opens the log
// file that it names. Without it nothing is ever written, but the calls
// below behave the same (stack, prefix, error count, last-error code).
//
// LogLevel bits: 0x01 error lines, 0x04 entry and leaving lines (and the
// function stack), 0x08 information lines, 0x20 parameter lines.
//
// Formats are those of win/format.h; a formatted text is cut at 1024 units.
// The calls are safe to use from several threads (the engine may call back
// on a thread of its own), but the stack then mixes their nesting.
#pragma once

#include <ctime>
#include <deque>
#include <mutex>

#include "PX_StdioFile.h"
#include "mfc/cstring.h"
#include "win/format.h"
#include "win/handles.h"

class PX_LOG {
public:
    PX_LOG();
    virtual ~PX_LOG();
    PX_LOG(const PX_LOG&) = delete;
    PX_LOG& operator=(const PX_LOG&) = delete;

    BOOL Open(CString path);
    BOOL WriteSummary();
    CString GetVersionStamp();
    CString GetDefaultLogName();

    // No exception leaves a member: a line that cannot be made (memory) is
    // not written, and the result is that of a line not written.
    template <class... Args>
    BOOL Enter(CString format, const Args&... args) {
        try {
            return EnterText(format, FormatLine(format, {FormatArgOf(args)...}));
        } catch (...) {
            return Dropped();
        }
    }
    DWORD Return(DWORD value, CString extra = CString());
    CString Return(CString value, CString extra = CString());
    void Exit();
    template <class... Args>
    BOOL Error(CString format, const Args&... args) {
        try {
            return ErrorText(FormatLine(format, {FormatArgOf(args)...}));
        } catch (...) {
            return Dropped();
        }
    }
    template <class... Args>
    BOOL Info(CString format, const Args&... args) {
        if (!(LogLevel & 0x08)) return FALSE;
        try {
            return InfoText(FormatLine(format, {FormatArgOf(args)...}));
        } catch (...) {
            return Dropped();
        }
    }
    BOOL Param(CString name, LPCWSTR value);
    BOOL WriteParam(CString name, CString value);
    void Leave(CString text, CString extra);
    BOOL WriteLine(CString text);
    void Flush();

private:
    // Declared first: the handle table outlives the log's file, which is
    // closed when the log goes, whenever that is.
    win::HandleTableHold handleTableHold_;

public:
    std::time_t tStart = 0;
    CString strFileName;
    PX_StdioFile fileLog;
    std::deque<CString> stackFunctions;
    BOOL bOpen = FALSE;
    DWORD dwWarnings = 0;
    DWORD dwErrors = 0;
    DWORD LogLevel = 0;
    CString strPrefix;

private:
    static CString FormatLine(const CString& format, std::initializer_list<win::FormatArg> args);
    // In a catch (...) handler: releases the exception being handled, leaves
    // the last-error code alone, and gives FALSE.
    static BOOL Dropped() noexcept;
    BOOL EnterText(const CString& format, const CString& text);
    BOOL ErrorText(CString text);
    BOOL InfoText(const CString& text);
    void Configure();

    std::recursive_mutex mutex_;
};

// The one trace log of the process.
extern PX_LOG PXLog;
