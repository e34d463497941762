// Loads arbitrary bytes as the "Database" stream of a label file (the merge source's
// description, with the ASCII, ODBC and import source objects of files older than version
// 700), stores what was kept and loads that again as the newest layout. The first byte picks the
// file version the stream is read for; the rest is the stream. No source is opened: the merge
// option belongs to an application, and there is none here.
#include "document/CLabelDoc.h"
#include "document/CXDatabase.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CMemFile.h"
#include "variables/VariableKinds.h"

#include <cstddef>
#include <cstdint>

namespace {

const WORD kVersions[] = {403, 409, 410, 420, 450, 500, 600, 650, 699, 700, 701, 702, 703, 704};

bool Load(CLabelDoc& doc, const QByteArray& bytes)
{
    QByteArray copy(bytes.constData(), bytes.size());
    CMemFile file(reinterpret_cast<BYTE*>(copy.data()), UINT(copy.size()));
    try {
        CArchive ar(&file, CArchive::load);
        ar.m_pDocument = &doc;
        doc.GetDatabase()->Serialize(ar);
        ar.Close();
        return true;
    } catch (CException&) {
        return false;
    }
}

QByteArray Store(CLabelDoc& doc)
{
    CMemFile out;
    try {
        CArchive ar(&out, CArchive::store);
        ar.m_pDocument = &doc;
        doc.GetDatabase()->Serialize(ar);
        ar.Close();
    } catch (CException&) {
        return QByteArray();
    }
    QByteArray result(qsizetype(out.GetLength()), '\0');
    out.SeekToBegin();
    out.Read(result.data(), UINT(result.size()));
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    RegisterVariableKinds();
    CLabelDoc doc;
    doc.SetFileVersion(kVersions[data[0] % (sizeof kVersions / sizeof kVersions[0])]);
    if (!Load(doc, QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1))))
        return 0;
    doc.SetFileVersion(704);
    const QByteArray stored = Store(doc);
    CLabelDoc again;
    again.SetFileVersion(704);
    Load(again, stored);
    return 0;
}
