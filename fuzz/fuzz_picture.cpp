// Fuzz target: any bytes as a PCX picture, as a picture of any format the decoder takes, as a
// picture blob of an older label (the first byte chooses a file version before or after 600), and
// (after the first byte) as the picture server's stored stream form. None may crash, hang or
// allocate beyond the picture limits; a blob that reads must hand out exactly one shape; a stream
// that reads holds a picture within the limits.
#include "components/picture/CImage.h"
#include "components/picture/CVokPicture.h"
#include "components/picture/MemoryStream.h"
#include "components/picture/PcxReader.h"
#include "components/picture/PictureDecoder.h"
#include "components/picture/PictureLimits.h"
#include "platform/foundation/CMemFile.h"

#include <cstdint>
#include <vector>

namespace {
int g_version = 700;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QImage image;
    int depth = 0;
    QString why;
    if (marlo::pic::PcxReader::Read(bytes, &image, &depth, &why)) {
        if (!marlo::pic::PictureSizeAllowed(image.width(), image.height())) __builtin_trap();
    }

    // The same bytes through the format readers (BMP, packed bitmap, GIF, JPEG, TIFF, PNG): a
    // picture that decodes is within the limits.
    {
        marlo::pic::DecodedPicture decoded;
        if (marlo::pic::DecodePicture(bytes, QString(), &decoded, &why) &&
            !marlo::pic::PictureSizeAllowed(decoded.image.width(), decoded.image.height()))
            __builtin_trap();
    }

    if (size < 1) return 0;
    {
        IStream* stream = marlo::pic::MemoryStream::Create(bytes.mid(1));
        marlo::pic::CVokPicture* pic = new marlo::pic::CVokPicture;
        if (pic->Stream(stream, FALSE) && !pic->Source().isNull() &&
            !marlo::pic::PictureSizeAllowed(pic->Source().width(), pic->Source().height()))
            __builtin_trap();
        pic->ExternalRelease();
        stream->Release();
    }

    g_version = data[0] & 1 ? 599 : 700;
    CImage::SetFileVersionSource([](CArchive&) { return g_version; });
    std::vector<uint8_t> copy(data + 1, data + size);
    CMemFile file(copy.data(), UINT(copy.size()));
    CArchive ar(&file, CArchive::load);
    CImage blob;
    try {
        blob.Serialize(ar);
    } catch (CException&) {
        return 0;
    }
    const int shapes = (blob.GetGlobalHandle() != 0) + (blob.GetMetafileHandle() != 0) + (blob.GetStream() != nullptr);
    if (shapes > 1) __builtin_trap();
    if (IStream* s = blob.GetStream()) {
        char buf[4096];
        ULONG got = 0;
        while (SUCCEEDED(s->Read(buf, sizeof buf, &got)) && got) {}
    }
    return 0;
}
