// PX_StdioFile: lines of UTF-16 text (little-endian, starting with the
// byte-order mark U+FEFF) on NT-family systems, or the C runtime's text
// form for existing files without the mark. Every line written ends with
// "\r\n"; lines read in UTF-16 mode lose the "\r" of their line end.
#pragma once

#include "mfc/file.h"

class PX_StdioFile : public CStdioFile {
public:
    PX_StdioFile();
    ~PX_StdioFile() override;

    void SetFilePath(LPCWSTR path) override;
    // One line. A write failure in UTF-16 mode is swallowed; in text mode
    // the CFileException* reaches the caller.
    void WriteString(LPCWSTR text) override;
    BOOL ReadString(CString& line) override;
    // One line; write failures are swallowed in both modes.
    virtual void WriteString(CString text);

    // Opens `path` with MFC open flags; the class chooses the stream type.
    // Creating writes the byte-order mark, unless the file already holds
    // data (with modeNoTruncate), which is then opened as an existing file.
    // An existing file starting with 0xFF 0xFE is positioned at its end in
    // UTF-16 mode; any other content gives text mode. Nonzero when open.
    BOOL Open(LPCWSTR path, UINT flags);

    BOOL bIsNT = FALSE;
    BOOL bUnicode = FALSE;
    CString strEOL;

private:
    BOOL OpenAs(LPCWSTR path, UINT flags);
    BOOL AdoptExisting(LPCWSTR path, UINT flags, ULONGLONG length);
};
