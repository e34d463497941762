// The engine's client of the picture server ("VokGDI.VokPicture"). The server is reached only by
// dispatch identifier; the members are named by them (Get4 reads property 4, Call114 calls
// method 114). A client that holds no server does nothing and answers 0, FALSE or empty; a
// failure the server raises comes back as the dispatch exception, which the client does not
// catch.
#pragma once
#include "automation/COleDispatchDriverEx.h"
#include "platform/foundation/CRect.h"
#include "platform/foundation/CString.h"

#include <initializer_list>

class IVokPicture : public COleDispatchDriverEx {
public:
    // With bCreate the server is created at once; else the client stays empty.
    explicit IVokPicture(BOOL bCreate = FALSE);
    IVokPicture(const IVokPicture&) = delete;
    IVokPicture& operator=(const IVokPicture&) = delete;

    BOOL Create();
    // Releases the server when one is held (the client becomes empty).
    void Release();
    BOOL IsCreated() const { return m_lpDispatch != nullptr; }

    LONG Get2();
    LONG Get4();
    LONG Get5();
    void Put10(LONG v);
    LONG Get13();
    void Put13(LONG v);
    void Put14(LONG v);
    void Put15(LONG v);
    LONG Get16();
    void Put16(LONG v);
    BOOL Get17();
    void Put18(LONG v);
    LONG Get20();
    void Put20(LONG v);
    LONG Get21();
    void Put21(LONG v);
    LONG Get22();
    // Why the last load, read or draw failed (empty when none did).
    CString GetErrorText();
    void Call108(LPDISPATCH other);
    BOOL Call109();
    CString Call110(LONG which);
    BOOL Call112(const CString& path, const CString& format);
    LONG Call113(LONG form);
    BOOL Call114(LONG handle, LONG kind, LONG reserved);
    BOOL Call117(LONG width, LONG height);
    BOOL Call120(LPUNKNOWN stream, BOOL write);
    // rect: left, top, right, bottom (right and bottom exclusive).
    BOOL Call122(LONG target, const RECT& rect, LONG keepSize);
    void Call124();
    LONG Call201(const VARIANT& batch);

    // A batch of n entries, each a dispatch identifier followed by its values (how many is
    // fixed by the identifier: 7..21 one; 109, 116, 124 none; 112, 117 two; 114, 121, 122
    // three; any other none). The server's answer, 0 for success; -1 when the values run out.
    LONG CallWithArray(int n, std::initializer_list<LONG> values);
};
