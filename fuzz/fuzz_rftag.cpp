// Reads arbitrary bytes as an older label's RFID tag definition. The first byte picks the form:
// the stream form (the tag record, then the block list of "RFTagData") or the text form (an INI
// file with the sections "RFTag" and "RFTagData"); a document of two variables answers the
// blocks' variable names, and the printer describes every type with a chip kind it supports.
#include "PrivateFolder.h"

#include "document/CLabelDoc.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CMemFile.h"
#include "printing/CRFTagData.h"
#include "variables/CVariableFieldManager.h"
#include "variables/VariableKinds.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

struct Document : IRFTagDocument {
    CLabelDoc* doc;
    void DescribeTagType(const QByteArray& text, BYTE description[32]) override
    {
        const WORD chip = text == "1" ? 2 : 1;
        const DWORD retries = 3;
        std::memcpy(description, &chip, 2);
        std::memcpy(description + 16, &retries, 4);
    }
    CVariableField* FindVariableByString(const CString& name) override
    {
        return doc->GetVariableManager()->FindVariableByString(name);
    }
    BOOL IsRFTagTypeSupported(LONG) override { return FALSE; }
    RfidObjectClient* NewRFTag(LONG) override { return nullptr; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    RegisterVariableKinds();
    CLabelDoc doc;
    doc.GetVariableManager()->CreateVariable(0, u"CODE", 24, FALSE, -1, FALSE);
    doc.GetVariableManager()->CreateVariable(0, u"NAME", 40, FALSE, -1, FALSE);
    Document document;
    document.doc = &doc;
    CRFTag tag(&document);
    QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    if (data[0] & 1) {
        const QString path = fuzz_files::Folder() + u"tag.txt"_qs;
        fuzz_files::WriteFile(path, bytes);
        tag.LoadText(CString(path), u"RFTag", TRUE);
        CRFTagData blocks(&document, &tag);
        blocks.LoadText(CString(path), u"RFTagData", TRUE);
        return 0;
    }
    CMemFile file(reinterpret_cast<BYTE*>(bytes.data()), UINT(bytes.size()));
    try {
        CArchive ar(&file, CArchive::load);
        tag.Serialize(ar);
        CRFTagData blocks(&document, &tag);
        blocks.Serialize(ar);
    } catch (CException&) {
    }
    return 0;
}
