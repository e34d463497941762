// The few settings calls the core helpers make, by numbered setting id. The settings client of
// the application implements it; tests give a small table.
#pragma once
#include "platform/foundation/CString.h"

class IEngineSettings {
public:
    virtual ~IEngineSettings() = default;
    virtual long GetLngValue(long id) = 0;
    virtual CString GetStrValue(long id) = 0;
    virtual void SetStrValue(long id, const CString& value) = 0;
};

// The numbers of the settings that several parts of the engine read.
constexpr long kSettingSharedFileTimeOut = 19;  // shared files' time-out, in milliseconds
constexpr long kSettingPrinterFontsModified = 45;
constexpr long kSettingLastPrinter = 56;

// The process-wide settings access (NULL until the application binds its settings client).
IEngineSettings* GetEngineSettings();
void SetEngineSettings(IEngineSettings* settings);
