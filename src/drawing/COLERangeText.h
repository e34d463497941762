// COLERangeText: the text range of a text object (its SelText member). A client selects part
// of the text through it and reads, replaces or cuts the selected characters. A successful
// Select keeps a detached copy of the selected runs with a Font object over that copy.
//
// CTextStrings: the Strings collection of a text, a view of its runs made anew at every get
// (Count, Parent, Application, Item, Add, Remove, _NewEnum), with its enumerator. Both hold
// the text's liveness token: once the text is deleted they answer as empty.
#pragma once
#include "platform/automation/CCmdTarget.h"
#include "platform/automation/CEnumVariant.h"
#include "platform/automation/DispatchMap.h"
#include "platform/automation/OleAuto.h"

#include <memory>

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

class CTextStrings : public CCmdTarget {
    DECLARE_DISPATCH_MAP()
public:
    explicit CTextStrings(CDrawText* text);
    // Once its text went every client call answers the object-gone error.
    BOOL IsConnected() override { return Text() != nullptr; }

    short AutoGetCount();
    LPDISPATCH AutoGetParent();
    LPDISPATCH AutoGetApplication();
    LPDISPATCH AutoItem(const VARIANT& index);
    LPDISPATCH AutoAdd(const VARIANT& text);
    void AutoRemove(const VARIANT& index);
    LPUNKNOWN AutoGetNewEnum();

private:
    CDrawText* Text() const { return m_alive ? *m_alive : nullptr; }
    std::shared_ptr<CDrawText*> m_alive;
};

class CTextStringsEnum : public CEnumVariantTarget {
public:
    CTextStringsEnum(std::shared_ptr<CDrawText*> alive, int index);

protected:
    HRESULT OnNext(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override;
    HRESULT OnSkip(ULONG celt) override;
    HRESULT OnReset() override;
    HRESULT OnClone(IEnumVARIANT** ppEnum) override;

private:
    std::shared_ptr<CDrawText*> m_alive;
    int m_nIndex = 0; // the next run, from 0
};
