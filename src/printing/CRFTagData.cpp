/*
 * Reads an older label's tag blocks and at once builds the driver's tag object from them. LoadText
 * and Serialize both fill the block list, then call BuildTagObject, which takes the counts and the
 * description from the CRFTag and the contents from the list. The CRFTag must therefore have been
 * read before either is called. BuildTagObject reports nothing to its caller when it stops early.
 */
#include "printing/CRFTagData.h"

#include "automation/RfidObjectClient.h"
#include "core/CDbgReport.h"
#include "platform/automation/COleVariant.h"
#include "variables/CVariableField.h"
#include "variables/CVariableObject.h"

CRFTagData::CRFTagData(IRFTagDocument* pDocument, CRFTag* pTag)
    : m_pDocument(pDocument), m_pList(std::make_unique<CBlockList>(pDocument, pTag)), m_pTag(pTag)
{
    m_pList->SetOptions(&m_options);
}

CRFTagData::~CRFTagData() = default;

void CRFTagData::LoadText(LPCTSTR lpszFile, LPCTSTR lpszSection, BOOL bLoad)
{
    TRACE_ENTER(nullptr);
    m_pList->LoadText(lpszFile, lpszSection, bLoad);
    BuildTagObject();
    TRACE_EXIT(nullptr);
}

void CRFTagData::Serialize(CArchive& ar)
{
    TRACE_ENTER(nullptr);
    m_pList->Serialize(ar);
    BuildTagObject();
    TRACE_EXIT(nullptr);
}

void CRFTagData::BuildTagObject()
{
    if (!m_pTag || !m_pDocument)
        return;
    // Block counts the list refused make no tag: the definition stays with the label as read.
    const LONG total = m_pTag->m_nNbBlock, reserved = m_pTag->m_nNbBlockReserved;
    if (total < 0 || total > CRFTag::kMaxBlocks || reserved < 0 || reserved > total)
        return;
    const WORD chip = m_pTag->GetChipKind();
    // Chip kinds 1 and 2 become types 2 and 1; another kind becomes -1, and the document is still
    // asked about it.
    const LONG type = chip == 1 ? 2 : chip == 2 ? 1 : -1;
    if (!m_pDocument->IsRFTagTypeSupported(type))
        return;
    RfidObjectClient* tag = m_pDocument->NewRFTag(type);
    if (!tag || !tag->IsAttached())
        return;
    if (m_pTag->m_nNbBlockReserved != 0) {
        const COleVariant reserved(LONG(m_pTag->m_nNbBlockReserved), VT_I4);
        tag->SetItemValues(257, &reserved);
    }
    const COleVariant last(LONG(m_pTag->GetLastField() ? 1 : 0), VT_I4);
    tag->SetItemValues(23, &last);
    const LONG count = tag->Get4();
    const LONG length = LONG(m_pList->GetCount());
    for (LONG i = 0; i < count; ++i) {
        RfidObjectClient block(tag->Call5(i), TRUE);
        if (!block.IsAttached())
            continue;
        // A list shorter than the tag leaves the remaining blocks untouched.
        if (i >= length)
            break;
        CBlock* entry = m_pList->GetBlock(i + 1);
        if (!entry)
            continue;
        LONG remaining = -1;
        CString source;
        if (entry->m_pVariable) {
            remaining = entry->m_pVariable->GetMaxLength();
            if (CVariableObject* v = entry->m_pVariable->GetVariable())
                source = v->GetName();
        }
        // One entry may fill several blocks. With a maximum length of 10 and Get3 answering 4,
        // remaining goes 6, 2, -2, so three blocks get the same source. Since i moves along, the
        // list entries at the two extra positions are passed over. A fixed text keeps remaining at
        // -1 and ends after one block.
        for (;;) {
            block.Put4(entry->m_bNumeric ? 4 : 1);
            if (entry->m_pVariable) {
                block.Put6(source);
                remaining -= block.Get3();
            } else {
                const COleVariant fixed(entry->m_strFixed);
                block.Put7(fixed);
            }
            // The flags are read first so that adding 4 keeps the other bits; the retries are set
            // only where the block already has bit 8.
            LONG flags = block.Get5();
            if (entry->m_wProtection & 0x1)
                flags |= 4;
            block.Put5(flags);
            if (flags & 8)
                block.Put8(entry->m_wRetries);
            // A variable longer than a block goes on in the next one.
            if (remaining <= 0 || i + 1 >= count)
                break;
            ++i;
            block.AttachDispatch(tag->Call5(i), TRUE);
            if (!block.IsAttached())
                break;
        }
    }
}
