/*
 * Holds a converter's names and rebuilds the dialog filter entry in each setter, so it matches the
 * fields.
 */
#include "document/CDataConverter.h"

void CDataConverter::SetDllName(LPCTSTR name)
{
    m_strDllName = name ? CString(name) : CString();
    RebuildFilterText();
}

void CDataConverter::SetExtName(LPCTSTR ext)
{
    m_strExtName = ext ? CString(ext) : CString();
    RebuildFilterText();
}

void CDataConverter::SetFilterName(LPCTSTR name)
{
    m_strFilterName = name ? CString(name) : CString();
    RebuildFilterText();
}

void CDataConverter::RebuildFilterText()
{
    // The name "Old" with ".abc" gives "Old (*.abc)|*.abc|".
    m_strFilterText = m_strFilterName + u" (*" + m_strExtName + u")|*" + m_strExtName + u"|";
}
