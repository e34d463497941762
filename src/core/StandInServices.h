// STAND-INS, to be deleted when the subsystems that own these land:
// - CPrintersManager (printing): reads the device and printer list files, nothing more.
#pragma once
#include "platform/foundation/CString.h"

#include <vector>

struct IDispatch;

class CPrintersManager {
public:
    CPrintersManager() = default;
    virtual ~CPrintersManager() = default;
    // Families: the values of section "PRINTERS" of the printer list file; models: the keys
    // of each family's section in the devices-definition file.
    BOOL Init(const CString& devicesDefinitionFile, const CString& printerListFile);
    const std::vector<CString>& GetFamilies() const { return m_families; }
    const std::vector<CString>& GetModels() const { return m_models; }
    // STUB until the PrinterSystem automation object lands: no dispatch interface.
    IDispatch* GetIDispatch(BOOL) { return nullptr; }

private:
    std::vector<CString> m_families;
    std::vector<CString> m_models;
};
