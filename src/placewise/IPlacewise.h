// The wizard's automation object (ProgID "VokPlacewise.Application"): the designer sets the
// wizard's language, fetches its icon and display name, and runs the wizard with its own
// options object as the store.
//
//   DISPID 1  Language      long, read and write: the language index (1 = the first row of the
//                           language table); 0 until set
//   DISPID 2  Connect       long Connect(long window, IDispatch* host, BSTR word): runs the wizard
//                           over the host until it closes; TRUE. A word other than the access
//                           word of the settings file gives FALSE and shows nothing
//   DISPID 3  GetIcon       long GetIcon(BOOL large): an icon handle (32 or 16 pixels), owned by
//                           the caller (DestroyIcon); the handles an object gave go with it
//   DISPID 4  DisplayName   BSTR, read-only: the wizard's title in the current language
//
// Connect's access word is a setting, AccessWord of section [Automation] of the wizard's INI file
// (the file the wizard started by hand writes); none is built into the program, and while the
// setting is empty every Connect is refused. The transport that carries the call decides who may
// call at all (a server accepts only its own user's connections).
#pragma once
#include "platform/automation/CCmdTarget.h"
#include "platform/automation/COleDispatchDriver.h"
#include "platform/automation/COleObjectFactory.h"

#include <QtGui/QImage>

#include <vector>

namespace marlo::placewise {

class CPlacewiseSheet;

inline constexpr CLSID CLSID_Placewise = {0x3E8A51C7, 0x94B2, 0x4F06, {0xA1, 0x7D, 0x52, 0xC9, 0x0B, 0x6E, 0x38, 0xD4}};
inline constexpr char16_t kProgIdPlacewise[] = u"VokPlacewise.Application";

// The designer while Connect runs: its application object (borrowed, no reference taken) and
// its events, which the wizard accepts and ignores.
class CHostEventSink : public CCmdTarget {
    DECLARE_DISPATCH_MAP()
public:
    CHostEventSink() { EnableAutomation(); }
    ~CHostEventSink() override { m_host.DetachDispatch(); }
    void Attach(LPDISPATCH host) { m_host.AttachDispatch(host, FALSE); }
    void Detach() { m_host.DetachDispatch(); }
    LPDISPATCH Host() const { return m_host.m_lpDispatch; }

    void Quit() {}
    void Close() {}
    void DocumentClosed(LPCTSTR) {}

private:
    COleDispatchDriver m_host;
};

class IPlacewise : public CCmdTarget {
    // Named, so that its typed D-Bus interface is org.marlo.Automation.IPlacewise.
    DECLARE_DYNAMIC(IPlacewise)
    DECLARE_DISPATCH_MAP()
public:
    IPlacewise();
    ~IPlacewise() override;

    // The INI file whose [Automation] AccessWord Connect checks; empty: the file the wizard
    // started by hand would use (the environment, then the program's folder).
    static void SetSettingsFile(const CString& file);

    long GetLanguage() { return m_language; }
    void SetLanguage(long language);
    long Connect(long window, LPDISPATCH host, LPCTSTR word);
    long GetIcon(BOOL large);
    BSTR GetDisplayName();

    // The image behind a handle GetIcon gave (null for any other number), and the handle's end.
    static QImage IconImage(long handle);
    static BOOL DestroyIcon(long handle);

    // Ends the wizards the Connects of this object run (and any box open over them) as a
    // cancel, and shows none from then on: its client has gone, so nobody is left to answer
    // them or to take their answers.
    void EndWizard();

private:
    long m_language = 0;
    CHostEventSink m_hostSink;
    std::vector<CPlacewiseSheet*> m_running;   // the wizards Connect runs, outermost first
    bool m_clientGone = false;                  // EndWizard was called: no wizard is shown
};

// The process's class factory of IPlacewise (made on first use). The program registers it with
// the class registry when it serves automation.
COleObjectFactory& PlacewiseFactory();

} // namespace marlo::placewise
