// The automation error holder: the one place of the process where automation members record
// the code of their last failure (they answer the client with an empty result), the table of
// the codes and their messages, and the object-gone error a call on a deleted engine object
// answers. docs/automation.md lists the codes.
#pragma once
#include "platform/automation/CCmdTarget.h"

class COLEErrorManager : public CCmdTarget {
public:
    // The codes the engine records by name.
    enum : WORD {
        kNoError = 0,
        kErrorObjectNotFound = 1500,
        kErrorCreateObject = 1501,
        kErrorDocumentInsertFile = 1103, // recorded without a row of the table
        // A call reached an automation object whose engine object was deleted (its document
        // closed, or the object was removed): the call fails with this code and does nothing.
        kErrorObjectGone = 1507,
    };

    struct Entry {
        LONG code;
        const char16_t* message;
    };
    // The code table in its order, ended by the pair (0xFFFF, null).
    static const Entry* GetTable();

    // The holder of the process.
    static COLEErrorManager& Get();

    // Records code as the last error; nothing else happens.
    void SetError(WORD code) { m_wLastError = code; }
    // The last recorded code (0 until the first failure; no call clears it).
    WORD GetError() const { return m_wLastError; }
    // The message of a code: the string table's text of the code, else the table's own text,
    // else a generic text naming the number. Never empty.
    static CString GetErrorText(WORD code);
    // The message of the last recorded code.
    CString GetLastErrorText() const { return GetErrorText(m_wLastError); }
    // Records code and raises it to the calling client as a dispatch exception carrying the
    // code and its message (the EXCEPINFO's wCode and description). Used where a call must
    // fail rather than answer an empty result.
    [[noreturn]] void RaiseError(WORD code);

    // The string-table id of a code's message, and of the generic text ("%u" is the code).
    static UINT MessageId(WORD code) { return kMessageIdBase + code; }
    static constexpr UINT kMessageIdBase = 20000;
    static constexpr UINT kGenericMessageId = 19999;

private:
    COLEErrorManager();
    WORD m_wLastError = 0;
};
