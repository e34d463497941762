/*
 * Keeps an older label's RFID tag type and block counts, read from an archive or a profile
 * section, and answers questions from a 32-byte description. Both readers hand the type to
 * SetType, which clears the description and has the document fill it. The Get methods then pick
 * fixed offsets out of it, so they answer 0 until that has happened. Neither reader does anything
 * when storing.
 */
#include "printing/CRFTag.h"

#include "core/CDbgReport.h"
#include "platform/foundation/CArchive.h"
#include "platform/system/Profile.h"

#include <cstring>

IMPLEMENT_DYNCREATE(CRFTag, CObject)

namespace {

// Copied with memcpy because an offset into the byte buffer promises no alignment for T; offset
// plus the size of T must stay within the buffer.
template <class T> T Field(const BYTE* description, size_t offset)
{
    T v{};
    std::memcpy(&v, description + offset, sizeof v);
    return v;
}

} // namespace

void CRFTag::SetType(const WORD* pType)
{
    std::memset(m_description, 0, sizeof m_description);
    if (!pType && m_wType == 0)
        return;
    // A type of 0 passed in still reaches the document, with an empty text; only a null pointer
    // with m_wType at 0 has stopped above.
    const WORD type = pType ? *pType : m_wType;
    const QByteArray text = type == 1 ? QByteArray("1") : type == 2 ? QByteArray("2") : QByteArray();
    if (m_pDocument)
        m_pDocument->DescribeTagType(text, m_description);
}

void CRFTag::Serialize(CArchive& ar)
{
    TRACE_ENTER(nullptr);
    if (ar.IsLoading()) {
        WORD type = 0;
        ar >> type;
        SetType(&type);
        int n = 0;
        ar >> n;
        m_nNbBlock = n;
        ar >> n;
        m_nNbBlockReserved = n;
        ar >> n;
        m_nAntennaGap = n;
    }
    TRACE_EXIT(nullptr);
}

void CRFTag::ReadWrite(CFormat::IDocumentLink*, LPCTSTR lpszFile, LPCTSTR lpszSection, BOOL bLoad)
{
    LoadText(lpszFile, lpszSection, bLoad);
}

void CRFTag::LoadText(LPCTSTR lpszFile, LPCTSTR lpszSection, BOOL bLoad)
{
    TRACE_ENTER(nullptr);
    if (bLoad) {
        const WORD type = WORD(GetPrivateProfileInt(lpszSection, u"Type", 0, lpszFile));
        SetType(&type);
        m_nNbBlock = LONG(GetPrivateProfileInt(lpszSection, u"NbBlock", 0, lpszFile));
        m_nNbBlockReserved = LONG(GetPrivateProfileInt(lpszSection, u"NbBlockReserved", 0, lpszFile));
        m_nAntennaGap = LONG(GetPrivateProfileInt(lpszSection, u"AntennaGap", 0, lpszFile));
    }
    TRACE_EXIT(nullptr);
}

WORD CRFTag::GetChipKind() const { return Field<WORD>(m_description, 0); }
WORD CRFTag::GetFlagWord() const { return Field<WORD>(m_description, 12); }
// Only the low 16 bits count: 0x00020003 gives 3.
LONG CRFTag::GetDefaultRetries() const { return LONG(Field<DWORD>(m_description, 16) & 0xFFFF); }
BOOL CRFTag::GetLastField() const { return Field<DWORD>(m_description, 28) != 0; }
