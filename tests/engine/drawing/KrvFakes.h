// A thermal printer for drawing tests: a printer object whose device context records the
// driver commands, the raster operations and the pictures it is sent.
#pragma once
#include "platform/graphics/CBitmapImage.h"
#include "printing/QnPrinter.h"

#include <vector>

namespace drawing_test {

// Lets drawing tests see what a thermal printer would be sent, with no device behind it. The fake
// printer creates a fake device context, and that context appends driver commands, pictures and
// text to a KrvRecord. The test makes the record and has to keep it alive while either class uses
// it, because they hold a bare pointer to it. Each picture is stored with the raster operation,
// background mode and background colour in force when it was drawn.
struct KrvRecord {
    struct Picture {
        bool present;
        RECT rect;
        DWORD rop;
        int bkMode;
        COLORREF bkColor;
        CBitmapImage image;
    };
    std::vector<QByteArray> texts; // command 0x2012
    std::vector<Picture> pictures;
    std::vector<CString> textOuts;
    LONG driverCaps = 0;
};

class CFakeKrvDC : public QnPrintDC {
public:
    explicit CFakeKrvDC(KrvRecord* r) : QnPrintDC(nullptr), rec(r) {}
    int Escape(int code, int, LPCSTR text, void*) override
    {
        if (code == 0x2012)
            rec->texts.push_back(QByteArray(text ? text : ""));
        return 1;
    }
    LONG GetDriverCaps(int kind, int index) override { return kind == 2 && index == 1 ? rec->driverCaps : 0; }
    // The swap leaves the new value in the member and the old one in the parameter, so the caller
    // gets the previous setting back and can restore it.
    DWORD SetRop(DWORD rop) override { std::swap(rop, m_rop); return rop; }
    int SetBkMode(int mode) override { std::swap(mode, m_bk); return mode; }
    COLORREF SetBkColor(COLORREF c) override { std::swap(c, m_bkColor); return c; }
    BOOL DrawBitmap(const CBitmapImage* picture, const RECT& rect, BOOL) override
    {
        rec->pictures.push_back({picture != nullptr, rect, m_rop, m_bk, m_bkColor, picture ? *picture : CBitmapImage()});
        return TRUE;
    }
    BOOL TextOut(int, int, LPCWSTR text, int length) override
    {
        rec->textOuts.push_back(CString(text, length));
        return TRUE;
    }
    KrvRecord* rec;
    DWORD m_rop = 0xCC0020;
    int m_bk = 2;
    COLORREF m_bkColor = 0xFFFFFF;
};

class CFakeKrvPrinter : public QnPrinter {
public:
    CFakeKrvPrinter(KrvRecord* rec, double dpi) : CFakeKrvPrinter(rec, dpi, dpi) {}
    // A printer whose dots are not square: dpiX across, dpiY down.
    CFakeKrvPrinter(KrvRecord* rec, double dpiX, double dpiY)
    {
        m_pDC = new CFakeKrvDC(rec);
        m_bKrv = TRUE;
        m_scaler.SetResolution(dpiX, dpiY);
        // Resolution times 100 is a page of 100 inches in dots, and 254000 hundredths of a
        // millimetre are the same 100 inches.
        m_scaler.SetExtent(dpiX * 100, dpiY * 100);
        m_scaler.SetPhysicalSize(254000, 254000);
        m_scaler.SetColorCount(2);
    }
};

} // namespace drawing_test
