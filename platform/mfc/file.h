// CFile and CStdioFile over the file calls of platform/win.
//
// Open reports failure by its result (and through the optional exception
// object); Read, Write, Seek and the line calls throw CFileException* on
// failure. Writes are not buffered, so Flush has nothing to lose.
#pragma once

#include "PXWinTypes.h"
#include "mfc/cstring.h"
#include "mfc/exceptions.h"

class CFile {
public:
    enum OpenFlags : UINT {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoInherit = 0x0080,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
        typeText = 0x4000,
        typeBinary = 0x8000,
    };
    enum SeekPosition : UINT { begin = 0, current = 1, end = 2 };

    CFile() = default;
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;
    virtual ~CFile();  // closes without throwing

    virtual BOOL Open(LPCWSTR fileName, UINT openFlags, CFileException* error = nullptr);
    virtual ULONGLONG Seek(LONGLONG offset, UINT from);
    ULONGLONG SeekToEnd() { return Seek(0, end); }
    virtual ULONGLONG GetLength() const;
    virtual UINT Read(void* buffer, UINT count);
    virtual void Write(const void* buffer, UINT count);
    virtual void Flush();
    virtual void Close();
    virtual void Abort();  // closes, ignoring failures
    virtual void SetFilePath(LPCWSTR path);  // a null path throws CInvalidArgException*
    virtual CString GetFilePath() const { return m_strFileName; }

    bool IsOpen() const { return m_hFile != INVALID_HANDLE_VALUE; }

    HANDLE m_hFile = INVALID_HANDLE_VALUE;

protected:
    CString m_strFileName;
};

class CStdioFile : public CFile {
public:
    // Text mode unless typeBinary is given.
    BOOL Open(LPCWSTR fileName, UINT openFlags, CFileException* error = nullptr) override;

    // Binary mode: the units as they are, little-endian. Text mode: the
    // narrow form (code page 1252, "?" for what it lacks), each "\n"
    // written as "\r\n".
    virtual void WriteString(LPCWSTR text);
    // One line without its final "\n" (text mode also drops the "\r"
    // before it). FALSE at the end of the file with nothing read.
    virtual BOOL ReadString(CString& line);

    bool IsTextMode() const { return text_; }

protected:
    bool text_ = true;
};
