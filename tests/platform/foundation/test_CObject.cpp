/*
 * Checks runtime type information and the exception classes built on it. Three small classes stand
 * for three levels of support: CShape can only be identified, CMadeByName can also be created
 * through its runtime class, and CCircle can further be looked up by name without registering by
 * hand and carries a schema number. The exception test then relies on the same IsKindOf check to
 * recover the concrete type from a base reference.
 */
#include "platform/foundation/afx.h"

#include <gtest/gtest.h>

#include <memory>

class CShape : public CObject {
    DECLARE_DYNAMIC(CShape)
};
IMPLEMENT_DYNAMIC(CShape, CObject)

class CCircle : public CShape {
    DECLARE_SERIAL(CCircle)
public:
    // The initial 3 lets a test see that creation by name ran the constructor.
    int m_r = 3;
};
IMPLEMENT_SERIAL(CCircle, CShape, 4)

class CMadeByName : public CObject {
    DECLARE_DYNCREATE(CMadeByName)
};
IMPLEMENT_DYNCREATE(CMadeByName, CObject)

TEST(CObject, RunTimeClassesDescribeTheirClass) {
    CCircle c;
    const CRuntimeClass* rc = c.GetRuntimeClass();
    EXPECT_STREQ(rc->m_lpszClassName, "CCircle");
    EXPECT_EQ(rc->m_wSchema, 4u);
    EXPECT_EQ(rc->m_nObjectSize, int(sizeof(CCircle)));
    EXPECT_EQ(rc->m_pBaseClass, RUNTIME_CLASS(CShape));
    EXPECT_TRUE(c.IsSerializable());
    EXPECT_FALSE(CShape().IsSerializable());

    struct { const CRuntimeClass* base; bool expected; } rows[] = {
        {RUNTIME_CLASS(CCircle), true}, {RUNTIME_CLASS(CShape), true}, {RUNTIME_CLASS(CObject), true},
        {RUNTIME_CLASS(CMadeByName), false}, {RUNTIME_CLASS(CException), false},
    };
    for (auto& r : rows) EXPECT_EQ(bool(c.IsKindOf(r.base)), r.expected) << r.base->m_lpszClassName;

    CShape s;
    // s really is a CShape, so the downcast to the derived class gives null; c below passes
    // because a CCircle is also a CShape.
    EXPECT_EQ(DYNAMIC_DOWNCAST(CCircle, static_cast<CObject*>(&s)), nullptr);
    EXPECT_EQ(DYNAMIC_DOWNCAST(CShape, static_cast<CObject*>(&c)), &c);
}

TEST(CObject, SerialClassesAreFoundAndMadeByName) {
    EXPECT_EQ(CRuntimeClass::FromName("CCircle"), RUNTIME_CLASS(CCircle));
    EXPECT_EQ(CRuntimeClass::FromName(_T("CCircle")), RUNTIME_CLASS(CCircle));
    EXPECT_EQ(CRuntimeClass::FromName("ccircle"), nullptr);      // names are case-sensitive
    EXPECT_EQ(CRuntimeClass::FromName("CShape"), nullptr);       // only serial classes register
    EXPECT_EQ(CRuntimeClass::FromName(_T("C\u00E9")), nullptr);
    EXPECT_EQ(CRuntimeClass::FromName("CStringArray"), RUNTIME_CLASS(CStringArray));

    // CreateObject returns a new heap object that the caller owns, hence the unique_ptr.
    std::unique_ptr<CObject> p(CRuntimeClass::CreateObject("CCircle"));
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->IsKindOf(RUNTIME_CLASS(CCircle)));
    EXPECT_EQ(static_cast<CCircle*>(p.get())->m_r, 3);

    std::unique_ptr<CObject> q(RUNTIME_CLASS(CMadeByName)->CreateObject());
    EXPECT_TRUE(q && q->IsKindOf(RUNTIME_CLASS(CMadeByName)));
    EXPECT_EQ(RUNTIME_CLASS(CShape)->CreateObject(), nullptr);

    // Registering by hand is allowed and idempotent.
    AfxRegisterClass(RUNTIME_CLASS(CMadeByName));
    AfxRegisterClass(RUNTIME_CLASS(CMadeByName));
    EXPECT_EQ(CRuntimeClass::FromName("CMadeByName"), RUNTIME_CLASS(CMadeByName));
}

TEST(CException, ThrownByValueCaughtByBase) {
    try {
        AfxThrowArchiveException(CArchiveException::badSchema, _T("x.lab"));
    } catch (CException& e) {
        // Must hold before the static_cast below, which does no check of its own.
        ASSERT_TRUE(e.IsKindOf(RUNTIME_CLASS(CArchiveException)));
        auto& ae = static_cast<CArchiveException&>(e);
        EXPECT_EQ(ae.m_cause, CArchiveException::badSchema);
        EXPECT_EQ(ae.m_strFileName, _T("x.lab"));
        TCHAR buf[16];
        EXPECT_TRUE(e.GetErrorMessage(buf, 16));
        // Sixteen characters hold 15 of text plus the terminator; the full message in the next
        // check still contains the file name.
        EXPECT_EQ(CString(buf).GetLength(), 15);   // cut to the buffer
        EXPECT_NE(e.GetErrorMessage().Find(_T("x.lab")), -1);
    }
    struct { int err; int cause; } rows[] = {
        {ENOENT, CFileException::fileNotFound}, {EACCES, CFileException::accessDenied},
        {ENOSPC, CFileException::diskFull}, {EMFILE, CFileException::tooManyOpenFiles},
        {0, CFileException::none}, {EXDEV, CFileException::genericException},
    };
    // EXDEV has no cause of its own and falls to genericException, while 0 means no error.
    for (auto& r : rows) EXPECT_EQ(CFileException::ErrnoToException(r.err), r.cause) << r.err;
    EXPECT_THROW(AfxThrowMemoryException(), CMemoryException);
    EXPECT_THROW(AfxThrowNotSupportedException(), CSimpleException);
}
