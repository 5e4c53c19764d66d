// The MFC exception classes the library meets. They are thrown as pointers
// to heap objects (throw new CFileException(...)); whoever catches one
// releases it with Delete().
#pragma once

#include "PXWinTypes.h"
#include "mfc/cstring.h"

class CException {
public:
    virtual ~CException() = default;
    void Delete() { delete this; }
};

class CMemoryException : public CException {};
class CInvalidArgException : public CException {};

class CFileException : public CException {
public:
    enum {
        none,
        genericException,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        removeCurrentDir,
        directoryFull,
        badSeek,
        hardIO,
        sharingViolation,
        lockViolation,
        diskFull,
        endOfFile
    };

    CFileException(int cause = none, LONG osError = -1, LPCWSTR fileName = nullptr)
        : m_cause(cause), m_lOsError(osError), m_strFileName(fileName) {}

    // The cause that goes with a Windows error number.
    static int OsErrorToException(LONG osError);
    // Throws a new exception for a Windows error number.
    [[noreturn]] static void ThrowOsError(LONG osError, LPCWSTR fileName = nullptr);

    int m_cause;
    LONG m_lOsError;
    CString m_strFileName;
};

[[noreturn]] void AfxThrowInvalidArgException();

// For the catch (...) handler of a function that no exception may leave:
// releases an MFC exception being handled and sets the last-error code it
// stands for (a file exception's own error, 8 for memory, 1359 otherwise),
// or the code of any other exception as win::SetLastErrorFromException does.
DWORD AfxSetLastErrorFromException() noexcept;
