// Links to variables the document does not hold: the stored name is the only trace of the
// link and must survive a save.
#include "DrawingFixture.h"
#include "engine/variables/TestKind.h"

#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"

#include <gtest/gtest.h>

using namespace drawing_test;

TEST(MissingVariableLinks, UnresolvedLinkKeepsItsNameThroughSave)
{
    CTestKind::RegisterForAllTypes();
    CLabelDoc source;
    CVariableField* slot =
        source.GetVariableManager()->CreateVariable(kVarTypeImport, CString(u"Batch"), 25, FALSE, -1, FALSE);
    ASSERT_NE(slot, nullptr);
    CLinkedObject obj(&source);
    obj.SetVariable(slot, TRUE);
    const QByteArray bytes = Store(&source, [&](CArchive& ar) { obj.CDrawVariable::Serialize(ar); });

    // Read where the variable is not known (its stream kept, not read): the save writes the
    // name read, so that the file keeps the link.
    CLabelDoc missing;
    CLinkedObject lost(&missing);
    ASSERT_TRUE(Load(&missing, bytes, [&](CArchive& ar) { lost.CDrawVariable::Serialize(ar); }));
    ASSERT_TRUE(lost.IsUnresolved());
    EXPECT_EQ(Store(&missing, [&](CArchive& ar) { lost.CDrawVariable::Serialize(ar); }), bytes);
    // Bound to another variable afterwards, the new one is written.
    CVariableField* other =
        missing.GetVariableManager()->CreateVariable(kVarTypeImport, CString(u"Lot"), 25, FALSE, -1, FALSE);
    lost.SetVariable(other, TRUE);
    EXPECT_TRUE(Store(&missing, [&](CArchive& ar) { lost.CDrawVariable::Serialize(ar); })
                    .contains(QByteArray("L\0o\0t\0", 6)));
    lost.SetVariable(nullptr, TRUE);
}
