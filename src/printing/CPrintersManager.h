// CPrintersManager: the engine's register of printers, and the PrinterSystem automation object.
// It knows the thermal-printer families ("PRINTERS.INF"), their models (the devices-definition
// file), the installed thermal printers (section "DEVICES" of the user settings file) and the
// spooler's printers (CUPS destinations and the built-in file printers, asked afresh each time).
// It adds, moves and deletes device entries, switches a document's printer, and manages CUPS
// queues through the server's administration requests.
#pragma once
#include "automation/COLEStringCollection.h"
#include "platform/automation/CCmdTarget.h"
#include "platform/foundation/CString.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CFileStream;
class CLabelDoc;
class QnPrinter;

class CPrintersManager : public CCmdTarget {
public:
    CPrintersManager();
    ~CPrintersManager() override;
    void OnFinalRelease() override {}

    // Makes the storage object's client and names the devices-definition file to it (FALSE,
    // with nothing loaded, when the object cannot be made), then reads the printer list file.
    // The devices-definition file is read through the storage object at every request.
    BOOL Init(const CString& devicesFile, const CString& printersFile);
    // The user settings file holding "DEVICES"; empty: the application's (profile file 1).
    void SetSettingsFile(const CString& file) { m_strSettingsFile = file; }
    CString GetSettingsFile() const;
    // The open documents, for the walks that release or rename their printers.
    typedef std::function<std::vector<CLabelDoc*>()> DocumentLister;
    void SetDocumentLister(DocumentLister lister) { m_documents = std::move(lister); }

    // ---- lists (each appends)
    void ListFamilies(std::vector<CString>& out);
    void ListModels(std::vector<CString>& out, const CString& family);
    void ListDevices(std::vector<CString>& out, BOOL bFull);
    void ListWindowsPrinters(std::vector<CString>& out);
    void ListPrinters(std::vector<CString>& out, int kind);
    // The ports of this station: CUPS queues (with their device URIs), serial and USB devices,
    // "FILE:"; raw TCP "host:port" is taken as typed.
    static std::vector<CString> ListPorts();
    // Whether a port text is one the engine may hand to a driver or the print server: a listed
    // device, "FILE:", a CUPS queue, "host:port", with no control characters, each optionally
    // behind "->".
    static BOOL IsValidPort(const CString& port);

    // ---- device entries
    BOOL FindDevice(const CString& name, CString* value = nullptr);
    void WriteDevice(const CString& name, const CString* value);
    static CString StripPort(const CString& value);
    void RemoveDevicePort(const CString& name, const CString& port);
    void MoveDevice(const CString& oldName, CString newName, CString port);
    BOOL AddDevice(CString model, CString& name, const CString& port, const CString& family, BOOL bKeepName);
    CString ReadModelValue(const CString& family, const CString& model);
    BOOL FindModel(const CString& model, CString* family, CString* driverField = nullptr, CString* modelField = nullptr);
    BOOL FindPrinterPort(const CString& name, CString& port);

    // ---- documents
    short SwitchDocumentPrinter(QnPrinter* printer, const CString& spec, BOOL bWindows);
    void ReleaseDocumentPrinters(const CString& spec);
    void RenameDocumentPrinters(const CString& oldName, const CString& newName, const CString& port);
    BOOL SwitchTo(QnPrinter* printer, CString spec, CString port, BOOL bRedirect, long options);

    // ---- the PrinterSystem automation members
    LPDISPATCH Families();
    LPDISPATCH Models(const VARIANT& family);
    LPDISPATCH Printers(const VARIANT& kind);
    LPDISPATCH Ports();
    CString Add(LPCTSTR model, LPCTSTR port, const VARIANT& redirect);
    void Remove(LPCTSTR spec);
    void Rename(LPCTSTR spec, LPCTSTR newName);
    void ChangePort(LPCTSTR spec, LPCTSTR port, const VARIANT& redirect);
    DECLARE_DISPATCH_MAP()

private:
    enum { kWindowsList, kKrvList, kFamilyList, kAllList, kPortList, kModelList, kListCount };
    LPDISPATCH Fill(int which, const std::vector<CString>& items);
    std::vector<CString> SectionKeys(const CString& family);
    std::vector<CLabelDoc*> Documents();
    // TRUE for a printer switched to; otherwise error 1300 is recorded and the answer is FALSE.
    static BOOL SwitchedOrFailed(short switched);
    // A switch to the printer requested that cannot be made: the trace says why, error 1300 is
    // recorded and the answer is FALSE.
    BOOL SwitchRefused(const CString& requested, const CString& why);
    // The CUPS queue of that name (not the built-in file printers); FALSE when the server does
    // not know it or does not answer (then error says why).
    static BOOL IsCupsQueue(const CString& name, std::string* error);
    // Records error 1300 and raises it with the print server's own text.
    [[noreturn]] static void RaiseCupsError(const std::string& text);
    // IsCupsQueue for a call on a printer: a server that does not answer is raised, a queue it
    // does not know records error 1300; TRUE for a queue it knows.
    static BOOL CheckCupsQueue(const CString& name);

    // The client of the storage object that reads the devices-definition file.
    std::unique_ptr<CFileStream> m_pStore;
    CString m_strDevicesFile;
    CString m_strSettingsFile;
    std::vector<CString> m_families; // "PRINTERS.INF", read once
    COLEStringCollectionPtr m_lists[kListCount];
    DocumentLister m_documents;
};
