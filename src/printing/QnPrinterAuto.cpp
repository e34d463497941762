// The Printer automation object: the document's printer as clients see it.
#include "printing/QnPrinter.h"

#include "automation/COLEErrorManager.h"
#include "automation/COLEStringCollection.h"
#include "core/CMarloApp.h"
#include "document/CLabelDoc.h"
#include "platform/automation/OleAuto.h"
#include "platform/foundation/CodePage.h"
#include "printing/CPrintersManager.h"
#include "printing/PrintingCodes.h"

#include <cstring>

namespace {
// Both name fields of a DEVMODEA, dmDeviceName and dmFormName, are 32 bytes long, so one constant
// serves for both. The wide form gives each of them 64 bytes.
constexpr size_t kNameBytes = 32;
// The standard fields between the two names, and after the form name (ANSI offsets).
constexpr size_t kFormNameAt = offsetof(DEVMODEA, dmFormName);
// dmFormName starts at byte 70, so this is 102. It is also the smallest dmSize that the two device
// mode methods accept, since they copy dmSize minus this many bytes and a smaller block would make
// that length wrap around.
constexpr size_t kAfterFormName = kFormNameAt + kNameBytes;

// Null while there is no application object; callers test the result before use.
CPrintersManager* Manager()
{
    CMarloApp* app = AfxGetMarloApp();
    return app ? app->GetPrintersManager() : nullptr;
}

// Reads an optional automation argument. The conversion target must be the VARIANT member that T
// reads below: VT_BSTR for CString, VT_BOOL for BOOL, VT_I4 for the rest.
template <class T> T OptionalArg(const VARIANT& arg, VARTYPE vt, T fallback)
{
    // Automation passes an omitted optional argument as VT_ERROR. A value that cannot be converted
    // gets the same fallback.
    if (arg.vt == VT_ERROR)
        return fallback;
    // The conversion goes into a local VARIANT, so the client's argument keeps its type. The text
    // is copied to a CString before VariantClear frees the BSTR.
    VARIANT v;
    VariantInit(&v);
    if (FAILED(VariantChangeType(&v, &arg, 0, vt)))
        return fallback;
    T out = fallback;
    if constexpr (std::is_same_v<T, CString>)
        out = CString(v.bstrVal ? v.bstrVal : u"");
    else if constexpr (std::is_same_v<T, BOOL>)
        out = v.boolVal ? TRUE : FALSE;
    else
        out = T(v.lVal);
    VariantClear(&v);
    return out;
}

// A name field of an ANSI device mode as UTF-16 (32 wide characters), and back.
void NameToWide(const BYTE* ansi, BYTE* wide)
{
    // A name that fills all 32 bytes has no terminator, so the search is bounded.
    const size_t length = strnlen(reinterpret_cast<const char*>(ansi), kNameBytes);
    const QString text = marlo::DecodeCodePage(reinterpret_cast<const char*>(ansi), length);
    // Clearing all 64 bytes first pads the name, and since the loop writes at most 31 characters,
    // the last one stays a terminator.
    std::memset(wide, 0, kNameBytes * 2);
    for (int i = 0; i < text.size() && i < int(kNameBytes) - 1; ++i) {
        wide[2 * i] = BYTE(text[i].unicode());
        wide[2 * i + 1] = BYTE(text[i].unicode() >> 8);
    }
}

// Reads up to the first zero or 32 characters. The limit of 31 encoded bytes leaves room for a
// terminator in the cleared field.
void NameFromWide(const BYTE* wide, BYTE* ansi)
{
    QString text;
    for (size_t i = 0; i < kNameBytes; ++i) {
        const char16_t c = char16_t(wide[2 * i] | wide[2 * i + 1] << 8);
        if (!c)
            break;
        text += QChar(c);
    }
    const QByteArray bytes = marlo::EncodeCodePageTruncated(text, kNameBytes - 1);
    std::memset(ansi, 0, kNameBytes);
    std::memcpy(ansi, bytes.constData(), size_t(bytes.size()));
}

// The number of bytes an array VARIANT of single bytes holds (element size times every
// extent), -1 for any other VARIANT: an array of texts or objects is never written over.
long ArrayBytes(const VARIANT* v)
{
    if (!(v->vt & VT_ARRAY))
        return -1;
    // An array passed by reference sits one pointer further away, and that pointer may itself be
    // null.
    SAFEARRAY* sa = (v->vt & VT_BYREF) ? (v->pparray ? *v->pparray : nullptr) : v->parray;
    VARTYPE vt = VT_EMPTY;
    if (!sa || FAILED(SafeArrayGetVartype(sa, &vt)) || (vt != VT_I1 && vt != VT_UI1))
        return -1;
    long long bytes = SafeArrayGetElemsize(sa);
    // SAFEARRAY dimensions count from 1. The starting bounds 0 and -1 make a dimension whose
    // bounds cannot be read count as empty.
    for (UINT d = 1; d <= SafeArrayGetDim(sa); ++d) {
        LONG lo = 0, hi = -1;
        SafeArrayGetLBound(sa, d, &lo);
        SafeArrayGetUBound(sa, d, &hi);
        bytes *= std::max<long long>(0, (long long)hi - lo + 1);
        // Testing after each dimension keeps the next 64-bit product from overflowing and lets the
        // result fit a 32-bit long.
        if (bytes > 0x7FFFFFFF)
            return -1;
    }
    return long(bytes);
}
} // namespace

CString QnPrinter::AutoGetName() { return GetPrinterName(); }

// The rename goes through the printers manager under the current printer name; without a manager
// nothing happens.
void QnPrinter::AutoSetName(LPCTSTR name)
{
    if (CPrintersManager* manager = Manager())
        manager->Rename(GetPrinterName(), name ? name : u"");
}

long QnPrinter::AutoGetXDPI() { return m_pDC ? GetDeviceCaps(LOGPIXELSX) : 0; }
long QnPrinter::AutoGetYDPI() { return m_pDC ? GetDeviceCaps(LOGPIXELSY) : 0; }
CString QnPrinter::AutoGetFullName() { return GetPrinterSpec(); }
LPDISPATCH QnPrinter::AutoGetParent() { return m_pDoc ? m_pDoc->GetDocumentDispatch() : nullptr; }

// The index selects both source and slot: 0 and 1 are fonts, 2 and 3 barcodes, and the odd ones
// are the device's own.
LPDISPATCH QnPrinter::FillNameList(int which)
{
    // Each collection is made once and refilled on every call, so a client still holding it from
    // an earlier call sees the new names.
    auto& list = m_nameLists[which];
    if (!list)
        list = COLEStringCollectionPtr(new COLEStringCollection(this));
    // Emptied before the map is looked up, so a missing map yields an empty list instead of the
    // previous printer's names.
    list->GetArray().clear();
    const BOOL device = which == 1 || which == 3;
    if (which < 2) {
        if (CFontMap* map = GetDeviceMap(device))
            for (const auto& [name, font] : *map)
                list->GetArray().push_back(name);
    } else if (CCodeMap* map = GetDeviceNames(device)) {
        for (const auto& [name, code] : *map)
            list->GetArray().push_back(name);
    }
    return list->GetIDispatch(TRUE);
}

// Passes options 1, whereas SwitchToEx with its options omitted passes 0, so the two calls are not
// interchangeable.
BOOL QnPrinter::AutoSwitchTo(LPCTSTR spec, const VARIANT& port, const VARIANT& redirect)
{
    VARIANT one;
    VariantInit(&one);
    one.vt = VT_I4;
    one.lVal = 1;
    return AutoSwitchToEx(spec, port, redirect, one);
}

BOOL QnPrinter::AutoSwitchToEx(LPCTSTR spec, const VARIANT& port, const VARIANT& redirect, const VARIANT& options)
{
    CPrintersManager* manager = Manager();
    if (!manager)
        return FALSE;
    return manager->SwitchTo(this, spec ? spec : u"", OptionalArg<CString>(port, VT_BSTR, CString()),
                             OptionalArg<BOOL>(redirect, VT_BOOL, FALSE), OptionalArg<long>(options, VT_I4, 0));
}

BOOL QnPrinter::DecodeSendText(const CString& text, std::string& out)
{
    out.clear();
    const int n = text.GetLength();
    for (int i = 0; i < n; ++i) {
        const char16_t c = text[i];
        if (c != u'\\') {
            // Characters below 0x100 become the byte of the same value without passing through the
            // code page; only higher ones are encoded.
            if (c < 0x100) {
                out += char(c);
            } else {
                const QByteArray ansi = marlo::EncodeCodePage(QString(QChar(c)));
                out.append(ansi.constData(), size_t(ansi.size()));
            }
            continue;
        }
        if (i + 1 < n && text[i + 1] == u'\\') {
            out += '\\';
            ++i;
            continue;
        }
        // The three digits need positions i+1 to i+3. "\065" has length 4 and passes; "\65" has
        // length 3 and is refused.
        if (i + 3 > n - 1)
            return FALSE;
        int code = 0;
        for (int k = 1; k <= 3; ++k) {
            const char16_t d = text[i + k];
            if (d < u'0' || d > u'9')
                return FALSE;
            // For "\065" the code runs 0, 6, 65, which is the byte of "A".
            code = code * 10 + (d - u'0');
        }
        if (code > 255)
            return FALSE;
        out += char(code);
        // Skips the digits; the loop's own step skips the backslash.
        i += 3;
    }
    return TRUE;
}

BOOL QnPrinter::AutoSend(LPCTSTR data)
{
    std::string bytes;
    // The whole text is decoded before anything is sent, so a bad escape near the end sends
    // nothing.
    if (!DecodeSendText(data ? data : u"", bytes) || !m_pDC)
        return FALSE;
    DOCINFO info;
    PromptOutputFile(&info, FALSE);
    // The length goes along with the pointer, so zero bytes written as "\000" do not end the data.
    return Escape(0x2008, long(bytes.size()), bytes.data(), &info) != 0;
}

long QnPrinter::AutoGetDevMode(VARIANT* devMode)
{
    DEVMODEA* dm = GetDevMode();
    // Without a device mode there is nothing to hand out: no size, and the caller's VARIANT
    // stays as it was.
    if (!dm || dm->dmSize < kAfterFormName) {
        COLEErrorManager::Get().SetError(kErrorCantFindPrinter);
        return 0;
    }
    // Two names grow by 32 bytes each: a dmSize of 156 gives 220. The driver's private bytes are
    // not included.
    const long size = long(dm->dmSize) + kUnicodeExtra;
    // An empty or omitted argument only asks for the size.
    if (!devMode || devMode->vt == VT_EMPTY || devMode->vt == VT_ERROR)
        return size;
    // A direct byte array of exactly this size is written in place; anything else is replaced by a
    // new array.
    if (ArrayBytes(devMode) != size || (devMode->vt & VT_BYREF)) {
        VariantClear(devMode);
        devMode->vt = VT_ARRAY | VT_I1;
        devMode->parray = SafeArrayCreateVector(VT_I1, 0, ULONG(size));
        if (!devMode->parray) {
            // Without an array the VARIANT must not go on claiming to hold one.
            devMode->vt = VT_EMPTY;
            return 0;
        }
    }
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(devMode->parray, &data)))
        return 0;
    BYTE* w = static_cast<BYTE*>(data);
    const BYTE* a = reinterpret_cast<const BYTE*>(dm);
    NameToWide(a, w);
    // The 38 bytes between the names move from offset 32 to 64, the form name from 70 to 102, and
    // the rest from 102 to 166.
    std::memcpy(w + 2 * kNameBytes, a + kNameBytes, kFormNameAt - kNameBytes);
    NameToWide(a + kFormNameAt, w + kFormNameAt + kNameBytes);
    std::memcpy(w + kAfterFormName + kUnicodeExtra, a + kAfterFormName, dm->dmSize - kAfterFormName);
    const WORD wideSize = WORD(dm->dmSize + kUnicodeExtra);
    // The size field sits 4 bytes behind the device name, after two version words. The copy above
    // put the ANSI size there, so it is replaced with the wide one.
    std::memcpy(w + 2 * kNameBytes + 4, &wideSize, 2);
    SafeArrayUnaccessData(devMode->parray);
    return size;
}

// The return value is the size needed, even when the array was not taken; 0 means that there is no
// usable device mode.
long QnPrinter::AutoSetDevMode(VARIANT* devMode)
{
    DEVMODEA* dm = GetDevMode();
    if (!dm || dm->dmSize < kAfterFormName) {
        COLEErrorManager::Get().SetError(kErrorCantFindPrinter);
        return 0;
    }
    const long size = long(dm->dmSize) + kUnicodeExtra;
    if (!devMode)
        return size;
    if (devMode->vt == VT_EMPTY) {
        ReloadDevMode();
        return size;
    }
    // The block comes as an array of signed bytes, as GetDevMode hands it out, or of unsigned
    // ones: the form a byte array of a client over D-Bus ("ay") arrives in.
    const VARTYPE type = VARTYPE(devMode->vt & ~VT_BYREF);
    if ((type != (VT_ARRAY | VT_I1) && type != (VT_ARRAY | VT_UI1)) || ArrayBytes(devMode) != size)
        return size;
    // ArrayBytes has already refused a null array pointer, so the dereference needs no test.
    SAFEARRAY* sa = (devMode->vt & VT_BYREF) ? *devMode->pparray : devMode->parray;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(sa, &data)))
        return size;
    const BYTE* w = static_cast<const BYTE*>(data);
    BYTE* a = reinterpret_cast<BYTE*>(dm);
    // The sizes are the block's own: a client's array cannot make the block claim more bytes.
    const WORD keepSize = dm->dmSize, keepExtra = dm->dmDriverExtra;
    NameFromWide(w, a);
    std::memcpy(a + kNameBytes, w + 2 * kNameBytes, kFormNameAt - kNameBytes);
    NameFromWide(w + kFormNameAt + kNameBytes, a + kFormNameAt);
    // The length comes from keepSize because the copy of the middle fields has just overwritten
    // dm->dmSize with the client's value.
    std::memcpy(a + kAfterFormName, w + kAfterFormName + kUnicodeExtra, keepSize - kAfterFormName);
    dm->dmSize = keepSize;
    dm->dmDriverExtra = keepExtra;
    SafeArrayUnaccessData(sa);
    return size;
}

// Clients may bind to the numbers as well as the names, so existing numbers must stay.
// SetNotSupported makes a property read-only, and the type lists must match the parameters of the
// methods.
BEGIN_DISPATCH_MAP(QnPrinter, CCmdTarget)
    DISP_PROPERTY_EX_ID(QnPrinter, "Name", 1, AutoGetName, AutoSetName, VT_BSTR)
    DISP_PROPERTY_EX_ID(QnPrinter, "XDPI", 2, AutoGetXDPI, SetNotSupported, VT_I4)
    DISP_PROPERTY_EX_ID(QnPrinter, "YDPI", 3, AutoGetYDPI, SetNotSupported, VT_I4)
    DISP_PROPERTY_EX_ID(QnPrinter, "FullName", 4, AutoGetFullName, SetNotSupported, VT_BSTR)
    DISP_PROPERTY_EX_ID(QnPrinter, "Application", 5, AutoGetApplication, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(QnPrinter, "Parent", 6, AutoGetParent, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(QnPrinter, "WindowsFontNames", 7, AutoGetWindowsFontNames, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(QnPrinter, "DeviceFontNames", 8, AutoGetDeviceFontNames, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(QnPrinter, "WindowsCodeNames", 9, AutoGetWindowsCodeNames, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(QnPrinter, "DeviceCodeNames", 10, AutoGetDeviceCodeNames, SetNotSupported, VT_DISPATCH)
    DISP_FUNCTION_ID(QnPrinter, "ShowSetup", 11, AutoShowSetup, VT_I2, VTS_NONE)
    DISP_FUNCTION_ID(QnPrinter, "SetParameter", 12, AutoSetParameter, VT_BOOL, VTS_BSTR VTS_VARIANT, "parameter value")
    DISP_FUNCTION_ID(QnPrinter, "SwitchTo", 13, AutoSwitchTo, VT_BOOL, VTS_BSTR VTS_VARIANT VTS_VARIANT, "spec port redirect")
    DISP_FUNCTION_ID(QnPrinter, "Send", 14, AutoSend, VT_BOOL, VTS_BSTR, "data")
    DISP_PROPERTY_EX_ID(QnPrinter, "DriverName", 15, AutoGetDriverName, SetNotSupported, VT_BSTR)
    DISP_PROPERTY_EX_ID(QnPrinter, "ModelName", 16, AutoGetModelName, SetNotSupported, VT_BSTR)
    DISP_FUNCTION_ID(QnPrinter, "IsDevice", 17, AutoIsDevice, VT_BOOL, VTS_NONE)
    DISP_FUNCTION_ID(QnPrinter, "GetDevMode", 18, AutoGetDevMode, VT_I4, VTS_PVARIANT, "devMode")
    DISP_FUNCTION_ID(QnPrinter, "SetDevMode", 19, AutoSetDevMode, VT_I4, VTS_PVARIANT, "devMode")
    DISP_FUNCTION_ID(QnPrinter, "SwitchToEx", 20, AutoSwitchToEx, VT_BOOL, VTS_BSTR VTS_VARIANT VTS_VARIANT VTS_VARIANT, "spec port redirect options")
    DISP_DEFVALUE(QnPrinter, "FullName")
END_DISPATCH_MAP()
