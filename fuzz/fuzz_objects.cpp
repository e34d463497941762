// Loads arbitrary bytes as the "Objects" stream of a label file (the drawing objects), then
// stores the objects that were read. The first byte picks the file version the stream is read
// for; the rest is the stream.
#include "document/CLabelDoc.h"
#include "drawing/CDrawObList.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CMemFile.h"
#include "variables/VariableKinds.h"

#include <QGuiApplication>

#include <cstddef>
#include <cstdint>

namespace {

// Texts measure their runs with the application's fonts (a barcode's free text paragraph is laid
// out while it is read): the target runs inside an application, as the engine does.
void EnsureApp()
{
    static int argc = 1;
    static char arg0[] = "fuzz_objects";
    static char* argv[] = {arg0, nullptr};
    if (!QCoreApplication::instance())
        new QGuiApplication(argc, argv);
}

const WORD kVersions[] = {403, 404, 409, 500, 604, 650, 699, 700, 701, 702, 703, 704};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    EnsureApp();
    RegisterVariableKinds();
    CLabelDoc doc;
    doc.SetFileVersion(kVersions[data[0] % (sizeof kVersions / sizeof kVersions[0])]);
    doc.LoadObjectsFromBytes(QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1)));
    doc.SetFileVersion(704);
    CMemFile out;
    try {
        CArchive ar(&out, CArchive::store);
        ar.m_pDocument = &doc;
        doc.GetObjectList()->Serialize(ar);
        ar.Close();
    } catch (CException&) {
    }
    return 0;
}
