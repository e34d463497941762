/*
 * Rebuilds a tag's list of data blocks from a settings section or an archive. Build shapes the
 * list from the tag's counts, so those must be read before either loader runs; the loaders then
 * place each stored entry by its position and look up its variable by name in the document. Names
 * that find no variable are collected, and their blocks are reset once all entries are in. The
 * list owns its blocks, while the variables they point to are only borrowed.
 */
#include "printing/CBlock.h"

#include "core/CDbgReport.h"
#include "platform/foundation/CArchive.h"
#include "platform/system/Profile.h"
#include "printing/CRFTag.h"
#include "variables/CVariableField.h"

#include <set>
#include <vector>

IMPLEMENT_SERIAL(CBlock, CObject, 1)
IMPLEMENT_DYNAMIC(CBlockList, CObList)

namespace {

// Entries of a stored list beyond the most blocks a tag may have can only repeat positions.
constexpr LONG kMaxEntries = CRFTag::kMaxBlocks;

CString BlockText(LPCTSTR section, const CString& key, LPCTSTR file)
{
    return marlo::GetProfileStringCS(section, key, u"", file).Left(255);
}

} // namespace

// ---- CBlock

void CBlock::Init(LONG retries)
{
    m_bNumeric = 0;
    m_wProtection = 0;
    m_pVariable = nullptr;
    m_nRest = 0;
    m_strFixed = CString();
    m_wRetries = WORD(retries);
}

void CBlock::DeriveNumeric()
{
    // Only fixed text of five or more digits counts: "12345" gives 1, "1234" and "12a45" give 0.
    // The variable and the text must be set first.
    BOOL digits = !m_pVariable && m_strFixed.GetLength() > 4;
    for (int i = 0; digits && i < m_strFixed.GetLength(); ++i)
        digits = m_strFixed[i] >= u'0' && m_strFixed[i] <= u'9';
    m_bNumeric = digits ? 1 : 0;
}

// n numbers the stored entry, not the block: with BlockIndex2=5, FixValueBlock2 goes to the block
// at position 5.
void CBlock::LoadText(LPCTSTR lpszFile, LPCTSTR lpszSection, BOOL bLoad, LONG n, CVariableField* slot)
{
    if (!bLoad)
        return;
    m_wProtection = WORD(GetPrivateProfileInt(lpszSection, CString::Formatted(u"ProtectionBlock%ld", long(n)), 0, lpszFile));
    m_wRetries = WORD(GetPrivateProfileInt(lpszSection, CString::Formatted(u"NbRetriesBlock%ld", long(n)), 1, lpszFile));
    m_nRest = LONG(GetPrivateProfileInt(lpszSection, CString::Formatted(u"RestToCastBlock%ld", long(n)), 0, lpszFile));
    m_strFixed = BlockText(lpszSection, CString::Formatted(u"FixValueBlock%ld", long(n)), lpszFile);
    m_pVariable = slot;
    DeriveNumeric();
}

void CBlock::Load(CArchive& ar, CVariableField* slot)
{
    ar >> m_wProtection >> m_wRetries;
    int rest = 0;
    ar >> rest;
    m_nRest = rest;
    ar >> m_strFixed;
    m_pVariable = slot;
    DeriveNumeric();
}

// ---- CBlockList

CBlockList::CBlockList(IRFTagDocument* pDocument, CRFTag* pTag) : CObList(10), m_pDocument(pDocument), m_pTag(pTag) {}

CBlockList::~CBlockList() { DeleteAll(); }

void CBlockList::DeleteAll()
{
    for (POSITION pos = GetHeadPosition(); pos;)
        delete static_cast<CBlock*>(GetNext(pos));
    RemoveAll();
    // Zero counts keep Build from taking the emptied list for one already in shape.
    m_nReserved = 0;
    m_nTotal = 0;
}

BOOL CBlockList::Build()
{
    if (!m_pDocument || !m_pTag)
        return FALSE;
    const LONG total = m_pTag->m_nNbBlock;
    const LONG reserved = m_pTag->m_nNbBlockReserved;
    if (total < 0 || total > CRFTag::kMaxBlocks || reserved < 0 || reserved > total) {
        TRACE_TEXT(nullptr, CString::Formatted(u"CBlockList::Build: block counts %ld/%ld refused", long(reserved),
                                               long(total)));
        DeleteAll();
        return FALSE;
    }
    // With unchanged counts the blocks keep their content; a loader that wants fresh ones calls
    // DeleteAll first.
    if (m_nReserved == reserved && m_nTotal == total)
        return FALSE;
    DeleteAll();
    // Reserved entries are null, so positions still count from the first block: 2 reserved of 8
    // leave user blocks at 3 to 8.
    for (LONG i = 0; i < reserved; ++i)
        AddTail(static_cast<CObject*>(nullptr));
    const LONG retries = m_pTag->GetDefaultRetries();
    for (LONG i = reserved; i < total; ++i)
        AddTail(new CBlock(retries));
    m_nReserved = reserved;
    m_nTotal = total;
    return TRUE;
}

BOOL CBlockList::IsUserBlock(LONG p) const { return m_nReserved < p && p <= m_nTotal; }

CBlock* CBlockList::GetBlock(LONG p) const
{
    if (p < 1 || p > GetCount())
        return nullptr;
    POSITION pos = FindIndex(p - 1);
    return pos ? static_cast<CBlock*>(GetAt(pos)) : nullptr;
}

BOOL CBlockList::ResetBlock(LONG p)
{
    CBlock* block = IsUserBlock(p) ? GetBlock(p) : nullptr;
    if (!block || !block->HasContent())
        return FALSE;
    // When bit 0x2 of the tag's flag word is set, a reset block keeps its own retry count;
    // otherwise it gets the tag's default.
    const BOOL ownRetries = m_pTag && (m_pTag->GetFlagWord() & 0x2) != 0;
    block->Init(ownRetries ? block->m_wRetries : (m_pTag ? m_pTag->GetDefaultRetries() : 1));
    return TRUE;
}

void CBlockList::LoadText(LPCTSTR lpszFile, LPCTSTR lpszSection, BOOL bLoad)
{
    if (!bLoad)
        return;
    LONG n = LONG(GetPrivateProfileInt(lpszSection, u"SizeList", 0, lpszFile));
    if (n > kMaxEntries) {
        TRACE_TEXT(nullptr, CString::Formatted(u"CBlockList::LoadText: %ld entries, the first %ld read", long(n),
                                               long(kMaxEntries)));
        n = kMaxEntries;
    }
    DeleteAll();
    Build();
    std::vector<LONG> unknown;
    for (LONG i = 1; i <= n; ++i) {
        const LONG position = LONG(GetPrivateProfileInt(lpszSection, CString::Formatted(u"BlockIndex%ld", long(i)), 0, lpszFile));
        const CString name = BlockText(lpszSection, CString::Formatted(u"BlockVarName%ld", long(i)), lpszFile);
        CVariableField* slot = m_pDocument ? m_pDocument->FindVariableByString(name) : nullptr;
        // An empty name is no error: the block then has its fixed text alone.
        if (!name.IsEmpty() && !slot)
            unknown.push_back(position);
        if (CBlock* block = GetBlock(position))
            block->LoadText(lpszFile, lpszSection, bLoad, i, slot);
    }
    // Done last because loading an entry also stores its fixed text, which the reset must clear
    // again.
    for (LONG p : unknown)
        ResetBlock(p);
}

void CBlockList::Serialize(CArchive& ar)
{
    if (!ar.IsLoading())
        return;
    // The list as the class library stores one: its entries are read and let go.
    std::set<CObject*> stored;
    // Frees the objects on every way out, including an exception from the archive; the set keeps
    // an object the archive returns twice from being deleted twice.
    struct Release {
        std::set<CObject*>& objects;
        ~Release()
        {
            for (CObject* o : objects)
                delete o;
        }
    } release{stored};
    const DWORD_PTR count = ar.ReadCount();
    for (DWORD_PTR i = 0; i < count; ++i)
        if (CObject* o = ar.ReadObject(RUNTIME_CLASS(CBlock)))
            stored.insert(o);
    DeleteAll();
    Build();
    int n = 0;
    ar >> n;
    std::vector<LONG> unknown;
    for (int i = 0; i < n; ++i) {
        int position = 0;
        CString name;
        ar >> position >> name;
        CVariableField* slot = m_pDocument ? m_pDocument->FindVariableByString(name) : nullptr;
        if (!name.IsEmpty() && !slot)
            unknown.push_back(position);
        // An entry whose position has no block must still be read to its end, or the next one
        // would start in the middle of it; scratch takes those fields.
        CBlock scratch;
        CBlock* block = GetBlock(position);
        (block ? block : &scratch)->Load(ar, slot);
    }
    for (LONG p : unknown)
        ResetBlock(p);
}
