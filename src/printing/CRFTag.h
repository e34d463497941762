// The RFID tag definition of older label files: the tag's type and block counts (CRFTag), read
// after the stock in the "Format" stream or from the text form's section "RFTag". Only read:
// a current label keeps its tag as the driver's tag object.
#pragma once
#include "document/CFormat.h"
#include "platform/foundation/CObject.h"
#include "platform/foundation/CString.h"

#include <QByteArray>

class CArchive;
class CVariableField;
class RfidObjectClient;

// What the tag definitions ask of their label document.
class IRFTagDocument {
public:
    virtual ~IRFTagDocument() = default;
    // Driver command 0x201E: the printer fills the type's 32-byte description.
    virtual void DescribeTagType(const QByteArray& typeText, BYTE description[32]) = 0;
    // The variable slot of a name (trimmed, upper-cased); none for an empty or unknown name.
    virtual CVariableField* FindVariableByString(const CString& name) = 0;
    virtual BOOL IsRFTagTypeSupported(LONG type) = 0;
    // Makes and attaches a new tag object of the type; its client, or none.
    virtual RfidObjectClient* NewRFTag(LONG type) = 0;
};

class CRFTag : public CObject, public CFormat::ITagDefinition {
    DECLARE_DYNCREATE(CRFTag)
public:
    // The most blocks a tag may have; a stored count outside 0 .. kMaxBlocks is refused.
    static constexpr LONG kMaxBlocks = 4096;

    explicit CRFTag(IRFTagDocument* pDocument = nullptr) : m_pDocument(pDocument) {}

    void SetDocument(IRFTagDocument* pDocument) { m_pDocument = pDocument; }
    IRFTagDocument* GetDocument() const { return m_pDocument; }

    // Reads the type and the counts (loading only); a stream that ends early raises the
    // archive's end-of-file failure.
    void Serialize(CArchive& ar) override;
    void ReadWrite(CFormat::IDocumentLink* pDoc, LPCTSTR lpszFile, LPCTSTR lpszSection, BOOL bLoad) override;
    virtual void LoadText(LPCTSTR lpszFile, LPCTSTR lpszSection, BOOL bLoad);
    // Fills the description for the type through the printer; none and a type of 0: nothing.
    void SetType(const WORD* pType);

    // ---- the description as the driver filled it
    WORD GetChipKind() const;
    WORD GetFlagWord() const;
    LONG GetDefaultRetries() const;
    BOOL GetLastField() const;

    WORD m_wType = 0;
    BYTE m_description[32] = {};
    LONG m_nNbBlock = 0;
    LONG m_nNbBlockReserved = 0;
    LONG m_nAntennaGap = 0;

private:
    IRFTagDocument* m_pDocument = nullptr;
};
