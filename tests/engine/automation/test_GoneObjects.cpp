// A client keeps the automation objects of a drawing object, its font and a variable after the
// engine deleted them (the object removed, the document closed): every member then answers
// the object-gone error through the EXCEPINFO and the error holder, and nothing reaches freed
// memory (the sanitizer build runs these).
#include "engine/drawing/TextFixture.h"

#include "automation/COLEErrorManager.h"
#include "core/CAppData.h"
#include "document/IDocumentProperties.h"
#include "drawing/CDrawBarcode.h"
#include "drawing/CDrawImage.h"
#include "drawing/CDrawRectangle.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/CVariableObject.h"

#include <gtest/gtest.h>

namespace drawing_test {

namespace {

LPDISPATCH GetObjectProperty(LPDISPATCH d, DISPID id)
{
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(d->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr), S_OK);
    EXPECT_EQ(r.vt, VT_DISPATCH);
    return r.vt == VT_DISPATCH ? r.pdispVal : nullptr;
}

// Every member of the map, read or called and put, answers the object-gone error.
// faced: the object was deleted and the client holds its face; otherwise the client holds the
// detached object itself (a font), which the engine still finds but which reaches nothing.
void ExpectEveryMemberGone(LPDISPATCH d, const AFX_DISPMAP* map, const char* what, bool faced = true)
{
    const auto& members = map->Resolve().byId;
    ASSERT_FALSE(members.empty());
    for (const auto& m : members) {
        for (WORD flags : {WORD(DISPATCH_PROPERTYGET | DISPATCH_METHOD), WORD(DISPATCH_PROPERTYPUT)}) {
            COLEErrorManager::Get().SetError(0);
            VARIANT value = I4(1);
            DISPID named = DISPID_PROPERTYPUT;
            DISPPARAMS put{&value, &named, 1, 1};
            DISPPARAMS none{nullptr, nullptr, 0, 0};
            VARIANT r;
            VariantInit(&r);
            EXCEPINFO info{};
            const HRESULT hr = d->Invoke(m.id, IID_NULL, 0, flags, flags == DISPATCH_PROPERTYPUT ? &put : &none, &r,
                                         &info, nullptr);
            EXPECT_EQ(hr, DISP_E_EXCEPTION) << what << " member " << m.id;
            EXPECT_EQ(info.wCode, COLEErrorManager::kErrorObjectGone) << what << " member " << m.id;
            EXPECT_EQ(CString(info.bstrDescription ? info.bstrDescription : u""),
                      COLEErrorManager::GetErrorText(COLEErrorManager::kErrorObjectGone));
            EXPECT_EQ(r.vt, VT_EMPTY);
            EXPECT_EQ(COLEErrorManager::Get().GetError(), COLEErrorManager::kErrorObjectGone);
            SysFreeString(info.bstrSource);
            SysFreeString(info.bstrDescription);
            SysFreeString(info.bstrHelpFile);
        }
    }
    // Names still resolve, and the engine no longer finds an object behind the face.
    LPOLESTR name = const_cast<LPOLESTR>(u"Application");
    DISPID id = 0;
    d->GetIDsOfNames(IID_NULL, &name, 1, 0, &id);
    if (faced) {
        EXPECT_EQ(CCmdTarget::FromIDispatch(d), nullptr) << what;
    }
}

class GoneObjects : public TextDocTest {};

} // namespace

TEST_F(GoneObjects, DeletedTextItsFontAndARemovedVariable)
{
    CDrawText* t = NewText({{u"Hello", 350}});
    LPDISPATCH text = t->GetIDispatch(TRUE);
    const AFX_DISPMAP* textMap = t->GetDispatchMap();
    LPDISPATCH font = GetObjectProperty(text, 257);
    ASSERT_NE(font, nullptr);
    const AFX_DISPMAP* fontMap = CCmdTarget::FromIDispatch(font)->GetDispatchMap();
    CVariableField* slot = doc.GetVariableManager()->CreateVariable(kVarTypeImport, u"Code", 8, FALSE, -1, FALSE);
    ASSERT_NE(slot, nullptr);
    LPDISPATCH variable = slot->GetVariable()->GetIDispatch(TRUE);
    const AFX_DISPMAP* variableMap = slot->GetVariable()->GetDispatchMap();
    // While they live the faces reach their objects, and a client's extra release does not
    // free a face under its object.
    EXPECT_EQ(CCmdTarget::FromIDispatch(text), t);
    text->AddRef();
    text->Release();
    text->Release();
    text->Release();
    EXPECT_EQ(CCmdTarget::FromIDispatch(text), t);
    text->AddRef();

    delete t;
    ExpectEveryMemberGone(text, textMap, "text");
    ExpectEveryMemberGone(font, fontMap, "font", false);
    EXPECT_TRUE(doc.GetVariableManager()->DeleteVariable(u"Code", FALSE));
    ExpectEveryMemberGone(variable, variableMap, "variable");
    text->Release();
    font->Release();
    variable->Release();
}

TEST(GoneObjectsOfAClosedDocument, EveryMemberAnswersTheError)
{
    CAppData appData;
    CAppData* saved = g_pAppData;
    g_pAppData = &appData;
    auto* doc = new CLabelDoc;
    auto* r = new CDrawRectangle(doc);
    r->SetBaseRect(CRect(1000, 1000, 5000, 3000));
    doc->AddObject(r);
    LPDISPATCH rectangle = r->GetIDispatch(TRUE);
    const AFX_DISPMAP* rectangleMap = r->GetDispatchMap();
    CVariableField* slot = doc->GetVariableManager()->CreateVariable(kVarTypeImport, u"Code", 8, FALSE, -1, FALSE);
    ASSERT_NE(slot, nullptr);
    LPDISPATCH variable = slot->GetVariable()->GetIDispatch(TRUE);
    const AFX_DISPMAP* variableMap = slot->GetVariable()->GetDispatchMap();

    delete doc;
    ExpectEveryMemberGone(rectangle, rectangleMap, "rectangle");
    ExpectEveryMemberGone(variable, variableMap, "variable");
    // Passed back as an argument, a gone object is nothing the engine can use.
    EXPECT_EQ(CCmdTarget::FromIDispatch(variable), nullptr);
    rectangle->Release();
    variable->Release();
    g_pAppData = saved;
}

TEST_F(GoneObjects, AFailingMemberSucceedsAtTheDispatchLevelAndRecordsItsCode)
{
    CDrawText* t = NewText({{u"Hello", 350}});
    LPDISPATCH text = t->GetIDispatch(TRUE);
    LPOLESTR name = const_cast<LPOLESTR>(u"Rotation");
    DISPID rotation = DISPID_UNKNOWN;
    ASSERT_EQ(text->GetIDsOfNames(IID_NULL, &name, 1, 0, &rotation), S_OK);
    COLEErrorManager::Get().SetError(0);
    VARIANT angle = I4(450);
    EXCEPINFO info{};
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS put{&angle, &named, 1, 1};
    EXPECT_EQ(text->Invoke(rotation, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, &info, nullptr), S_OK);
    EXPECT_EQ(COLEErrorManager::Get().GetError(), 1401);
    EXPECT_EQ(COLEErrorManager::Get().GetLastErrorText(), CString(u"Incorrect rotation"));
    // A later successful call leaves the code.
    angle = I4(900);
    EXPECT_EQ(text->Invoke(rotation, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, &info, nullptr), S_OK);
    EXPECT_EQ(COLEErrorManager::Get().GetError(), 1401);
    text->Release();
}

TEST(GoneObjectsOfAClosedDocument, BuiltInPropertiesAndTheirItems)
{
    // A client keeps the built-in properties and one property after the properties went
    // (the document closed or read them anew): every member answers the error.
    auto* props = new IDocumentProperties(nullptr);
    props->SetTitle(CString(u"T"));
    LPDISPATCH collection = props->GetIDispatch(TRUE);
    const AFX_DISPMAP* collectionMap = props->GetDispatchMap();
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT index = I4(4);
    DISPPARAMS one{&index, nullptr, 1, 0};
    VARIANT r;
    VariantInit(&r);
    ASSERT_EQ(collection->Invoke(4, IID_NULL, 0, DISPATCH_METHOD, &one, &r, nullptr, nullptr), S_OK);
    ASSERT_EQ(r.vt, VT_DISPATCH);
    LPDISPATCH title = r.pdispVal;
    const AFX_DISPMAP* titleMap = CCmdTarget::FromIDispatch(title)->GetDispatchMap();
    VariantInit(&r);
    ASSERT_EQ(title->Invoke(3, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr), S_OK);
    EXPECT_EQ(CString(r.bstrVal), CString(u"T"));
    VariantClear(&r);

    delete props;
    ExpectEveryMemberGone(collection, collectionMap, "properties");
    ExpectEveryMemberGone(title, titleMap, "property");
    collection->Release();
    title->Release();
}

TEST_F(GoneObjects, TheRangeAndTheStringsOfADeletedText)
{
    CDrawText* t = NewText({{u"Hello", 350}, {u"World", 350}});
    LPDISPATCH text = t->GetIDispatch(TRUE);
    LPDISPATCH range = GetObjectProperty(text, 265);
    LPDISPATCH strings = GetObjectProperty(text, 277);
    ASSERT_NE(range, nullptr);
    ASSERT_NE(strings, nullptr);
    const AFX_DISPMAP* rangeMap = CCmdTarget::FromIDispatch(range)->GetDispatchMap();
    const AFX_DISPMAP* stringsMap = CCmdTarget::FromIDispatch(strings)->GetDispatchMap();

    delete t;
    ExpectEveryMemberGone(range, rangeMap, "range", false);
    ExpectEveryMemberGone(strings, stringsMap, "strings", false);
    range->Release();
    strings->Release();
    text->Release();
}

TEST(GoneObjectsOfAClosedDocument, AVariableOfAnotherDocumentIsNotBound)
{
    // A client hands a barcode or an image the variable of another document: nothing is bound,
    // so closing that document leaves nothing of it behind in this one.
    CAppData appData;
    CAppData* saved = g_pAppData;
    g_pAppData = &appData;
    auto* mine = new CLabelDoc;
    auto* other = new CLabelDoc;
    auto* barcode = new CDrawBarcode(mine, POINT{1000, 1000});
    mine->AddObject(barcode);
    auto* image = new CDrawImage(mine);
    mine->AddObject(image);
    CVariableField* slot = other->GetVariableManager()->CreateVariable(kVarTypeImport, u"Code", 8, FALSE, -1, FALSE);
    ASSERT_NE(slot, nullptr);
    LPDISPATCH variable = slot->GetVariable()->GetIDispatch(TRUE);
    for (auto [object, member] : {std::pair<CDrawObject*, DISPID>{barcode, 266}, {image, 262}}) {
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_DISPATCH;
        value.pdispVal = variable;
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS put{&value, &named, 1, 1};
        LPDISPATCH d = object->GetIDispatch(TRUE);
        EXPECT_EQ(d->Invoke(member, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr), S_OK);
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        VARIANT r;
        VariantInit(&r);
        EXPECT_EQ(d->Invoke(member, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr), S_OK);
        EXPECT_EQ(r.vt == VT_DISPATCH ? r.pdispVal : nullptr, nullptr) << member;
        VariantClear(&r);
        d->Release();
    }
    delete other;
    delete mine;
    variable->Release();
    g_pAppData = saved;
}

} // namespace drawing_test
