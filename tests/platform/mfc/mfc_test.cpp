/*
 * Exercises the MFC-style classes the library supplies: CString's clamped parts, search and
 * unbounded Format, CFile's two ways of reporting failure, CStdioFile's text and binary line
 * encoding, and CTime formatting. Files live on a TempMachine whose C: drive is a host folder, so
 * the bytes written can be checked there.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "mfc/file.h"
#include "mfc/timeval.h"
#include "temp_machine.h"

namespace {

using halvard::testing::TempMachine;

// Reads the whole file as raw bytes.
std::string Bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CString, PartsClampAndFormat) {
    const CString s(u"C:\\A\\B");
    EXPECT_EQ(s.Left(2), u"C:");
    EXPECT_EQ(s.Mid(3), u"A\\B");
    // Positions past the end or below zero give an empty text rather than an error.
    EXPECT_EQ(s.Mid(10), u"");
    EXPECT_EQ(s.Left(-1), u"");
    EXPECT_EQ(s.Right(1), u"B");
    EXPECT_EQ(s.Find(u'\\'), 2);
    EXPECT_EQ(s.Find(u":\\"), 1);
    EXPECT_EQ(s.Find(u'Z'), -1);
    EXPECT_EQ(CString(static_cast<LPCWSTR>(nullptr)), u"");
    CString f;
    f.Format(u"%s=%d", CString(u"n"), 5);
    EXPECT_EQ(f, u"n=5");
    f.Format(u"%s", std::u16string(3000, u'y'));  // no 1024 limit here
    EXPECT_EQ(f.GetLength(), 3000);
}

TEST(CFile, OpenReportsFailureThroughItsResultAndExceptionObject) {
    TempMachine m;
    CFile file;
    CFileException error;
    EXPECT_FALSE(file.Open(u"C:\\missing\\x.txt", CFile::modeRead, &error));
    EXPECT_EQ(error.m_cause, CFileException::badPath);
    // 3 is the Windows code ERROR_PATH_NOT_FOUND, kept beside the MFC cause.
    EXPECT_EQ(error.m_lOsError, 3);
    EXPECT_FALSE(file.Open(u"C:\\x.txt", CFile::modeRead, &error));
    EXPECT_EQ(error.m_cause, CFileException::fileNotFound);
}

TEST(CFile, FailedCallsThrowFileExceptions) {
    TempMachine m;
    m.WriteFile("r.txt", "abc");
    CFile file;
    ASSERT_TRUE(file.Open(u"C:\\r.txt", CFile::modeRead));
    // Without an exception object, failures are thrown as heap CFileException pointers, and the
    // catcher frees each with Delete().
    try {
        file.Write("x", 1);
        FAIL() << "no exception";
    } catch (CFileException* e) {
        EXPECT_EQ(e->m_cause, CFileException::accessDenied);
        e->Delete();
    }
    try {
        file.Seek(-1, CFile::begin);
        FAIL() << "no exception";
    } catch (CFileException* e) {
        EXPECT_EQ(e->m_cause, CFileException::badSeek);
        e->Delete();
    }
    // The failed calls leave the file open and usable.
    EXPECT_EQ(file.GetLength(), 3u);
    try {
        file.SetFilePath(nullptr);
        FAIL() << "no exception";
    } catch (CInvalidArgException* e) {
        e->Delete();
    }
}

TEST(CStdioFile, TextAndBinaryLines) {
    TempMachine m;
    {
        // Each block ends with the file's destructor, which closes it before its bytes are
        // checked.
        CStdioFile text;
        ASSERT_TRUE(text.Open(u"C:\\t.txt", CFile::modeCreate | CFile::modeWrite | CFile::typeText));
        // Text mode writes one byte per unit and turns \n into \r\n. U+00E9 fits in a byte; U+4E2D
        // does not and is written as '?'.
        text.WriteString(u"a\u00E9\n\u4E2Db\n");
    }
    EXPECT_EQ(Bytes(m.DriveC() / "t.txt"), "a\xE9\r\n?b\r\n");
    {
        CStdioFile text;
        ASSERT_TRUE(text.Open(u"C:\\t.txt", CFile::modeRead));
        CString line;
        ASSERT_TRUE(text.ReadString(line));
        EXPECT_EQ(line, u"a\u00E9");
        ASSERT_TRUE(text.ReadString(line));
        EXPECT_EQ(line, u"?b");
        EXPECT_FALSE(text.ReadString(line));
    }
    {
        CStdioFile binary;
        // Binary mode writes the UTF-16 units as they are, low byte first, with no translation and
        // no mark.
        ASSERT_TRUE(binary.Open(u"C:\\b.txt", CFile::modeCreate | CFile::modeWrite | CFile::typeBinary));
        binary.WriteString(u"x\n");
    }
    EXPECT_EQ(Bytes(m.DriveC() / "b.txt"), std::string("x\0\n\0", 4));
}

TEST(CTime, FormatsLocalTimeWithEnglishNames) {
    // With TZ set to UTC, local time equals UTC, so the expected texts hold on any host.
    setenv("TZ", "UTC", 1);
    tzset();
    const CTime t(1303395185);  // 2011-04-21 14:13:05 UTC
    EXPECT_EQ(t.Format(u"%b %#d %Y %H:%M:%S"), u"Apr 21 2011 14:13:05");
    // %#d drops the leading zero of the day.
    EXPECT_EQ(CTime(1301666400).Format(u"%b %#d %Y"), u"Apr 1 2011");
    EXPECT_EQ(t.Format(u"%d/%m/%Y - %H:%M:%S"), u"21/04/2011 - 14:13:05");
}

}  // namespace
