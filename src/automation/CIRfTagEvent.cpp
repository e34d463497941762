/*
 * Answers the callbacks of an RFID encoder with data of a label document. The base sink maps
 * dispatch identifiers to virtual methods with empty answers, and the document's sink overrides
 * them. A request names a variable, which is looked up through the document's variable manager;
 * descriptions and system information are then written into the caller's own format by FillFormat.
 * The job value index, set from outside, chooses between a variable's display value and one of its
 * job values. A sink without a document answers empty or FALSE to requests about variables.
 */
#include "automation/CIRfTagEvent.h"

#include "core/CAppData.h"
#include "core/CDbgReport.h"
#include "document/CLabelDoc.h"
#include "document/PrintServices.h"
#include "platform/automation/COleVariant.h"
#include "platform/automation/DispatchMap.h"
#include "printing/QnPrinter.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/CVariableObject.h"

#include <algorithm>
#include <cstdio>

// {6C1B54A2-3F0E-4D8B-9A47-2E5D81C0B3F4}
const IID IID_IRfTagEvents = {0x6C1B54A2, 0x3F0E, 0x4D8B, {0x9A, 0x47, 0x2E, 0x5D, 0x81, 0xC0, 0xB3, 0xF4}};

IMPLEMENT_DYNCREATE(CIRfTagEvent, CIEvent)

BEGIN_DISPATCH_MAP(CIRfTagEvent, CIEvent)
    DISP_FUNCTION_ID(CIRfTagEvent, "GetDataSourceDesc", 1, GetDataSourceDesc, VT_BSTR, VTS_VARIANT VTS_BSTR, "source format")
    DISP_FUNCTION_ID(CIRfTagEvent, "GetDataSourceValue", 2, GetDataSourceValue, VT_BOOL, VTS_VARIANT VTS_PVARIANT, "source value")
    DISP_FUNCTION_ID(CIRfTagEvent, "GetSystemInfo", 3, GetSystemInfo, VT_BSTR, VTS_I4 VTS_BSTR, "kind format")
    DISP_FUNCTION_ID(CIRfTagEvent, "SetDataSourceValue", 4, SetDataSourceValue, VT_BOOL, VTS_VARIANT VTS_VARIANT, "source value")
    DISP_FUNCTION_ID(CIRfTagEvent, "SetError", 5, SetError, VT_BOOL, VTS_I4 VTS_VARIANT VTS_PVARIANT, "code first second")
END_DISPATCH_MAP()

LPUNKNOWN CIRfTagEvent::GetInterfaceHook(REFIID iid)
{
    return iid == IID_IRfTagEvents ? GetIDispatch(FALSE) : CIEvent::GetInterfaceHook(iid);
}

// The defaults have bodies because IMPLEMENT_DYNCREATE must be able to construct this class, which
// an abstract one would not allow.
CString CIRfTagEvent::GetSystemInfo(long, const CString&) { return CString(); }
CString CIRfTagEvent::GetDataSourceDesc(const VARIANT&, const CString&) { return CString(); }
BOOL CIRfTagEvent::GetDataSourceValue(const VARIANT&, VARIANT*) { return FALSE; }
BOOL CIRfTagEvent::SetDataSourceValue(const VARIANT&, const VARIANT&) { return FALSE; }
BOOL CIRfTagEvent::SetError(long, const VARIANT&, VARIANT*) { return FALSE; }

// ---- the document's sink

namespace {

// A VARIANT passed by reference arrives as one that refers to the caller's.
const VARIANT& Deref(const VARIANT& v)
{
    // Unwraps one level only. Any other reference, such as VT_BYREF with VT_BSTR, comes back as it
    // is, and NameOf then reads it as no name.
    return (v.vt & VT_BYREF) && (v.vt & ~VT_BYREF) == VT_VARIANT && v.pvarVal ? *v.pvarVal : v;
}

CString NameOf(const VARIANT& source)
{
    const VARIANT& v = Deref(source);
    return v.vt == VT_BSTR && v.bstrVal ? CString(v.bstrVal, int(SysStringLen(v.bstrVal))) : CString();
}

} // namespace

// Walks the format with i while next counts the values used. For example "%5d|%-4s|%%" with 42 and
// "ab" gives "   42|ab  |%".
CString CObjectRfTagEvent::FillFormat(const CString& format, const std::vector<FormatValue>& values)
{
    constexpr int kMostWidth = 1024;
    const QString& f = format.qstr();
    QString out;
    size_t next = 0;
    qsizetype i = 0;
    while (i < f.size()) {
        if (f[i] != u'%') {
            out += f[i++];
            continue;
        }
        if (i + 1 < f.size() && f[i + 1] == u'%') {
            out += u'%';
            i += 2;
            continue;
        }
        // %[flags][width][.precision][length]conversion
        qsizetype k = i + 1;
        QString flags;
        while (k < f.size() && QStringView(u"-+ #0").contains(f[k]))
            flags += f[k++];
        int width = 0;
        // Capped at every digit, so a long run of digits cannot overflow the int: 99999 ends as
        // 1024. The precision is limited in the same way, and the buffer below relies on both
        // limits.
        while (k < f.size() && f[k] >= u'0' && f[k] <= u'9')
            width = std::min(width * 10 + (f[k++].unicode() - u'0'), kMostWidth);
        int precision = -1;
        if (k < f.size() && f[k] == u'.') {
            // A dot without digits means precision 0, as in printf; -1 stands for no precision at
            // all.
            precision = 0;
            ++k;
            while (k < f.size() && f[k] >= u'0' && f[k] <= u'9')
                precision = std::min(precision * 10 + (f[k++].unicode() - u'0'), kMostWidth);
        }
        // Length modifiers are read and dropped, because the value's real type is known and the
        // rebuilt conversion brings its own "ll".
        while (k < f.size() && QStringView(u"hlLqjzt").contains(f[k]))
            ++k;
        // A format that ends inside a conversion leaves a null character here, which matches
        // neither group, so the remainder is copied.
        const QChar conversion = k < f.size() ? f[k] : QChar();
        const bool wantsText = conversion == u's' || conversion == u'S';
        const bool wantsNumber = QStringView(u"diuxXoc").contains(conversion);
        const FormatValue* value = next < values.size() ? &values[next] : nullptr;
        const bool fits = value && ((wantsText && std::holds_alternative<CString>(*value)) ||
                                    (wantsNumber && std::holds_alternative<int64_t>(*value)));
        // The value is not used up, so it waits for the next conversion: "%f %s" with the text "A"
        // gives "%f A".
        if (!fits) {
            // Not ours to interpret: printed as written.
            const qsizetype end = conversion.isNull() ? f.size() : k + 1;
            out += f.mid(i, end - i);
            i = end;
            continue;
        }
        ++next;
        if (wantsText) {
            QString text = std::get<CString>(*value).qstr();
            // Precision cuts before width pads: "%6.3s" with "Label" gives three spaces and "Lab".
            // Padding is by spaces, even with the flag 0.
            if (precision >= 0)
                text.truncate(precision);
            if (text.size() < width)
                text = flags.contains(u'-') ? text.leftJustified(width) : text.rightJustified(width);
            out += text;
        } else {
            // Rebuilt from the parts read, for one value of a known type.
            const QByteArray spec = "%" + flags.toLatin1() + (width ? QByteArray::number(width) : QByteArray()) +
                                    (precision >= 0 ? "." + QByteArray::number(precision) : QByteArray()) +
                                    (conversion == u'c' ? QByteArray("c") : "ll" + QByteArray(1, char(conversion.unicode())));
            // Width and precision are each at most 1024, so one converted integer with its sign or
            // prefix fits.
            char buffer[2 * kMostWidth + 64];
            const int64_t n = std::get<int64_t>(*value);
            if (conversion == u'c')
                std::snprintf(buffer, sizeof buffer, spec.constData(), int(n & 0xFF));
            else
                std::snprintf(buffer, sizeof buffer, spec.constData(), static_cast<long long>(n));
            out += QString::fromLatin1(buffer);
        }
        i = k + 1;
    }
    return CString(out);
}

CString CObjectRfTagEvent::GetDataSourceDesc(const VARIANT& source, const CString& format)
{
    CVariableFieldManager* vars = m_pDoc ? m_pDoc->GetVariableManager() : nullptr;
    if (!vars)
        return CString();
    const VARIANT& s = Deref(source);
    CVariableField* slot = nullptr;
    if (s.vt == VT_I4 || s.vt == VT_I2) {
        const LONG wanted = s.vt == VT_I4 ? s.lVal : s.iVal;
        LONG position = 0;
        // Positions count from 0 and skip null slots: with slots A, null, B, position 1 is B. The
        // walk runs to the end, and the test on slot keeps the first match.
        vars->ForEachSlot([&](CVariableField* f) {
            if (f && position++ == wanted && !slot)
                slot = f;
        });
    } else if (s.vt == VT_BSTR) {
        slot = vars->FindVariableByString(NameOf(s));
    }
    CVariableObject* variable = slot ? slot->GetVariable() : nullptr;
    if (!variable)
        return CString();
    // The values are offered in the order name, index, maximum length, so "%s %d %d" could give
    // "Lot 3 12".
    const CString answer =
        FillFormat(format, {variable->GetName(), int64_t(variable->GetIndex()), int64_t(variable->GetMaxLength())});
    CDocPrintServices* services = m_pDoc->GetPrintServices();
    // Beyond the text, the call gives the printer, if there is one, the slot and the job value
    // index; the last argument tells whether that index is in use.
    if (QnPrinter* printer = services ? services->printer : nullptr)
        printer->SetVarInfo(reinterpret_cast<void*>(&VariablePropertyCallback), slot, int(m_nJobValueIndex),
                            m_nJobValueIndex != 0);
    return answer;
}

// Accepts a source by name only, whereas GetDataSourceDesc also takes a position.
BOOL CObjectRfTagEvent::GetDataSourceValue(const VARIANT& source, VARIANT* value)
{
    CVariableFieldManager* vars = m_pDoc ? m_pDoc->GetVariableManager() : nullptr;
    const CString name = NameOf(source);
    CVariableField* slot = vars && !name.IsEmpty() ? vars->FindVariableByString(name) : nullptr;
    CVariableObject* variable = slot ? slot->GetVariable() : nullptr;
    if (!variable || !value)
        return FALSE;
    // Writes through to the caller's own VARIANT when given a reference. It is cleared first so
    // that a string or object it held is freed; the new string is the caller's to free.
    VARIANT* target = (value->vt & VT_BYREF) && value->pvarVal ? value->pvarVal : value;
    VariantClear(target);
    CString text;
    // Index 0 means the display value; any other index picks a job value.
    if (m_nJobValueIndex == 0)
        text = variable->GetDisplayValue();
    else
        variable->GetJobValueAt(&text, int(m_nJobValueIndex));
    target->vt = VT_BSTR;
    target->bstrVal = SysAllocStringLen(text.GetString(), UINT(text.GetLength()));
    return TRUE;
}

CString CObjectRfTagEvent::GetSystemInfo(long kind, const CString& format)
{
    if (kind != 0 || !g_pAppData)
        return CString();
    const BOOL inch = g_pAppData->m_nUnitSystem == 1;
    // Six values in fixed order, which the format must follow. The last two are themselves number
    // patterns, but FillFormat copies a text value without interpreting it, so "%.3f" arrives
    // intact.
    return FillFormat(format, {int64_t(uint16_t(g_pAppData->GetLanguage())), int64_t(0),
                               CString(u"(") + g_pAppData->m_strUnitText + u")", int64_t(inch ? 50 : 100),
                               CString(inch ? u".###" : u".##"), CString(inch ? u"%.3f" : u"%.2f")});
}

BOOL CObjectRfTagEvent::SetDataSourceValue(const VARIANT& source, const VARIANT& value)
{
    CVariableFieldManager* vars = m_pDoc ? m_pDoc->GetVariableManager() : nullptr;
    const CString name = NameOf(source);
    CVariableField* slot = vars && !name.IsEmpty() ? vars->FindVariableByString(name) : nullptr;
    if (!slot || !slot->GetVariable())
        return FALSE;
    const VARIANT& v = Deref(value);
    // An omitted optional argument arrives as VT_ERROR; it is refused here so that the variable
    // keeps its value.
    if (v.vt == VT_ERROR)
        return FALSE;
    COleVariant text;
    // Numbers and other convertible types are taken as text, so 12 is stored as "12"; a failed
    // conversion leaves the variable unchanged.
    if (FAILED(VariantChangeType(&text, &v, 0, VT_BSTR)))
        return FALSE;
    slot->SetValue(CString(text.bstrVal ? text.bstrVal : u""), TRUE);
    return TRUE;
}

// A detail that holds no text is traced as the code alone.
BOOL CObjectRfTagEvent::SetError(long code, const VARIANT& detail, VARIANT*)
{
    // Nothing is kept; the trace tells why a tag refused a label or a job.
    TRACE_TEXT(m_pDoc, CString::Formatted(u"CObjectRfTagEvent::SetError %ld : ", code) + NameOf(detail));
    return FALSE;
}
