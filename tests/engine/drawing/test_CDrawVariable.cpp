// The link from a drawing object to a variable: binding by name through the "Objects" stream,
// renames, deletions, print-time values.
#include "DrawingFixture.h"
#include "engine/variables/TestKind.h"

#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/CVariableObject.h"

#include <gtest/gtest.h>

using namespace drawing_test;

namespace {

// The link's own archive part, stored and read by itself.
QByteArray StoreLink(CLabelDoc& doc, CLinkedObject& o)
{
    return Store(&doc, [&](CArchive& ar) { o.CDrawVariable::Serialize(ar); });
}

} // namespace

TEST(CDrawVariable, RebindsByNameAfterSaveAndReload)
{
    CTestKind::RegisterForAllTypes();
    CLabelDoc doc;
    CVariableField* slot = MakeVariable(doc, u"Code ");
    ASSERT_NE(slot, nullptr);
    CLinkedObject obj(&doc);
    EXPECT_TRUE(obj.SetVariable(slot, TRUE));
    EXPECT_EQ(slot->GetLinkCount(), 1);
    EXPECT_TRUE(obj.HasVariable());
    const QByteArray bytes = StoreLink(doc, obj);

    // Another document with the same variable (the name in other letters and spaces).
    CLabelDoc reloaded;
    CVariableField* other = MakeVariable(reloaded, u"code");
    CLinkedObject again(&reloaded);
    ASSERT_TRUE(Load(&reloaded, bytes, [&](CArchive& ar) { again.CDrawVariable::Serialize(ar); }));
    EXPECT_EQ(again.GetSlot(), other);
    EXPECT_FALSE(again.IsUnresolved());
    EXPECT_EQ(other->GetLinkCount(), 1);

    // A document without it: unbound, marked unresolved.
    CLabelDoc missing;
    CLinkedObject lost(&missing);
    ASSERT_TRUE(Load(&missing, bytes, [&](CArchive& ar) { lost.CDrawVariable::Serialize(ar); }));
    EXPECT_EQ(lost.GetSlot(), nullptr);
    EXPECT_TRUE(lost.IsUnresolved());
    lost.Revalidate();
    EXPECT_FALSE(lost.IsUnresolved());
}

TEST(CDrawVariable, RenameKeepsTheLinkAndDeleteUnbinds)
{
    CTestKind::RegisterForAllTypes();
    CLabelDoc doc;
    CVariableField* slot = MakeVariable(doc, u"Price");
    CLinkedObject obj(&doc);
    obj.BindAndTakeValue(slot, TRUE);
    ASSERT_EQ(obj.values.size(), 1u); // the display text went to the owner at once
    ASSERT_TRUE(slot->Rename(u"Cost"));
    EXPECT_EQ(obj.GetSlot(), slot);
    // The name written is the new one.
    EXPECT_TRUE(StoreLink(doc, obj).contains(QByteArray("C\0o\0s\0t\0", 8)));

    // The manager refuses to delete a variable that objects show; unbinding first lets it go.
    EXPECT_FALSE(doc.GetVariableManager()->DeleteVariable(u"Cost", FALSE));
    CDrawVariable::UnbindAll(slot);
    EXPECT_EQ(obj.GetSlot(), nullptr);
    EXPECT_FALSE(obj.HasVariable());
    EXPECT_TRUE(doc.GetVariableManager()->DeleteVariable(u"Cost", FALSE));
    EXPECT_EQ(doc.FindVariable(u"Cost"), nullptr);
    // Unbound now: stored as an empty name, nothing left to free.
    EXPECT_EQ(StoreLink(doc, obj), QByteArray("\xFF\xFE\xFF\0", 4));
}

TEST(CDrawVariable, LinksLeaveTheirSlotWhenTheObjectGoes)
{
    CTestKind::RegisterForAllTypes();
    CLabelDoc doc;
    CVariableField* slot = MakeVariable(doc, u"Lot");
    {
        CLinkedObject a(&doc);
        a.SetVariable(slot, TRUE);
        CLinkedObject b(&doc);
        b.CDrawVariable::CopyFrom(&a);
        EXPECT_EQ(slot->GetLinkCount(), 2);
        b.SetVariable(nullptr, TRUE);
        EXPECT_EQ(slot->GetLinkCount(), 1);
    }
    EXPECT_EQ(slot->GetLinkCount(), 0);
    // Owners built as prototypes do not enter the slot's list.
    CLinkedObject proto(&doc);
    proto.SetLinksNotRegistered(TRUE);
    proto.SetVariable(slot, TRUE);
    EXPECT_EQ(slot->GetLinkCount(), 0);
    EXPECT_EQ(proto.GetSlot(), slot);
}

TEST(CDrawVariable, PrintTimeValues)
{
    CTestKind::RegisterForAllTypes();
    CLabelDoc doc;
    CVariableField* slot = MakeVariable(doc, u"Serial");
    CLinkedObject obj(&doc);
    obj.SetVariable(slot, TRUE);
    slot->SizeJobValues(2);
    obj.values.clear();
    // Beyond the job's values the owner is handed "_ERROR"; forced updates always reach it.
    obj.UpdateFromVariable(5, TRUE);
    ASSERT_EQ(obj.values.size(), 1u);
    EXPECT_EQ(obj.values.back(), "_ERROR");
    CLinkedObject unbound(&doc);
    EXPECT_EQ(unbound.UpdateFromVariable(1, TRUE), 0);
    EXPECT_TRUE(unbound.values.empty());
    BSTR none = unbound.GetValueBSTR();
    EXPECT_EQ(SysStringLen(none), 0u);
    SysFreeString(none);
}
