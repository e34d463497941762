#include "platform/graphics/FontEnum.h"

#include "platform/graphics/CDC.h"

#include <QFontDatabase>

#include <cmath>

int EnumFontFamiliesEx(CDC& dc, LPCWSTR face, const FontEnumProc& proc)
{
    QStringList families;
    if (face && face[0]) {
        const QString wanted = QString::fromUtf16(face);
        for (const QString& f : QFontDatabase::families())
            if (f.compare(wanted, Qt::CaseInsensitive) == 0)
                families << f;
    } else {
        families = QFontDatabase::families();
    }
    int result = 0;
    const LONG height = -LONG(std::lround(12.0 * dc.GetDpiY() / 72.0));
    for (const QString& family : families) {
        if (QFontDatabase::isPrivateFamily(family))
            continue;
        LOGFONTW lf{};
        lf.lfHeight = height;
        lf.lfWeight = FW_NORMAL;
        lf.lfCharSet = ANSI_CHARSET;
        lf.lfOutPrecision = OUT_TT_PRECIS;
        lf.lfQuality = PROOF_QUALITY;
        const bool fixed = QFontDatabase::isFixedPitch(family);
        lf.lfPitchAndFamily = BYTE((fixed ? FIXED_PITCH : VARIABLE_PITCH) | (fixed ? FF_MODERN : FF_SWISS));
        const int n = std::min<int>(int(family.size()), LF_FACESIZE - 1);
        for (int i = 0; i < n; ++i)
            lf.lfFaceName[i] = family[i].unicode();
        TEXTMETRICW tm{};
        LOGFONTW probe = lf;
        dc.SelectFont(&probe);
        dc.GetTextMetrics(&tm);
        const DWORD type = QFontDatabase::isScalable(family) ? TRUETYPE_FONTTYPE : RASTER_FONTTYPE;
        result = proc(lf, tm, type, CString(u"Western"));
        if (result == 0)
            break;
    }
    dc.SelectFont(nullptr);
    return result;
}
