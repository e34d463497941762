/*
 * Stores the grid settings as a binary stream or as profile keys, both driven by one table that
 * pairs a key name with a member and a default. The stream holds bare numbers in table order,
 * while the text form finds its values by name. Only the stream path corrects the values after
 * loading.
 */
#include "document/CFillerGrid.h"

#include "platform/foundation/CArchive.h"
#include "platform/system/Profile.h"

namespace {

struct Key {
    const char16_t* name;
    int CFillerGrid::*field;
    int def;
};
// Moving or inserting a row changes the meaning of streams already written, since they carry no
// names.
constexpr Key kKeys[] = {
    {u"WidthCol1", &CFillerGrid::WidthCol1, 50},
    {u"Col1PourcentWidth", &CFillerGrid::Col1PourcentWidth, 50},
    {u"DisplayRowHeader", &CFillerGrid::DisplayRowHeader, 1},
    {u"DisplayGridLine", &CFillerGrid::DisplayGridLine, 1},
    {u"LockForm", &CFillerGrid::LockForm, 0},
    {u"FitTextToCellHeight", &CFillerGrid::FitTextToCellHeight, 0},
    {u"MoveLines", &CFillerGrid::MoveLines, 1},
    {u"PromptMode", &CFillerGrid::PromptMode, 0},
};

} // namespace

CFillerGrid::CFillerGrid() = default;
CFillerGrid::~CFillerGrid() = default;

void CFillerGrid::Serialize(CArchive& ar, int nFileVersion)
{
    // Stream order is the table order above (PromptMode last).
    if (ar.IsStoring()) {
        for (const Key& k : kKeys)
            ar << this->*k.field;
        return;
    }
    for (const Key& k : kKeys) {
        int v = 0;
        ar >> v; // a short stream throws here; the fields read so far stay
        this->*k.field = v;
    }
    if (Col1PourcentWidth >= 100)
        Col1PourcentWidth = 100;
    if (Col1PourcentWidth <= 0)
        Col1PourcentWidth = 50;
    // Before version 702 the modes were stored one lower, so 0 becomes 1 and 2 becomes 3. This
    // must run before the range check, which would turn an old 0 into 1 and leave 2 unshifted.
    if (nFileVersion < 702 && PromptMode < INT32_MAX)
        ++PromptMode;
    if (PromptMode < 1 || PromptMode > 3)
        PromptMode = 1;
}

void CFillerGrid::ReadWrite(CLabelDoc*, LPCTSTR lpszFile, LPCTSTR lpszSection, BOOL bRead)
{
    for (const Key& k : kKeys) {
        if (bRead) {
            this->*k.field = int(GetPrivateProfileInt(lpszSection, k.name, k.def, lpszFile));
        } else {
            CString v;
            v.Format(_T("%d"), this->*k.field);
            WritePrivateProfileString(lpszSection, k.name, v, lpszFile);
        }
    }
}
