/*
 * Creates the option block on demand and replaces it by copy, keeping the recorded size and the
 * has-data flag in step.
 */
#include "drawing/CSpecificOption.h"

IMPLEMENT_SERIAL(CSpecificOption, CObject, 1)

BOOL CSpecificOption::Allocate()
{
    if (!m_bHasData && m_wSize != 0) {
        m_data.assign(m_wSize, 0);
        m_bHasData = TRUE;
    }
    return m_bHasData;
}

void CSpecificOption::SetData(const BYTE* data, WORD n)
{
    if (!data || n == 0) {
        Free();
        m_wSize = n;
        return;
    }
    m_data.assign(data, data + n);
    m_wSize = n;
    m_bHasData = TRUE;
}
