// STAND-INS, to be deleted when the subsystems that own these land:
// - CPrintersManager (printing): reads the device and printer list files, nothing more;
// - the text prototype (drawing): loads its class's default attributes from the numbered
//   settings at start-up and puts them back at shut-down (the figure and image classes'
//   prototypes are real: drawing/CDrawLine.h, drawing/CDrawImage.h and their siblings);
#pragma once
#include "platform/foundation/CString.h"

#include <memory>
#include <vector>

class CPrintersManager {
public:
    CPrintersManager() = default;
    virtual ~CPrintersManager() = default;
    // Families: the values of section "PRINTERS" of the printer list file; models: the keys
    // of each family's section in the devices-definition file.
    BOOL Init(const CString& devicesDefinitionFile, const CString& printerListFile);
    const std::vector<CString>& GetFamilies() const { return m_families; }
    const std::vector<CString>& GetModels() const { return m_models; }

private:
    std::vector<CString> m_families;
    std::vector<CString> m_models;
};

class IEngineSettings;
// The settings the prototypes use (the application binds it before creating them).
void SetPrototypeSettings(IEngineSettings* settings);
IEngineSettings* GetPrototypeSettings();

void CreateTextStatics();
void CreateImagePrototype();
void CreateLinePrototype();
void CreateRectanglePrototype();
void CreateEllipsePrototype();
void CreatePolygonPrototype();
void DeleteTextStatics();
void DeleteLinePrototype();
void DeleteRectanglePrototype();
void DeleteEllipsePrototype();
void DeletePolygonPrototype();
void DeleteImagePrototype();
// How many prototypes exist (tests).
int CountPrototypes();
