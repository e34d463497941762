// Opens arbitrary bytes as the picture file of an image object: the file is written to the
// private folder under the extension the first byte picks, the image object loads it through the
// picture server (its own readers and Qt's image plugins), and the object with its picture is
// stored as the "Objects" stream stores it.
#include "PrivateFolder.h"

#include "components/picture/CVokPicture.h"
#include "document/CLabelDoc.h"
#include "drawing/CDrawImage.h"
#include "drawing/CDrawObList.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CMemFile.h"
#include "variables/VariableKinds.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    static const bool registered = [] {
        RegisterVariableKinds();
        marlo::pic::RegisterPictureClasses();
        return true;
    }();
    (void)registered;
    static const char16_t* const kExtensions[] = {u"bmp", u"dib", u"gif", u"jpg", u"pcx", u"png", u"tif", u""};
    const QString path = fuzz_files::Folder() + u"picture."_qs +
                         QString::fromUtf16(kExtensions[data[0] % (sizeof kExtensions / sizeof kExtensions[0])]);
    fuzz_files::WriteFile(path, QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1)));
    {
        CLabelDoc doc;
        CDrawImage* image = new CDrawImage(&doc);
        doc.AddObject(image);
        if (image->SetFullPath(CString(path))) {
            CMemFile out;
            try {
                CArchive ar(&out, CArchive::store);
                ar.m_pDocument = &doc;
                doc.GetObjectList()->Serialize(ar);
                ar.Close();
            } catch (CException&) {
            }
        }
    }
    QFile::remove(path);
    return 0;
}
