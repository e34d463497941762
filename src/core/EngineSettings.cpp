/*
 * Keeps one settings pointer for the whole process, without owning it.
 */
#include "core/EngineSettings.h"

namespace {
IEngineSettings* g_settings = nullptr;
}

IEngineSettings* GetEngineSettings() { return g_settings; }
void SetEngineSettings(IEngineSettings* settings) { g_settings = settings; }
