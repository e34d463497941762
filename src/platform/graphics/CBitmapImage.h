// A device-independent bitmap the print path draws: decoded pictures, rendered text runs and
// barcode symbols. Copies share their pixels.
#pragma once
#include "platform/foundation/CString.h"
#include "platform/foundation/WinTypes.h"

#include <memory>

class QImage;

class CBitmapImage {
public:
    CBitmapImage();
    explicit CBitmapImage(const QImage& image);
    CBitmapImage(const CBitmapImage& other);
    CBitmapImage& operator=(const CBitmapImage& other);
    ~CBitmapImage();

    // width x height pixels of 32-bit 0xAARRGGBB values, rows top to bottom; FALSE when the
    // size is not positive or above 32767 either way.
    BOOL Create(int width, int height, const DWORD* argb = nullptr);
    // A packed DIB (BITMAPINFOHEADER, colour table, bits), its length bounded by size.
    BOOL LoadPackedDib(const BYTE* dib, size_t size);
    // Any image file Qt reads (PNG, BMP, JPEG, ...).
    BOOL LoadFile(const CString& path);
    BOOL SaveFile(const CString& path) const;

    BOOL IsNull() const;
    int GetWidth() const;
    int GetHeight() const;
    // 0xAARRGGBB of one pixel (0 outside).
    DWORD GetPixel(int x, int y) const;
    void SetPixel(int x, int y, DWORD argb);

    const QImage& GetImage() const;
    QImage& GetImage();

private:
    std::unique_ptr<QImage> m_image;
};
