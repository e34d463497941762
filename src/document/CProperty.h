// One property of a serialized property set: identifier, type and value.
// The value is kept in its memory form (one block, two zero bytes past its end so
// every string in it is terminated); the stream form is read and written here.
#pragma once
#include "platform/automation/CCmdTarget.h"
#include "platform/foundation/CString.h"
#include "platform/storage/Storage.h"

#include <QtCore/QByteArray>

// Property value types (VARTYPE codes as they appear in property-set streams).
namespace marlo::propvt {
constexpr DWORD Empty = 0, I2 = 2, I4 = 3, R4 = 4, R8 = 5, CY = 6, Date = 7, Bstr = 8, Bool = 11,
                Variant = 12, I8 = 20, Lpstr = 30, Lpwstr = 31, Filetime = 64, Blob = 65,
                Stream = 66, Storage = 67, StreamedObject = 68, StoredObject = 69,
                BlobObject = 70, CF = 71, Clsid = 72, VersionedStream = 73, BstrBlob = 74,
                Type75 = 75, Vector = 0x1000;
} // namespace marlo::propvt

// Automation: Parent (1), Application (2), Value (3, the default member), Type (4), Name (5).
// The section owns its properties: releasing the last client reference deletes nothing.
class CProperty : public CCmdTarget {
    DECLARE_DYNCREATE(CProperty)
public:
    CProperty();
    CProperty(DWORD dwID, const void* pValue, DWORD dwType);
    ~CProperty() override;
    void OnFinalRelease() override {}
    CProperty(const CProperty&) = delete;
    CProperty& operator=(const CProperty&) = delete;

    // Stores a copy of pValue in the memory form of the current type. NULL or
    // VT_EMPTY leaves no value and succeeds; a type that cannot be sized fails.
    BOOL Set(const void* pValue);
    BOOL Set(DWORD dwID, const void* pValue, DWORD dwType);
    // Address and byte size of the value data (see the memory form); NULL when
    // there is no value.
    LPVOID Get(DWORD* pcb = nullptr);
    void FreeValue();

    DWORD GetID() const { return m_dwPropID; }
    void SetID(DWORD id) { m_dwPropID = id; }
    DWORD GetType() const { return m_dwType; }
    void SetType(DWORD type) { m_dwType = type; }
    BOOL HasValue() const { return m_hasValue; }
    // A value read from a file that this code cannot interpret (a vector of variants, a type
    // it does not size) is kept as its stream form, type word to padding, and written back
    // as it was. Any value set later replaces it.
    void KeepStreamForm(const QByteArray& bytes);
    BOOL IsKeptAsStreamForm() const { return !m_hasValue && !m_streamForm.isEmpty(); }
    CCmdTarget* GetParent() const { return m_pParent; }
    void SetParent(CCmdTarget* parent) { m_pParent = parent; }

    // Text of a single string value (VT_LPWSTR, VT_BSTR and the object types as
    // UTF-16; VT_LPSTR decoded from the ANSI code page); empty otherwise.
    CString GetText() const;
    // Stores text with the property's string type (VT_LPWSTR, VT_BSTR, VT_LPSTR ...).
    BOOL SetText(const CString& text);
    // Whole memory-form block (without the two terminating zero bytes).
    QByteArray GetMemoryForm() const;

    // Stream form: type word, data, zero padding to a multiple of 4.
    // Appends to out; FALSE (out unchanged) when there is nothing writable.
    // codePage is the section's code page for the code-page text types.
    BOOL WriteToBuffer(QByteArray& out, UINT codePage = 0) const;
    // Reads one value at data[pos..end); every count is checked against end.
    // codePage is the section's code page for the 8-bit string types.
    // pNext receives the position behind the value.
    BOOL ReadFromBuffer(const QByteArray& data, qsizetype pos, qsizetype end, UINT codePage,
                        qsizetype* pNext = nullptr);
    // The same at the stream's current position (the ANSI code page); a read
    // leaves the stream behind the value.
    BOOL WriteToStream(IStream* pStream) const;
    BOOL ReadFromStream(IStream* pStream);

    // Bytes of one element in memory form at p (avail bytes there); -1 when the
    // type cannot be sized or the element does not fit.
    static qsizetype MemoryElementSize(DWORD type, const BYTE* p, size_t avail);
    static bool IsWideTextType(DWORD type);   // VT_BSTR, VT_LPWSTR, 66-69, 73, 74
    static bool IsAnsiStreamType(DWORD type); // stored as code-page text: VT_BSTR, 66-69, 73, 74
    static bool IsByteCountedType(DWORD type); // VT_LPSTR, VT_BLOB, 70, VT_CF, 75
    static int FixedSize(DWORD type);         // -1 for counted or unknown types
    // Text in a section's code page (UTF-16LE for 1200; the ANSI code page when
    // the code page is 0 or unknown) and back.
    static QByteArray EncodeSectionText(const QString& text, UINT codePage);
    static QString DecodeSectionText(const QByteArray& bytes, UINT codePage);

    // Automation members.
    LPDISPATCH GetParentDispatch();
    LPDISPATCH GetApplication();
    VARIANT GetValue();
    void SetValue(const VARIANT& value);
    long GetTypeCode();
    CString GetName();

protected:
    DECLARE_DISPATCH_MAP()
    // Stores the data of a VARIANT that already has the property's own type.
    void StoreOwnType(const VARIANT& v);

    CCmdTarget* m_pParent = nullptr;
    DWORD m_dwPropID = 0;
    DWORD m_dwType = 0;
    bool m_hasValue = false;
    QByteArray m_value; // memory form plus two zero bytes
    QByteArray m_streamForm; // kept stream form of a value read but not interpreted
};
