#include "PX_StdioFile.h"

#include "win/system.h"

PX_StdioFile::PX_StdioFile() : strEOL(u"\r\n") {
    win::OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    bIsNT = win::GetVersionExW(&info) && info.dwPlatformId == win::VER_PLATFORM_WIN32_NT &&
            info.dwMajorVersion >= 4;
}

PX_StdioFile::~PX_StdioFile() = default;

void PX_StdioFile::SetFilePath(LPCWSTR path) { CFile::SetFilePath(path); }

BOOL PX_StdioFile::OpenAs(LPCWSTR path, UINT flags) {
    try {
        return CStdioFile::Open(path, flags) ? TRUE : FALSE;
    } catch (CFileException* e) {
        e->Delete();
        return FALSE;
    }
}

BOOL PX_StdioFile::Open(LPCWSTR path, UINT flags) {
    if (flags & typeText) {
        flags &= ~static_cast<UINT>(typeText);
    } else if (flags & typeBinary) {
        flags &= ~static_cast<UINT>(typeBinary);
    }

    if (flags & modeCreate) {
        if (!bIsNT) {
            bUnicode = FALSE;
            return OpenAs(path, flags | typeText);
        }
        bUnicode = TRUE;
        if (!OpenAs(path, flags | typeBinary)) return FALSE;
        ULONGLONG length = 0;
        try {
            length = GetLength();
        } catch (CFileException* e) {
            e->Delete();
        }
        // A file that already holds data keeps it: no mark is written over it.
        if ((flags & modeNoTruncate) && length > 0) return AdoptExisting(path, flags & ~static_cast<UINT>(modeCreate), length);
        try {
            CStdioFile::WriteString(u"\xFEFF");
        } catch (CFileException* e) {
            // The library may be loading: a file that cannot take the mark
            // is simply not opened.
            e->Delete();
            Abort();
            bUnicode = FALSE;
            return FALSE;
        }
        return TRUE;
    }

    if (!OpenAs(path, flags | typeBinary)) return FALSE;
    ULONGLONG length = 0;
    try {
        length = GetLength();
    } catch (CFileException* e) {
        e->Delete();
    }
    return AdoptExisting(path, flags, length);
}

// The file is open in binary mode: decide the mode from its first bytes.
BOOL PX_StdioFile::AdoptExisting(LPCWSTR path, UINT flags, ULONGLONG length) {
    // The head is read through a read-only handle of its own, so that a
    // file opened for writing only is still recognised.
    unsigned char head[2] = {0, 0};
    UINT read = 0;
    bool known = false;
    {
        CFile probe;
        if (probe.Open(path, modeRead)) {
            try {
                read = probe.Read(head, 2);
                known = true;
            } catch (CFileException* e) {
                e->Delete();
            }
        }
    }
    if (!known) read = length > 0 ? 1 : 0;  // unreadable data counts as text

    if (read == 0) {
        Abort();
        bUnicode = bIsNT;
        return OpenAs(path, flags | (bIsNT ? typeBinary : typeText));
    }
    if (read == 2 && head[0] == 0xFF && head[1] == 0xFE) {
        try {
            SeekToEnd();
        } catch (CFileException* e) {
            e->Delete();
            Abort();
            return FALSE;
        }
        bUnicode = TRUE;
        return TRUE;
    }
    Abort();
    bUnicode = FALSE;
    if (!OpenAs(path, flags | typeText)) return FALSE;
    if ((flags & 3) != modeRead) {
        // Text written to an existing file goes after its content.
        try {
            SeekToEnd();
        } catch (CFileException* e) {
            e->Delete();
        }
    }
    return TRUE;
}

void PX_StdioFile::WriteString(LPCWSTR text) {
    if (bUnicode) {
        try {
            CStdioFile::WriteString(CString(text) + strEOL);
        } catch (CFileException* e) {
            e->Delete();
        }
        return;
    }
    CString line(text);
    if (line.IsEmpty() || line.GetAt(line.GetLength() - 1) != u'\n') line += strEOL;
    CStdioFile::WriteString(line);
}

void PX_StdioFile::WriteString(CString text) {
    try {
        if (bUnicode) {
            CStdioFile::WriteString(text + strEOL);
            return;
        }
        if (text.IsEmpty() || text.GetAt(text.GetLength() - 1) != u'\n') text += strEOL;
        CStdioFile::WriteString(text);
    } catch (CFileException* e) {
        e->Delete();
    }
}

BOOL PX_StdioFile::ReadString(CString& line) {
    if (!CStdioFile::ReadString(line)) return FALSE;
    // Only a carriage return is taken off: a last line without a line end
    // keeps its last character.
    if (bUnicode && !line.IsEmpty() && line.GetAt(line.GetLength() - 1) == u'\r') {
        line = line.Left(line.GetLength() - 1);
    }
    return TRUE;
}
