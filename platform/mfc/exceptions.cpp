/*
 * Maps Windows error numbers to CFileException causes, throws heap-allocated MFC exceptions, and
 * turns a caught one back into a last-error code. AfxSetLastErrorFromException is where such an
 * exception is released.
 */
#include "exceptions.h"

#include "win/errors.h"

// Several numbers share a cause, and any number not listed, negative ones included, gives
// genericException.
int CFileException::OsErrorToException(LONG osError) {
    switch (osError) {
        case 0: return none;
        case 2: return fileNotFound;
        case 3:
        case 15:
        case 123:
        case 161:
        case 206: return badPath;
        case 4: return tooManyOpenFiles;
        case 5:
        case 19:
        case 80:
        case 183: return accessDenied;
        case 6: return invalidFile;
        case 16: return removeCurrentDir;
        case 18: return directoryFull;
        case 25:
        case 131: return badSeek;
        case 29:
        case 30:
        case 31: return hardIO;
        case 32: return sharingViolation;
        case 33: return lockViolation;
        case 112: return diskFull;
        case 38: return endOfFile;
        default: return genericException;
    }
}

void CFileException::ThrowOsError(LONG osError, LPCWSTR fileName) {
    throw new CFileException(OsErrorToException(osError), osError, fileName);
}

void AfxThrowInvalidArgException() { throw new CInvalidArgException(); }

DWORD AfxSetLastErrorFromException() noexcept {
    DWORD code = win::ERROR_INTERNAL_ERROR;
    try {
        // Rethrowing the exception in flight is how its type is learned, so this must run inside a
        // catch handler.
        throw;
    } catch (CException* e) {
        // A file exception left with the default error of -1 carries no code of its own and falls
        // back to the internal-error code.
        if (auto* file = dynamic_cast<CFileException*>(e); file && file->m_lOsError > 0) {
            code = static_cast<DWORD>(file->m_lOsError);
        } else if (dynamic_cast<CMemoryException*>(e)) {
            code = ERROR_NOT_ENOUGH_MEMORY;
        }
        // The exception is released here, so the caller must not touch it afterwards.
        e->Delete();
    } catch (...) {
        return win::SetLastErrorFromException();
    }
    ::SetLastError(code);
    return code;
}
