// Checked handles: the face clients hold of an object its owner deletes, the handle type the
// engine's wrappers keep, and a wrapper that refuses every call once its object has gone.
#include "TestObjects.h"

#include <gtest/gtest.h>

namespace {

class CFaced : public CCmdTarget {
    DECLARE_DISPATCH_MAP()
public:
    CFaced()
    {
        EnableAutomation();
        EnableClientFace();
    }
    long m_value = 7;
};

BEGIN_DISPATCH_MAP(CFaced, CCmdTarget)
    DISP_PROPERTY_L_ID(CFaced, "Value", 1, ([](CFaced* p) { return p->m_value; }),
                       ([](CFaced* p, long v) { p->m_value = v; }), VT_I4)
END_DISPATCH_MAP()

// A wrapper that presents a CFaced through a checked handle.
class CWrapper : public CCmdTarget {
    DECLARE_DISPATCH_MAP()
public:
    explicit CWrapper(CFaced* target) : m_target(target) { EnableAutomation(); }
    BOOL IsConnected() override { return m_target.IsAlive(); }
    long Twice() { return 2 * m_target.Get()->m_value; }
    CCmdTargetRef<CFaced> m_target;
};

BEGIN_DISPATCH_MAP(CWrapper, CCmdTarget)
    DISP_PROPERTY_L_ID(CWrapper, "Twice", 1, ([](CWrapper* p) { return p->Twice(); }), &CCmdTarget::SetNotSupported,
                       VT_I4)
END_DISPATCH_MAP()

HRESULT Get(IDispatch* d, DISPID id, VARIANT* r, EXCEPINFO* info)
{
    return testobj::Invoke(d, id, DISPATCH_PROPERTYGET, {}, r, info);
}

} // namespace

TEST(ClientFace, OutlivesItsObjectAndAnswersTheGoneError)
{
    const long before = CCmdTarget::GetLiveObjectCount();
    auto* obj = new CFaced;
    IDispatch* a = obj->GetIDispatch(TRUE);
    IDispatch* b = nullptr;
    ASSERT_EQ(obj->ExternalQueryInterface(IID_IDispatch, reinterpret_cast<void**>(&b)), S_OK);
    EXPECT_EQ(a, b) << "one face per object";
    EXPECT_EQ(obj->GetControllingUnknown(), static_cast<IUnknown*>(a));
    EXPECT_EQ(CCmdTarget::FromIDispatch(a), obj);
    EXPECT_EQ(obj->m_dwRef, 1) << "clients' references are the face's";
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(Get(a, 1, &r, nullptr), S_OK);
    EXPECT_EQ(r.lVal, 7);
    b->Release();
    // A client releasing more than it took cannot free the face under its object.
    a->Release();
    a->Release();
    EXPECT_EQ(Get(a, 1, &r, nullptr), S_OK);
    a->AddRef();

    CCmdTargetRef<CFaced> handle(obj);
    CWrapper* wrapper = new CWrapper(obj);
    IDispatch* w = wrapper->GetIDispatch(FALSE);
    EXPECT_EQ(Get(w, 1, &r, nullptr), S_OK);
    EXPECT_EQ(r.lVal, 14);

    delete obj;
    EXPECT_EQ(handle.Get(), nullptr);
    EXPECT_TRUE(handle.IsSet());
    EXPECT_EQ(CCmdTarget::FromIDispatch(a), nullptr);
    for (IDispatch* d : {a, w}) {
        EXCEPINFO info{};
        EXPECT_EQ(Get(d, 1, &r, &info), DISP_E_EXCEPTION);
        EXPECT_EQ(info.scode, RPC_E_DISCONNECTED) << "no engine handler: the platform's own error";
        EXPECT_EQ(r.vt, VT_EMPTY);
        testobj::FreeExcepInfo(info);
    }
    // Names still resolve through the face.
    EXPECT_EQ(testobj::IdOf(a, u"value"), 1);
    // A handler's error replaces the platform's.
    AfxSetObjectGoneHandler([] { AfxThrowOleDispatchException(4321, u"gone here"); });
    EXCEPINFO info{};
    EXPECT_EQ(Get(a, 1, &r, &info), DISP_E_EXCEPTION);
    EXPECT_EQ(info.wCode, 4321);
    testobj::FreeExcepInfo(info);
    AfxSetObjectGoneHandler(nullptr);
    a->Release();
    w->Release();
    EXPECT_EQ(CCmdTarget::GetLiveObjectCount(), before);
}

TEST(ClientFace, HandleOnAnOwnerAndObjectsWithoutAFace)
{
    auto* owner = new CFaced;
    int part = 5;
    CCmdTargetRef<int> ref(&part, owner);
    EXPECT_EQ(ref.Get(), &part);
    CCmdTargetRef<int> none;
    EXPECT_FALSE(none.IsSet());
    EXPECT_EQ(none.Get(), nullptr);
    // An object the clients own keeps its embedded IDispatch and its count.
    auto* plain = new CWrapper(owner);
    IDispatch* d = plain->GetIDispatch(TRUE);
    EXPECT_EQ(plain->m_dwRef, 2);
    EXPECT_EQ(CCmdTarget::FromIDispatch(d), plain);
    delete owner;
    EXPECT_EQ(ref.Get(), nullptr);
    d->Release();
    d->Release();
}
