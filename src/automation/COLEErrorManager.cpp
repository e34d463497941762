#include "automation/COLEErrorManager.h"

#include "core/ResString.h"

namespace {

const COLEErrorManager::Entry kTable[] = {
    {0, u"No error"},
    {1200, u"Can't open TXT file"},
    {1201, u"Can't open QRY file"},
    {1202, u"Can't open DSC file"},
    {1203, u"Can't open LAB file"},
    {1204, u"Can't open POC file"},
    {1205, u"Can't open LOG file"},
    {1300, u"Can't find printer"},
    {1400, u"Incorrect datasource"},
    {1401, u"Incorrect rotation"},
    {1402, u"Incorrect alignment"},
    {1403, u"Incorrect position"},
    {1404, u"Incorrect check digit"},
    {1405, u"Incorrect anchorpoint"},
    {1406, u"Incorrect counter base"},
    {1407, u"Incorrect label object type"},
    {1408, u"Incorrect view size"},
    {1409, u"Incorrect view mode"},
    {1410, u"Incorrect measurement unit"},
    {1411, u"Incorrect dialog type"},
    {1412, u"Incorrect language"},
    {1413, u"Incorrect symbology"},
    {1500, u"Object not found"},
    {1501, u"Can't create object"},
    {1502, u"Variable not found"},
    {1503, u"Can't create variable"},
    {2000, u"Number must be positive"},
    {2001, u"Kind of data must be boolean"},
    {2002, u"Invalid path"},
    {1506, u"Name of item already used"},
    {1416, u"Incorrect form prompt mode"},
    {1415, u"Incorrect view orientation"},
    {1600, u"Database not connected"},
    {2003, u"File already exists"},
    {1601, u"Connexion to database failed"},
    {1414, u"Incorrect builtindocument type"},
    {1504, u"Incorrect font object"},
    {1505, u"Incorrect variable object"},
    {1700, u"Input mask not empty"},
    {1800, u"Shared variable violation"},
    {3000, u"Not sufficient access rights to perform this operation"},
    {2100, u"Can't prompt Dialog Box (no ActiveDocument)"},
    {COLEErrorManager::kErrorObjectGone, u"The object no longer exists"},
    {0xFFFF, nullptr},
};

// A call on a deleted engine object: recorded and raised like any raised error.
void RaiseObjectGone() { COLEErrorManager::Get().RaiseError(COLEErrorManager::kErrorObjectGone); }

// The holder is made among the static objects at start-up, and from then on the platform
// answers a call on a gone object with the engine's code.
const bool g_goneHandlerInstalled = (COLEErrorManager::Get(), AfxSetObjectGoneHandler(&RaiseObjectGone), true);

} // namespace

COLEErrorManager::COLEErrorManager() { (void)g_goneHandlerInstalled; }

const COLEErrorManager::Entry* COLEErrorManager::GetTable() { return kTable; }

COLEErrorManager& COLEErrorManager::Get()
{
    // Made on first use and kept to the end of the process, so that automation objects
    // destroyed late still find it.
    static COLEErrorManager* holder = new COLEErrorManager;
    return *holder;
}

CString COLEErrorManager::GetErrorText(WORD code)
{
    CString text = LoadResString(MessageId(code));
    if (!text.IsEmpty())
        return text;
    for (const Entry* e = kTable; e->message; ++e)
        if (e->code == code)
            return CString(e->message);
    // A code without a message (1103, or one a later version records): name the number.
    // The table's text is not a format: only its "%u" is replaced.
    QString generic = LoadResString(kGenericMessageId).qstr();
    if (!generic.contains(u"%u"))
        generic = QStringLiteral("Automation error %u");
    return CString(generic.replace(QStringLiteral("%u"), QString::number(code)));
}

void COLEErrorManager::RaiseError(WORD code)
{
    SetError(code);
    AfxThrowOleDispatchException(code, GetErrorText(code));
}
