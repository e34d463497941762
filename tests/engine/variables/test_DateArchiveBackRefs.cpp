// Crafted archive records of date variables: objects that older files keep inside a date may
// be back references to objects that others own.
#include "document/CLabelDoc.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CMemFile.h"
#include "variables/CDateField.h"
#include "variables/CObArrayEx.h"
#include "variables/CTagList.h"
#include "variables/CValue.h"
#include "variables/CVariableField.h"
#include "variables/VariableKinds.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class OldDoc : public CLabelDoc {
public:
    WORD GetFileVersion() const override { return 650; }
};

// A slot holding a date, as a file of version 650 keeps it; the object that files of that
// version keep after the date's texts is written by the given function.
template <class WriteOldSlot>
void WriteSlotWithDate(CArchive& ar, CLabelDoc& doc, CObject& slotIdentity, CObject& dateIdentity,
                       WriteOldSlot writeOldSlot)
{
    ar.WriteClass(RUNTIME_CLASS(CVariableField));
    ar.MapObject(&slotIdentity);
    ar << DWORD(0) << WORD(kVarTypeDate);
    ar.WriteClass(RUNTIME_CLASS(CDateField));
    ar.MapObject(&dateIdentity);
    ar << DWORD(0);
    ar.WriteCString(CString(u"D"));
    ar << LONG(255) << WORD(0xFFFF);
    for (int i = 0; i < 4; ++i)
        ar << DWORD(0);
    CValue value(&doc, CString(u"01/01/04"));
    value.Serialize(ar);
    CTagList dependants;
    dependants.Serialize(ar);
    ar.WriteCString(CString(u"dd/mm/yy"));
    ar.WriteCString(CString(u"+5d"));
    ar << WORD(0);
    writeOldSlot();
    for (int i = 0; i < 4; ++i)
        ar << DWORD(0);
}

// Reads one object back and releases it; exits the process with 0 when all of that went well.
void LoadAndRelease(CMemFile& file, CLabelDoc& doc, int expectedObjects)
{
    file.SeekToBegin();
    CArchive ar(&file, CArchive::load);
    ar.m_pDocument = &doc;
    std::vector<CObject*> read;
    for (int i = 0; i < expectedObjects; ++i)
        read.push_back(ar.ReadObject(RUNTIME_CLASS(CVariableField)));
    auto* slot = dynamic_cast<CVariableField*>(read.front());
    auto* date = slot ? dynamic_cast<CDateField*>(slot->GetVariable()) : nullptr;
    if (!date || date->GetOffsetText() != CString(u"+5d"))
        std::_Exit(3);
    for (CObject* o : read)
        delete o;
    std::_Exit(0);
}

} // namespace

// The object of a 650 record that names the slot holding the date itself: releasing the slot
// must release the date once, not the slot again from inside the date.
TEST(DateArchiveBackRefs, OldDateSlotNamingItsOwnSlotIsNotReleasedTwice)
{
    RegisterVariableKinds();
    OldDoc doc;
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        ar.m_pDocument = &doc;
        CVariableField slotIdentity;
        CVariableField dateIdentity;
        WriteSlotWithDate(ar, doc, slotIdentity, dateIdentity, [&] { ar.WriteObject(&slotIdentity); });
        ar.Close();
    }
    EXPECT_EXIT(LoadAndRelease(file, doc, 1), ::testing::ExitedWithCode(0), "");
}

// Two dates whose old objects name the same slot (read fresh by the first): only one of them
// may release it.
TEST(DateArchiveBackRefs, OldDateSlotSharedByTwoDatesIsReleasedOnce)
{
    RegisterVariableKinds();
    OldDoc doc;
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        ar.m_pDocument = &doc;
        CVariableField firstIdentity, firstDate, secondIdentity, secondDate, shared;
        WriteSlotWithDate(ar, doc, firstIdentity, firstDate, [&] {
            // A fresh, empty slot (no variable in it).
            ar.WriteClass(RUNTIME_CLASS(CVariableField));
            ar.MapObject(&shared);
            ar << DWORD(0) << WORD(kVarTypeImport) << WORD(0);
            for (int i = 0; i < 4; ++i)
                ar << DWORD(0);
        });
        WriteSlotWithDate(ar, doc, secondIdentity, secondDate, [&] { ar.WriteObject(&shared); });
        ar.Close();
    }
    EXPECT_EXIT(LoadAndRelease(file, doc, 2), ::testing::ExitedWithCode(0), "");
}
