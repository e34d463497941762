// One data block of an older label's RFID tag definition, and the list of them that the tag's
// block counts shape (CBlockList). Read from the stream "RFTagData" or the text form's section
// "RFTagData"; never written.
#pragma once
#include "platform/foundation/CObject.h"
#include "platform/foundation/CString.h"
#include "platform/foundation/Collections.h"

class CArchive;
class CRFTag;
class CVariableField;
class IRFTagDocument;

class CBlock : public CObject {
    DECLARE_SERIAL(CBlock)
public:
    CBlock() { Init(1); }
    explicit CBlock(LONG retries) { Init(retries); }

    void Init(LONG retries);
    virtual void LoadText(LPCTSTR lpszFile, LPCTSTR lpszSection, BOOL bLoad, LONG n, CVariableField* slot);
    virtual void Load(CArchive& ar, CVariableField* slot);
    BOOL HasContent() const { return m_pVariable || !m_strFixed.IsEmpty(); }

    LONG m_bNumeric = 0;
    WORD m_wProtection = 0;
    WORD m_wRetries = 1;
    CVariableField* m_pVariable = nullptr;
    LONG m_nRest = 0;
    CString m_strFixed;

private:
    void DeriveNumeric();
};

// Three values that no operation reads, kept as the list was given them.
class CRFTagOptions {
public:
    virtual ~CRFTagOptions() = default;
    LONG m_nFirst = 0;
    LONG m_nSecond = 1;
    LONG m_nThird = 1;
};

class CBlockList : public CObList {
    DECLARE_DYNAMIC(CBlockList)
public:
    CBlockList(IRFTagDocument* pDocument, CRFTag* pTag);
    ~CBlockList() override;
    CBlockList(const CBlockList&) = delete;
    CBlockList& operator=(const CBlockList&) = delete;

    void DeleteAll();
    // Shapes the list after the tag's counts: empty reserved entries, then blocks. FALSE when
    // nothing changed, or when the counts are refused (outside 0 .. CRFTag::kMaxBlocks, or more
    // reserved blocks than blocks): the list then stays empty and the tag keeps what it read.
    BOOL Build();
    BOOL IsUserBlock(LONG p) const;
    BOOL ResetBlock(LONG p);
    virtual void LoadText(LPCTSTR lpszFile, LPCTSTR lpszSection, BOOL bLoad);
    void Serialize(CArchive& ar) override;

    // The block at a 1-based position; none for an empty entry or a position outside.
    CBlock* GetBlock(LONG p) const;
    LONG GetReservedCount() const { return m_nReserved; }
    LONG GetTotalCount() const { return m_nTotal; }
    void SetOptions(CRFTagOptions* pOptions) { m_pOptions = pOptions; }

private:
    IRFTagDocument* m_pDocument;
    CRFTag* m_pTag;
    LONG m_nReserved = 0;
    LONG m_nTotal = 0;
    CRFTagOptions* m_pOptions = nullptr;
};
