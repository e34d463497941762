// The base objects of the object model: faces kept by an engine object (Application and
// Parent, detach), wrappers that refuse every call once the engine object they watch has gone,
// and the reading of optional arguments.
#include "automation/COLEErrorManager.h"
#include "automation/IBaseInterface.h"

#include <gtest/gtest.h>

namespace {

class CFace : public IBaseInterface {
public:
    explicit CFace(CCmdTarget* parent) : IBaseInterface(parent) {}
    void Detach() override { detached = true; }
    bool detached = false;
};

class CParent : public CCmdTarget {
public:
    CParent() { EnableAutomation(); }
};

class CWatching : public CAutomationWrapper {
public:
    explicit CWatching(CCmdTarget* owner) { Watch(owner); }
};

HRESULT GetProp(LPDISPATCH d, DISPID id, VARIANT* r, EXCEPINFO* info = nullptr)
{
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VariantInit(r);
    return d->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, r, info, nullptr);
}

VARIANT V(VARTYPE vt, LONG n = 0, const char16_t* text = nullptr)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    if (vt == VT_BSTR)
        v.bstrVal = SysAllocString(text);
    else
        v.lVal = n;
    return v;
}

} // namespace

TEST(BaseObjects, FaceApplicationParentAndDetach)
{
    auto* parent = new CParent;
    auto* face = new CFace(parent);
    LPDISPATCH d = face->GetDispatch();
    VARIANT r;
    ASSERT_EQ(GetProp(d, 2, &r), S_OK);
    ASSERT_EQ(r.vt, VT_DISPATCH);
    EXPECT_EQ(CCmdTarget::FromIDispatch(r.pdispVal), parent);
    VariantClear(&r);
    for (DISPID id : {DISPID(1), DISPID(DISPID_VALUE)}) {
        ASSERT_EQ(GetProp(d, id, &r), S_OK);
        EXPECT_EQ(r.pdispVal, nullptr) << "Application is never handed out";
    }
    // The parent goes: Parent answers nothing, the face lives on.
    parent->InternalRelease();
    ASSERT_EQ(GetProp(d, 2, &r), S_OK);
    EXPECT_EQ(r.pdispVal, nullptr);
    // The engine object lets its face go with a detach; the client's reference keeps it.
    face->Release(TRUE);
    EXPECT_TRUE(face->detached);
    EXPECT_EQ(GetProp(d, 1, &r), S_OK);
    d->Release();

    auto* owner = new CParent;
    auto* collection = new IBaseCollection(owner);
    ASSERT_EQ(GetProp(collection->GetIDispatch(FALSE), 2, &r), S_OK);
    EXPECT_EQ(CCmdTarget::FromIDispatch(r.pdispVal), owner);
    VariantClear(&r);
    collection->Release(TRUE);   // detached and released: gone
    owner->InternalRelease();
}

TEST(BaseObjects, AWrapperRefusesEveryCallOnceItsEngineObjectHasGone)
{
    auto* owner = new CParent;
    auto* wrapper = new CWatching(owner);
    auto* options = new CWatching(nullptr); // watches nothing: always answers
    EXPECT_TRUE(wrapper->IsConnected());
    owner->InternalRelease();
    EXPECT_FALSE(wrapper->IsConnected());
    EXPECT_TRUE(options->IsConnected());
    wrapper->InternalRelease();
    options->InternalRelease();
}

TEST(BaseObjects, OptionalArgumentsMissingOrUnconvertibleKeepTheDefault)
{
    using namespace marlo::automation;
    VARIANT missing = V(VT_ERROR, LONG(DISP_E_PARAMNOTFOUND));
    VARIANT error = V(VT_ERROR, 5);
    VARIANT digits = V(VT_BSTR, 0, u"42");
    VARIANT words = V(VT_BSTR, 0, u"forty-two");
    VARIANT number = V(VT_I4, -7);
    EXPECT_EQ(OptionalLong(missing, 9), 9);
    EXPECT_EQ(OptionalLong(error, 9), 9);
    EXPECT_EQ(OptionalLong(digits, 9), 42);
    EXPECT_EQ(OptionalLong(words, 9), 9) << "text that is no number acts as if left out";
    EXPECT_EQ(OptionalShort(number, 3), -7);
    EXPECT_EQ(OptionalBool(number, FALSE), TRUE);
    EXPECT_EQ(OptionalBool(missing, TRUE), TRUE);
    EXPECT_DOUBLE_EQ(OptionalDouble(digits, 1.5), 42.0);
    EXPECT_DOUBLE_EQ(OptionalDouble(words, 1.5), 1.5);
    EXPECT_EQ(OptionalString(number, u"x"), CString(u"-7"));
    EXPECT_EQ(OptionalString(missing, u"x"), CString(u"x"));
    VariantClear(&digits);
    VariantClear(&words);
}
