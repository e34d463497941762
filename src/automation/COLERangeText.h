// COLERangeText: the text range of a text object (its SelText member). A client selects part
// of the text through it and reads, replaces or cuts the selected characters. A successful
// Select keeps a detached copy of the selected runs with a Font object over that copy.
#pragma once
#include "platform/automation/CCmdTarget.h"
#include "platform/automation/DispatchMap.h"
#include "platform/automation/OleAuto.h"

class CDrawText;
class CIFontEx;

class COLERangeText : public CCmdTarget {
    DECLARE_DISPATCH_MAP()
public:
    explicit COLERangeText(CDrawText* text);
    ~COLERangeText() override;

    // The text goes: the copy and its Font object go with it; a client that still holds the
    // range reaches nothing.
    void Detach();
    // Clients' releases never delete the range while its text lives.
    void OnFinalRelease() override;
    // Once its text went every client call answers the object-gone error.
    BOOL IsConnected() override { return m_pText != nullptr; }

    BOOL IsLive() const;
    CDrawText* GetRange() const { return m_pRange; }

    // ---- automation members
    LPDISPATCH AutoGetFont();
    void AutoSetFont(LPDISPATCH font);
    BSTR AutoGetValue();
    void AutoSetValue(LPCTSTR value);
    long AutoGetBackColor();
    void AutoSetBackColor(long colour);
    long AutoGetForeColor();
    void AutoSetForeColor(long colour);
    BOOL AutoGetIsEmpty();
    void AutoSelect(const VARIANT& start, const VARIANT& end);
    void AutoCut();
    void AutoCopy();
    void AutoPaste();

private:
    void DropRange();

    CDrawText* m_pText = nullptr;
    CDrawText* m_pRange = nullptr;
    CIFontEx* m_pFont = nullptr;
};
