#include "variables/CVariableObject.h"

#include "core/CDbgReport.h"
#include "automation/RfidObjectClient.h"
#include "document/CLabelDoc.h"
#include "platform/foundation/CArchive.h"
#include "platform/system/Profile.h"
#include "variables/COutputFormat.h"
#include "variables/LoadedLinks.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"

#include <algorithm>
#include <atomic>
#include <vector>

IMPLEMENT_SERIAL(CVariableObject, CCmdTarget, 1)

BEGIN_DISPATCH_MAP(CVariableObject, CCmdTarget)
    DISP_PROPERTY_EX_ID(CVariableObject, "Name", 1, GetNameProp, SetNameProp, VT_BSTR)
    DISP_PROPERTY_EX_ID(CVariableObject, "Value", 2, GetValueProp, SetValueProp, VT_BSTR)
    DISP_PROPERTY_EX_ID(CVariableObject, "DataSource", 3, GetDataSourceProp, SetNotSupported, VT_I2)
    DISP_PROPERTY_EX_ID(CVariableObject, "Parent", 4, GetParent, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(CVariableObject, "Application", 5, GetApplication, SetNotSupported, VT_DISPATCH)
    DISP_FUNCTION_ID(CVariableObject, "ShowDialog", 6, ShowDialog, VT_BOOL, VTS_VARIANT, "unused")
    DISP_PROPERTY_EX_ID(CVariableObject, "DisplayValue", 7, GetDisplayValueProp, SetNotSupported, VT_BSTR)
    DISP_PROPERTY_EX_ID(CVariableObject, "IncludeInLogFile", 8, GetIncludeInLogFileProp, SetIncludeInLogFileProp,
                        VT_BOOL)
    DISP_PROPERTY_EX_ID(CVariableObject, "Length", 9, GetLength, SetLength, VT_I4)
    DISP_DEFVALUE(CVariableObject, "Value")
END_DISPATCH_MAP()

namespace {

std::atomic<long> g_cycles{0};
std::atomic<uint64_t> g_graphGeneration{1};

// The names a variable may use that the system gives a value, in the order they are tested.
const char16_t* const kSystemWords[] = {
    u"PROGNAME", u"PROGVERSION", u"USERNAME",  u"LABNAME",     u"LABPATH",        u"SERIALQTY",   u"LABELCPY",
    u"PAGECPY",  u"INTERCUT",    u"LABELPERROW", u"LABELPERCOLUMN", u"PRINTERNAME", u"PORTNAME", u"AUTHOR",
    u"TITLE",    u"SUBJECT",     u"COMPANY",   u"COMMENTS",    u"COMPUTERNAME"};

} // namespace

CVariableObject::CVariableObject() : CVariableObject(nullptr, CString()) {}

CVariableObject::CVariableObject(CLabelDoc* document, const CString& initialValue) : m_pDocument(document)
{
    TRACE_ENTER(this);
    m_pValue = new CValue(document, initialValue);
    m_pSavedValue = new CValue(document, initialValue);
    EnableAutomation();
    // Its slot deletes the variable whatever clients hold: they hold a checked face.
    EnableClientFace();
    TRACE_EXIT(this);
}

CVariableField* CVariableObject::SlotIn(CLabelDoc* doc, LPDISPATCH object)
{
    auto* variable = dynamic_cast<CVariableObject*>(object ? CCmdTarget::FromIDispatch(object) : nullptr);
    if (!variable || !doc)
        return nullptr;
    CVariableField* slot = doc->FindVariable(variable->GetNameCopy());
    return slot && slot->GetVariable() == variable ? slot : nullptr;
}

CVariableObject::~CVariableObject()
{
    TRACE_ENTER(this);
    // Clients' calls from here on answer the object-gone error.
    CutLifeline();
    ChangeGraph();
    CVariableObject::RemoveAllReferences();
    // Each dependant takes its reference to this variable out, and with it its entry of our
    // dependants: walk a copy.
    if (m_dependants.HasAny()) {
        std::vector<CVariableObject*> dependants;
        dependants.reserve(size_t(m_dependants.GetCount()));
        for (POSITION pos = m_dependants.GetHeadPosition(); pos;)
            dependants.push_back(static_cast<CVariableObject*>(m_dependants.GetNext(pos)));
        for (CVariableObject* dependant : dependants) {
            if (!dependant)
                continue;
            for (INT_PTR i = 0; i < dependant->GetReferenceCount(); ++i) {
                CVariableField* slot = dependant->GetReferenceAt(i);
                if (slot && slot->GetVariable() == this) {
                    dependant->RemoveReferenceAt(i);
                    break;
                }
            }
        }
        m_dependants.RemoveAll();
    }
    delete m_pValue;
    m_pValue = nullptr;
    delete m_pSavedValue;
    m_pSavedValue = nullptr;
    TRACE_EXIT(this);
}

// ---- accessors

void CVariableObject::SetUsesCounterFlag(BOOL b)
{
    if (b)
        m_dwFlags |= VARFLAG_USES_COUNTER;
    else
        m_dwFlags &= ~VARFLAG_USES_COUNTER;
}

void CVariableObject::SetBackupCopy(BOOL b)
{
    if (b)
        m_dwFlags |= VARFLAG_BACKUP;
    else
        m_dwFlags &= ~VARFLAG_BACKUP;
}

BOOL CVariableObject::SetValueNumber(double number)
{
    if (!m_pValue)
        return FALSE;
    m_pValue->SetNumber(number);
    SetComputing(FALSE);
    return TRUE;
}

void CVariableObject::SetMaxLength(LONG length)
{
    if (length < 1)
        length = 1;
    else if (length > 32767)
        length = 32767;
    m_nMaxLength = length;
    SetComputing(FALSE);
}

BOOL CVariableObject::HasValueSource()
{
    return m_pVariableField ? m_pVariableField->HasValueSource() : FALSE;
}

BOOL CVariableObject::AnyReferenceUsesCounter()
{
    for (INT_PTR i = 0; i < m_references.GetSize(); ++i) {
        CVariableField* slot = GetReferenceAt(i);
        if (slot && slot->UsesCounter())
            return TRUE;
    }
    return FALSE;
}

BOOL CVariableObject::GetIncludeInLogFile()
{
    COutputFormat* format = GetOutputFormat();
    return format ? format->GetIncludeInLogFile() : FALSE;
}

void CVariableObject::SetIncludeInLogFile(BOOL bInclude)
{
    if (COutputFormat* format = GetOutputFormat())
        format->SetIncludeInLogFile(bInclude);
}

// ---- compute protocol

uint64_t CVariableObject::GetGraphGeneration()
{
    return g_graphGeneration.load(std::memory_order_relaxed);
}

void CVariableObject::ChangeGraph()
{
    g_graphGeneration.fetch_add(1, std::memory_order_relaxed);
}

long CVariableObject::GetCycleCount()
{
    return g_cycles.load(std::memory_order_relaxed);
}

void CVariableObject::Compute(BOOL bNotify)
{
    if (theTrace.IsEnabled())
        theTrace.Trace(__FILE__, __LINE__, this, CString(u">> ENTER Compute ") + m_strName);
    if (!IsComputed()) {
        SetComputing(TRUE);
        // In an ordered pass of the manager the dependants come later in the pass itself.
        if (m_dependants.HasAny() && !(m_pManager && m_pManager->IsOrderedPass())) {
            // A dependant may rebuild its references while it computes (and so change this
            // list): walk a copy.
            const INT_PTR n = m_dependants.GetCount();
            CVariableObject* small[8];
            std::vector<CVariableObject*> large;
            CVariableObject** list = small;
            if (n > 8) {
                large.resize(size_t(n));
                list = large.data();
            }
            INT_PTR k = 0;
            for (POSITION pos = m_dependants.GetHeadPosition(); pos;)
                list[k++] = static_cast<CVariableObject*>(m_dependants.GetNext(pos));
            m_bInProgress = true;
            for (INT_PTR i = 0; i < k; ++i) {
                CVariableObject* dependant = list[i];
                if (!dependant)
                    continue;
                if (dependant->m_bInProgress || dependant == this) {
                    // A loop of dependants: its head is still computing further up; leave it
                    // with the value it has instead of recursing without end.
                    g_cycles.fetch_add(1, std::memory_order_relaxed);
                    TRACE_TEXT(this, CString(u"VariableObject: dependency loop through ") + m_strName + u" and " +
                                         dependant->m_strName);
                    continue;
                }
                dependant->SetComputing(FALSE);
                dependant->Compute(bNotify);
            }
            m_bInProgress = false;
        }
        if (bNotify)
            Notify();
    }
    TRACE_EXIT(this);
}

void CVariableObject::AfterPrint(LONG)
{
    Compute(TRUE);
}

BOOL CVariableObject::RestoreSavedValue()
{
    const BOOL copied = SetCurrentValueFrom(m_pSavedValue);
    Compute(TRUE);
    return copied;
}

BOOL CVariableObject::SetValueText(const CString& text)
{
    if (!m_pValue)
        return FALSE;
    const BOOL changed = m_pValue->SetText(text);
    if (changed)
        SetComputing(FALSE);
    return changed;
}

void CVariableObject::SetValueFromString(const CString& text)
{
    SetValueText(text);
    Compute(TRUE);
}

BOOL CVariableObject::SetMergeValue(const CString& text)
{
    SetValueText(text);
    if (COutputFormat* format = GetOutputFormat())
        format->SetFormattedMark(FALSE);
    SetComputing(FALSE);
    return TRUE;
}

short CVariableObject::GetDataSource()
{
    return m_pVariableField ? short(m_pVariableField->GetType()) : 0;
}

// ---- value copies

BOOL CVariableObject::SetCurrentValueFrom(const CValue* value)
{
    if (!m_pValue || !value)
        return FALSE;
    if (value != m_pValue)
        *m_pValue = *value;
    SetComputing(FALSE);
    return TRUE;
}

BOOL CVariableObject::SetSavedValueFrom(const CValue* value)
{
    if (!m_pSavedValue || !value)
        return FALSE;
    if (value != m_pSavedValue)
        *m_pSavedValue = *value;
    return TRUE;
}

void CVariableObject::CopyFrom(const CVariableObject& other)
{
    if (&other == this)
        return;
    m_strName = other.m_strName;
    if (m_pValue && other.m_pValue)
        *m_pValue = *other.m_pValue;
    m_nMaxLength = other.m_nMaxLength;
    m_pVariableField = other.m_pVariableField;
    m_nIndex = other.m_nIndex;
    RemoveAllReferences();
    for (INT_PTR i = 0; i < other.m_references.GetSize(); ++i) {
        CVariableField* slot = other.GetReferenceAt(i);
        if (slot && slot->GetVariable() != this)
            AddReference(slot, FALSE);
    }
}

// ---- per-job values

void CVariableObject::StoreJobValue(int n)
{
    if (n < 1)
        return;
    if (n <= m_jobDisplayValues.GetSize())
        m_jobDisplayValues.SetAt(n - 1, m_strDisplayValue);
    if (n <= m_jobValueTexts.GetSize())
        m_jobValueTexts.SetAt(n - 1, GetValueText());
}

void CVariableObject::GetJobValueAt(CString* out, int n) const
{
    if (out && n >= 1 && n <= m_jobDisplayValues.GetSize())
        *out = m_jobDisplayValues.GetAt(n - 1);
}

void CVariableObject::GetJobRawValueAt(CString* out, int n) const
{
    if (out && n >= 1 && n <= m_jobValueTexts.GetSize())
        *out = m_jobValueTexts.GetAt(n - 1);
}

void CVariableObject::ClearJobValues()
{
    m_jobDisplayValues.RemoveAll();
    m_jobValueTexts.RemoveAll();
}

void CVariableObject::SizeJobValues(int n)
{
    ClearJobValues();
    if (n > 0) {
        m_jobDisplayValues.SetSize(n);
        m_jobValueTexts.SetSize(n);
    }
}

// ---- dependencies

void CVariableObject::AddReference(CVariableField* slot, BOOL bClearFirst)
{
    if (bClearFirst)
        RemoveAllReferences();
    if (!slot || !slot->GetVariable())
        return;
    m_references.Add(slot, FALSE);
    slot->GetVariable()->m_dependants.AddOnce(this);
}

void CVariableObject::RemoveReferenceAt(INT_PTR index)
{
    CVariableField* slot = GetReferenceAt(index);
    if (!slot || !slot->GetVariable())
        return;
    m_references.CObArray::RemoveAt(index, 1);
    if (!m_pDocument || !m_pDocument->IsDeleted(slot))
        slot->GetVariable()->m_dependants.Remove(this);
}

void CVariableObject::RemoveReference(CVariableField* slot)
{
    if (!slot || !slot->GetVariable())
        return;
    const INT_PTR index = m_references.Find(slot, 0);
    if (index >= 0)
        RemoveReferenceAt(index);
}

void CVariableObject::RemoveAllReferences()
{
    while (!m_references.IsEmpty()) {
        const INT_PTR before = m_references.GetSize();
        RemoveReferenceAt(0);
        // An entry that is no slot with a variable is taken out without anything else.
        if (m_references.GetSize() == before)
            m_references.CObArray::RemoveAt(0, 1);
    }
}

void CVariableObject::CheckReferences()
{
    ChangeGraph();
    // 1. Repeated references: a later repeat goes from the array alone, so that the first
    // occurrence keeps its counterpart and the pair stays mutual.
    for (INT_PTR i = m_references.GetSize() - 2; i >= 0; --i) {
        CObject* entry = m_references.GetAt(i);
        if (!entry)
            continue;
        for (INT_PTR j = m_references.GetSize() - 1; j > i; --j)
            if (m_references.GetAt(j) == entry)
                m_references.CObArray::RemoveAt(j, 1);
    }
    // 2. Repeated dependants: the first occurrence stays.
    if (m_dependants.GetCount() >= 2) {
        std::vector<CObject*> seen;
        for (POSITION pos = m_dependants.GetHeadPosition(); pos;) {
            POSITION here = pos;
            CObject* item = m_dependants.GetNext(pos);
            if (std::find(seen.begin(), seen.end(), item) != seen.end())
                m_dependants.RemoveAt(here);
            else
                seen.push_back(item);
        }
    }
    // 3. A reference whose variable does not list this one among its dependants goes.
    for (INT_PTR i = m_references.GetSize() - 1; i >= 0; --i) {
        CObject* entry = m_references.GetAt(i);
        CVariableField* slot = entry && entry->IsKindOf(RUNTIME_CLASS(CVariableField)) ? static_cast<CVariableField*>(entry)
                                                                                          : nullptr;
        if (slot && slot->GetVariable()) {
            if (!slot->GetVariable()->m_dependants.Contains(this))
                RemoveReferenceAt(i);
        } else {
            m_references.CObArray::RemoveAt(i, 1);
        }
    }
    // 4. A dependant that does not reference this variable's slot goes.
    for (POSITION pos = m_dependants.GetTailPosition(); pos;) {
        POSITION here = pos;
        CObject* item = m_dependants.GetPrev(pos);
        CVariableObject* dependant = item && item->IsKindOf(RUNTIME_CLASS(CVariableObject))
                                         ? static_cast<CVariableObject*>(item)
                                         : nullptr;
        if (!dependant || !m_pVariableField || dependant->m_references.Find(m_pVariableField, 0) < 0)
            m_dependants.RemoveAt(here);
    }
}

void CVariableObject::RenameNotify(const CString& newName)
{
    const CString oldName = m_strName;
    std::vector<CVariableObject*> dependants;
    for (POSITION pos = m_dependants.GetHeadPosition(); pos;)
        dependants.push_back(static_cast<CVariableObject*>(m_dependants.GetNext(pos)));
    for (CVariableObject* dependant : dependants)
        if (dependant && !dependant->IsBackupCopy())
            dependant->RenameReference(oldName, newName);
    // The document's tag object follows the new name of a data source.
    if (m_pDocument && m_pDocument->HasRFTag())
        m_pDocument->GetRFTagClient()->Call18(oldName, newName);
}

BOOL CVariableObject::IsSystemWord(const CString& name)
{
    for (const char16_t* word : kSystemWords) {
        if (name.CompareNoCase(word) == 0)
            return TRUE;
        if (name.GetLength() > 1 && name[0] == u'@' && name.Mid(1).CompareNoCase(word) == 0)
            return TRUE;
    }
    return FALSE;
}

BOOL CVariableObject::UsesSystemVariable()
{
    if (IsSystemWord(m_strName))
        return TRUE;
    for (INT_PTR i = 0; i < m_references.GetSize(); ++i) {
        CVariableField* slot = GetReferenceAt(i);
        if (slot && slot->GetVariable() && IsSystemWord(slot->GetVariable()->m_strName))
            return TRUE;
    }
    return FALSE;
}

// ---- INI form

BOOL CVariableObject::WriteProfile(LPCTSTR section, LPCTSTR file)
{
    WritePrivateProfileString(section, u"Name", m_strName, file);
    WritePrivateProfileString(section, u"Value", GetValueText(), file);
    WritePrivateProfileString(section, u"MaxLength", CString::Formatted(u"%d", int(m_nMaxLength)), file);
    return TRUE;
}

BOOL CVariableObject::ReadProfile(LPCTSTR section, LPCTSTR file, CVariableFieldManager*)
{
    TCHAR buffer[256];
    GetPrivateProfileString(section, u"Name", u"", buffer, 256, file);
    SetName(CString(buffer));
    GetPrivateProfileString(section, u"Value", u"", buffer, 256, file);
    SetValueText(CString(buffer));
    GetPrivateProfileString(section, u"MaxLength", u"10", buffer, 256, file);
    // A decimal number; outside 1..32767 it is brought inside.
    long long length = 0;
    int i = 0;
    while (buffer[i] == u' ' || buffer[i] == u'\t')
        ++i;
    const bool negative = buffer[i] == u'-';
    if (buffer[i] == u'-' || buffer[i] == u'+')
        ++i;
    for (; buffer[i] >= u'0' && buffer[i] <= u'9'; ++i)
        if (length < 1000000)
            length = length * 10 + (buffer[i] - u'0');
    if (negative)
        length = -length;
    SetMaxLength(LONG(length < 1 ? 1 : length > 32767 ? 32767 : length));
    return TRUE;
}

// ---- archive

void CVariableObject::Serialize(CArchive& ar)
{
    TRACE_ENTER(this);
    m_pDocument = dynamic_cast<CLabelDoc*>(ar.m_pDocument);
    if (m_pDocument)
        m_pManager = m_pDocument->GetVariableManager();
    const WORD version = m_pDocument ? m_pDocument->GetFileVersion() : WORD(704);
    if (ar.IsStoring()) {
        ar << DWORD(m_dwFlags);
        ar.WriteCString(m_strName);
        ar << LONG(m_nMaxLength);
        ar << WORD(m_nFormOrder);
        ar << LONG(m_nIndex);
        ar.WriteCString(m_strDisplayValue);
        for (int i = 0; i < 4; ++i)
            ar << DWORD(0);
    } else {
        DWORD flags = 0;
        ar >> flags;
        m_dwFlags = flags;
        ar.ReadCString(m_strName);
        LONG length = 255;
        ar >> length;
        m_nMaxLength = length;
        SHORT order = -1;
        ar >> order;
        m_nFormOrder = order;
        if (version >= 700) {
            LONG index = 0;
            ar >> index;
            m_nIndex = index;
        }
        if (version >= 702)
            ar.ReadCString(m_strDisplayValue);
        DWORD reserved = 0;
        for (int i = 0; i < 4; ++i)
            ar >> reserved;
    }
    m_pValue->Serialize(ar);
    *m_pSavedValue = *m_pValue;
    SerializeLists(ar, TRUE, version >= 700 || ar.IsStoring());
    TRACE_EXIT(this);
}

BOOL CVariableObject::OwnsLoaded(const CObject* pOb) const
{
    return dynamic_cast<const CVariableObject*>(pOb) || dynamic_cast<const CVariableField*>(pOb) ? FALSE : TRUE;
}

void CVariableObject::LetGoOfLoaded(const std::unordered_set<const CObject*>& going)
{
    UnlinkEntries(this, [&](const CObject* o) { return going.count(o) != 0; });
    if (going.count(m_pVariableField))
        m_pVariableField = nullptr;
    ChangeGraph();
}

void CVariableObject::SerializeLists(CArchive& ar, BOOL bDependants, BOOL bReferences)
{
    if (ar.IsStoring()) {
        if (bDependants)
            m_dependants.Serialize(ar);
        if (bReferences)
            m_references.Serialize(ar);
        return;
    }
    // Each list is read as the class library writes it (a count, then the objects), the
    // dependants added to those there are and the references in place of them. An entry of
    // another class than the list's (or none) can only come from a damaged file: it is not
    // taken, so that every walk may take each entry for what its list holds, also while the
    // stream is still being read (a variable whose read fails part-way is freed at once, and
    // it walks the lists of the variables it names, which may be half read).
    // An entry of neither list's class that this very read made (a drawing object, a font)
    // belongs to nobody else: it is freed with what its destructor frees, whose slots are
    // marked gone (what lives on elsewhere, a pooled font, keeps its slot). A variable or slot
    // may still be taken by the other list or by a later reader, and is left to the stream's
    // end-of-read step.
    auto readList = [this, &ar](const CRuntimeClass* kind, auto take) {
        for (DWORD_PTR n = ar.ReadCount(); n; --n) {
            const DWORD before = ar.GetLoadedCount();
            CObject* item = ar.ReadObject(nullptr);
            if (!item)
                continue;
            if (item->IsKindOf(kind)) {
                take(item);
            } else if (ar.ReadSince(before, item) && !item->IsKindOf(RUNTIME_CLASS(CVariableObject)) &&
                       !item->IsKindOf(RUNTIME_CLASS(CVariableField))) {
                CLabelDoc::FreeReadObject(ar, m_pDocument, item, before);
            }
        }
    };
    if (bDependants)
        readList(RUNTIME_CLASS(CVariableObject), [this](CObject* item) { m_dependants.AddTail(item); });
    if (bReferences) {
        // The list read takes the place of the references there are (an older formula's
        // carry reference): the variables they name stop listing this one, which would
        // otherwise stay among their dependants after this variable is freed.
        for (INT_PTR i = 0; i < m_references.GetSize(); ++i)
            if (CVariableField* slot = GetReferenceAt(i); slot && slot->GetVariable())
                slot->GetVariable()->m_dependants.Remove(this);
        m_references.CObArray::RemoveAll();
        readList(RUNTIME_CLASS(CVariableField), [this](CObject* item) { m_references.CObArray::Add(item); });
    }
    ChangeGraph();
}

// ---- automation

CString CVariableObject::GetNameProp()
{
    return m_strName;
}

void CVariableObject::SetNameProp(LPCTSTR name)
{
    if (m_pVariableField)
        m_pVariableField->Rename(CString(name));
}

CString CVariableObject::GetValueProp()
{
    return GetValueText();
}

void CVariableObject::SetValueProp(LPCTSTR value)
{
    SetValueFromString(CString(value));
}

BOOL CVariableObject::ShowDialog(const VARIANT&)
{
    return FALSE;
}

void CVariableObject::SetLength(long length)
{
    SetMaxLength(LONG(length));
    Compute(TRUE);
}
