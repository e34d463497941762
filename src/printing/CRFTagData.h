// Turns an older label's RFID tag definition (CRFTag and its blocks) into a tag object of the
// printer's driver while the label is opened.
#pragma once
#include "printing/CBlock.h"
#include "printing/CRFTag.h"

#include <memory>

class CRFTagData {
public:
    CRFTagData(IRFTagDocument* pDocument, CRFTag* pTag);
    virtual ~CRFTagData();
    CRFTagData(const CRFTagData&) = delete;
    CRFTagData& operator=(const CRFTagData&) = delete;

    // The blocks from the text form's section, then the tag object.
    void LoadText(LPCTSTR lpszFile, LPCTSTR lpszSection, BOOL bLoad);
    // The blocks from the stream "RFTagData", then the tag object.
    void Serialize(CArchive& ar);
    void BuildTagObject();

    CBlockList* GetBlockList() const { return m_pList.get(); }

private:
    IRFTagDocument* m_pDocument;
    std::unique_ptr<CBlockList> m_pList;
    CRFTag* m_pTag;
    CRFTagOptions m_options;
};
