// The drawing-target base of the printer object and the screen measuring target: the unit
// scaler and the number of colours of the target.
#pragma once
#include "printing/CUnitScaler.h"

class CQuintaraDC {
public:
    CUnitScaler& GetScaler() { return m_scaler; }
    const CUnitScaler& GetScaler() const { return m_scaler; }
    LONG GetColors() const { return m_nColors; }

protected:
    // 2 to the power (bits x planes), bits taken down to 24, 16, 8, 4 or 1.
    static LONG ColorsOf(int bitsPixel, int planes);

    CUnitScaler m_scaler;
    LONG m_nColors = 2;
};
