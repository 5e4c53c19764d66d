/*
 * Implements CFile over Windows handles: Open reports failure through its result and optional
 * exception object, while later calls throw CFileException* built from the last error. A valid
 * m_hFile marks the file open; Close and Abort both reset it and the name, so either may run again
 * harmlessly.
 */
#include "file.h"

#include "win/win.h"

// Abort rather than Close, so a failing close cannot throw out of the destructor.
CFile::~CFile() { Abort(); }

BOOL CFile::Open(LPCWSTR fileName, UINT openFlags, CFileException* error) {
    // An open object is never reopened over its handle.
    if (IsOpen() || !fileName) {
        if (error) *error = CFileException(CFileException::genericException, -1, fileName);
        return FALSE;
    }
    DWORD access = 0;
    // Only the low two bits pick the access; the value 3 is no mode and is refused.
    switch (openFlags & 3) {
        case modeRead: access = win::GENERIC_READ; break;
        case modeWrite: access = win::GENERIC_WRITE; break;
        case modeReadWrite: access = win::GENERIC_READ | win::GENERIC_WRITE; break;
        default:
            if (error) *error = CFileException(CFileException::genericException, -1, fileName);
            return FALSE;
    }
    DWORD disposition = win::OPEN_EXISTING;
    // Without modeCreate the file must exist; with it, modeNoTruncate keeps an existing file's
    // content, and otherwise the file is emptied or made.
    if (openFlags & modeCreate) disposition = (openFlags & modeNoTruncate) ? win::OPEN_ALWAYS : win::CREATE_ALWAYS;
    // The share bits of openFlags play no part here: other handles may always read and write the
    // file.
    HANDLE h = win::CreateFileW(fileName, access, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr,
                                disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const LONG os = static_cast<LONG>(::GetLastError());
        if (error) *error = CFileException(CFileException::OsErrorToException(os), os, fileName);
        return FALSE;
    }
    m_hFile = h;
    m_strFileName = fileName;
    return TRUE;
}

ULONGLONG CFile::Seek(LONGLONG offset, UINT from) {
    win::LARGE_INTEGER distance{}, position{};
    distance.QuadPart = offset;
    if (!win::SetFilePointerEx(m_hFile, distance, &position, from)) {
        CFileException::ThrowOsError(static_cast<LONG>(::GetLastError()), m_strFileName);
    }
    return static_cast<ULONGLONG>(position.QuadPart);
}

ULONGLONG CFile::GetLength() const {
    win::LARGE_INTEGER size{};
    if (!win::GetFileSizeEx(m_hFile, &size)) {
        CFileException::ThrowOsError(static_cast<LONG>(::GetLastError()), m_strFileName);
    }
    return static_cast<ULONGLONG>(size.QuadPart);
}

UINT CFile::Read(void* buffer, UINT count) {
    if (count == 0) return 0;
    DWORD read = 0;
    if (!win::ReadFile(m_hFile, buffer, count, &read, nullptr)) {
        CFileException::ThrowOsError(static_cast<LONG>(::GetLastError()), m_strFileName);
    }
    return read;
}

void CFile::Write(const void* buffer, UINT count) {
    if (count == 0) return;
    DWORD written = 0;
    if (!win::WriteFile(m_hFile, buffer, count, &written, nullptr)) {
        CFileException::ThrowOsError(static_cast<LONG>(::GetLastError()), m_strFileName);
    }
    // A short write with no reported error is thrown as error 112, which OsErrorToException turns
    // into diskFull.
    if (written != count) CFileException::ThrowOsError(112, m_strFileName);
}

void CFile::Flush() {
    if (!IsOpen()) return;
    win::LARGE_INTEGER size{};
    // Nothing is buffered; a handle that went bad still reports it here.
    if (!win::GetFileSizeEx(m_hFile, &size)) {
        CFileException::ThrowOsError(static_cast<LONG>(::GetLastError()), m_strFileName);
    }
}

void CFile::Close() {
    if (!IsOpen()) return;
    HANDLE h = m_hFile;
    // The object is marked closed before CloseHandle, so even when that throws, the handle is not
    // closed a second time.
    m_hFile = INVALID_HANDLE_VALUE;
    m_strFileName.Empty();
    if (!win::CloseHandle(h)) CFileException::ThrowOsError(static_cast<LONG>(::GetLastError()));
}

void CFile::Abort() {
    if (!IsOpen()) return;
    // The last error is kept across CloseHandle so a caller reporting an earlier failure still
    // sees its code.
    const DWORD saved = ::GetLastError();
    win::CloseHandle(m_hFile);
    ::SetLastError(saved);
    m_hFile = INVALID_HANDLE_VALUE;
    m_strFileName.Empty();
}

void CFile::SetFilePath(LPCWSTR path) {
    if (!path) AfxThrowInvalidArgException();
    m_strFileName = path;
}
