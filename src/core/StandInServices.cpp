#include "core/StandInServices.h"

#include "core/CVokSettings.h"
#include "core/EngineSettings.h"
#include "drawing/CDrawEllipse.h"
#include "drawing/CDrawImage.h"
#include "drawing/CDrawLine.h"
#include "drawing/CDrawPolygon.h"
#include "drawing/CDrawRectangle.h"
#include "platform/system/Profile.h"

#include <array>

BOOL CPrintersManager::Init(const CString& devicesDefinitionFile, const CString& printerListFile) {
    m_families.clear();
    m_models.clear();
    for (const CString& line : marlo::GetProfileSectionCS(u"PRINTERS", printerListFile)) {
        const int eq = line.Find(u'=');
        if (eq >= 0)
            m_families.push_back(line.Mid(eq + 1));
    }
    for (const CString& family : m_families)
        for (const CString& model : marlo::GetProfileKeyNamesCS(family, devicesDefinitionFile))
            m_models.push_back(model);
    return TRUE;
}

namespace {

IEngineSettings* g_protoSettings = nullptr;

// A prototype: the default attributes of one drawing class, settings first..last.
class CStandInPrototype {
public:
    CStandInPrototype(LONG first, LONG last) : m_first(first), m_last(last) {}
    void LoadDefaults() {
        m_values.clear();
        for (LONG id = m_first; id <= m_last && g_protoSettings; ++id)
            m_values.push_back(g_protoSettings->GetStrValue(id));
    }
    // Puts back what it holds; an unchanged value leaves its file alone.
    void SaveDefaults() {
        for (LONG id = m_first; id <= m_last && g_protoSettings; ++id)
            g_protoSettings->SetStrValue(id, m_values[size_t(id - m_first)]);
    }

private:
    LONG m_first, m_last;
    std::vector<CString> m_values;
};

enum { TEXT_STATICS, COUNT };
std::array<std::unique_ptr<CStandInPrototype>, COUNT> g_prototypes;

void create(int which, LONG first, LONG last) {
    g_prototypes[which] = std::make_unique<CStandInPrototype>(first, last);
    if (which != TEXT_STATICS)
        g_prototypes[which]->LoadDefaults();
}

void destroy(int which) {
    if (!g_prototypes[which])
        return;
    if (which != TEXT_STATICS)
        g_prototypes[which]->SaveDefaults();
    g_prototypes[which].reset();
}

} // namespace

void SetPrototypeSettings(IEngineSettings* settings) { g_protoSettings = settings; }
IEngineSettings* GetPrototypeSettings() { return g_protoSettings; }

void CreateTextStatics() { create(TEXT_STATICS, 0, -1); }
void DeleteTextStatics() { destroy(TEXT_STATICS); }

int CountPrototypes() {
    int n = 0;
    for (auto& p : g_prototypes)
        n += p ? 1 : 0;
    n += GetImagePrototype() ? 1 : 0;
    n += GetLinePrototype() ? 1 : 0;
    n += GetRectanglePrototype() ? 1 : 0;
    n += GetEllipsePrototype() ? 1 : 0;
    n += GetPolygonPrototype() ? 1 : 0;
    return n;
}
