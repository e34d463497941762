/*
 * Rebuilds the printer families and models from two profile files, reading the families first
 * because each one names a section to look up in the second file.
 */
#include "core/StandInServices.h"

#include "platform/system/Profile.h"

BOOL CPrintersManager::Init(const CString& devicesDefinitionFile, const CString& printerListFile) {
    m_families.clear();
    m_models.clear();
    for (const CString& line : marlo::GetProfileSectionCS(u"PRINTERS", printerListFile)) {
        // An entry without "=" has no value and is skipped.
        const int eq = line.Find(u'=');
        if (eq >= 0)
            m_families.push_back(line.Mid(eq + 1));
    }
    for (const CString& family : m_families)
        for (const CString& model : marlo::GetProfileKeyNamesCS(family, devicesDefinitionFile))
            m_models.push_back(model);
    return TRUE;
}
