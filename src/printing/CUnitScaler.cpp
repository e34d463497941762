/*
 * Converts between dots, hundredths of a millimetre and points by ratios: extent against physical
 * size for the first two, resolution against 72 for points. The work is done in floating point,
 * and POINT and RECT results return to LONG through Cut.
 */
#include "printing/CUnitScaler.h"

#include "core/Units.h"

#include <cmath>
#include <limits>

namespace {
// NaN gives 0 and a value past either end gives that end, because converting those to LONG
// directly is undefined.
LONG Cut(double v)
{
    if (!(v == v))
        return 0;
    if (v >= double(std::numeric_limits<LONG>::max()))
        return std::numeric_limits<LONG>::max();
    if (v <= double(std::numeric_limits<LONG>::min()))
        return std::numeric_limits<LONG>::min();
    return LONG(v);
}
} // namespace

void CUnitScaler::ToMetric(POINT& pt) const
{
    pt.x = Cut(DivideRound(pt.x * m_sizeX, m_extentX));
    pt.y = Cut(DivideRound(pt.y * m_sizeY, m_extentY));
}

void CUnitScaler::ToDevice(POINT& pt) const
{
    pt.x = Cut(DivideRound(pt.x * m_extentX, m_sizeX));
    pt.y = Cut(DivideRound(pt.y * m_extentY, m_sizeY));
}

void CUnitScaler::RectToDevice(RECT& rc) const
{
    // The size is converted apart from the corner, so a box covers the same number of dots
    // wherever it stands; subtracting in double avoids a LONG overflow.
    POINT size{Cut(double(rc.right) - rc.left), Cut(double(rc.bottom) - rc.top)};
    POINT corner{rc.left, rc.top};
    ToDevice(size);
    ToDevice(corner);
    rc = RECT{corner.x, corner.y, Cut(double(corner.x) + size.x), Cut(double(corner.y) + size.y)};
}

CSize CUnitScaler::GetMetricPerDot() const
{
    // 2540 hundredths over 203 dots is 12.51, cut to 12; above 2540 dots per inch the result is 0.
    return CSize(int(std::trunc(m_sizeX / m_extentX)), int(std::trunc(m_sizeY / m_extentY)));
}

void CUnitScaler::ToPoints(float& x, float& y) const
{
    x = float(DivideRoundToStep(x * 72.0, m_resX, 0.01));
    y = float(DivideRoundToStep(y * 72.0, m_resY, 0.01));
}

void CUnitScaler::PointsToDots(float& x, float& y) const
{
    x = float(std::round(x * m_resX / 72.0));
    y = float(std::round(y * m_resY / 72.0));
}
