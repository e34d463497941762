// The unit scaler of a drawing target: its extent in dots, the same extent in hundredths of a
// millimetre and its resolution, for every conversion between the label's units and the
// target's dots.
#pragma once
#include "platform/foundation/CRect.h"

class CUnitScaler {
public:
    // The reference length in dots, the same length in hundredths of a millimetre, the
    // resolution in dots per inch.
    void SetExtent(double x, double y) { m_extentX = x; m_extentY = y; }
    void SetPhysicalSize(double x, double y) { m_sizeX = x; m_sizeY = y; }
    void SetResolution(double x, double y) { m_resX = x; m_resY = y; }
    // The printer's names for the first two.
    void SetRounding(double x, double y) { SetExtent(x, y); }
    void SetFactors(double x, double y) { SetPhysicalSize(x, y); }

    double GetExtentX() const { return m_extentX; }
    double GetExtentY() const { return m_extentY; }
    double GetSizeX() const { return m_sizeX; }
    double GetSizeY() const { return m_sizeY; }
    double GetResolutionX() const { return m_resX; }
    double GetResolutionY() const { return m_resY; }

    // Dots to hundredths of a millimetre, in place.
    void ToMetric(POINT& pt) const;
    void Scale(POINT& pt) const { ToMetric(pt); }
    // Hundredths of a millimetre to dots, in place.
    void ToDevice(POINT& pt) const;
    // Width and height converted as a point, then the corner; the size is kept (also negative).
    void RectToDevice(RECT& rc) const;
    // Hundredths of a millimetre per dot, truncated.
    CSize GetMetricPerDot() const;
    // Dots to points (steps of 0.01) and points to dots (whole dots).
    void ToPoints(float& x, float& y) const;
    void PointsToDots(float& x, float& y) const;

    LONG& GetColorCount() { return m_colors; }
    LONG GetColorCount() const { return m_colors; }
    void SetColorCount(LONG n) { m_colors = n; }

private:
    double m_extentX = 1, m_extentY = 1;
    double m_sizeX = 1, m_sizeY = 1;
    double m_resX = 96, m_resY = 96;
    LONG m_colors = 2;
};
