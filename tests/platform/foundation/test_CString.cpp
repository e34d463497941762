#include "platform/foundation/CString.h"

#include <gtest/gtest.h>

TEST(CString, Extraction) {
    CString s(_T("abcdef"));
    EXPECT_EQ(s.Mid(2, 2), _T("cd"));
    EXPECT_EQ(s.Mid(-3, 2), _T("ab"));
    EXPECT_EQ(s.Mid(10), _T(""));
    EXPECT_EQ(s.Left(-1), _T(""));
    EXPECT_EQ(s.Right(99), _T("abcdef"));
    EXPECT_EQ(s.Find(_T('z')), -1);
    EXPECT_EQ(s.Find(_T("cd"), 1), 2);
}

TEST(CString, Format) {
    CString s;
    s.Format(_T("%d,%d,%d %s %05.1f %x %c%%"), 1, -2, 300, CString(_T("t")), 3.14159, 255u, _T('Z'));
    EXPECT_EQ(s, _T("1,-2,300 t 003.1 ff Z%"));
}
