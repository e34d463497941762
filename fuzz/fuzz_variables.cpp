// Loads arbitrary bytes as the "Variables" stream of a label file into a document's variable
// manager, then stores what was loaded and loads that again. The first byte picks the file
// version the stream is read for; the rest is the stream.
#include "document/CLabelDoc.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CMemFile.h"
#include "variables/CVariableFieldManager.h"
#include "variables/VariableKinds.h"

#include <cstddef>
#include <cstdint>

namespace {

const WORD kVariablesVersions[] = {403, 409, 410, 500, 604, 650, 699, 700, 701, 702, 703, 704};

bool Load(CLabelDoc& doc, const uint8_t* data, size_t size)
{
    QByteArray copy(reinterpret_cast<const char*>(data), qsizetype(size));
    CMemFile file(reinterpret_cast<BYTE*>(copy.data()), UINT(copy.size()));
    try {
        CArchive ar(&file, CArchive::load);
        ar.m_pDocument = &doc;
        doc.GetVariableManager()->Serialize(ar);
        ar.Close();
        return true;
    } catch (CException&) {
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    RegisterVariableKinds();
    CLabelDoc doc;
    doc.SetFileVersion(kVariablesVersions[data[0] % (sizeof kVariablesVersions / sizeof kVariablesVersions[0])]);
    if (!Load(doc, data + 1, size - 1))
        return 0;
    // What was loaded computes and stores; the newest layout loads back.
    doc.GetVariableManager()->ComputeAll(2, FALSE);
    doc.SetFileVersion(704);
    CMemFile out;
    {
        CArchive ar(&out, CArchive::store);
        ar.m_pDocument = &doc;
        doc.GetVariableManager()->Serialize(ar);
        ar.Close();
    }
    const ULONGLONG length = out.GetLength();
    QByteArray stored(qsizetype(length), '\0');
    out.SeekToBegin();
    out.Read(stored.data(), UINT(length));
    CLabelDoc again;
    again.SetFileVersion(704);
    if (!Load(again, reinterpret_cast<const uint8_t*>(stored.constData()), size_t(stored.size())))
        __builtin_trap(); // what the engine wrote must read back
    return 0;
}
