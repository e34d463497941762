// Settings of the data-entry grid of a document's form variables, and the
// form-prompt mode that decides how a print request walks through the labels.
#pragma once
#include "platform/foundation/CString.h"

class CArchive;
class CLabelDoc;

class CFillerGrid {
public:
    CFillerGrid();
    virtual ~CFillerGrid();

    // The "Form" stream; loading corrects the values by the file version.
    virtual void Serialize(CArchive& ar, int nFileVersion);
    // The text form: one key per field in the section (bRead FALSE writes).
    void ReadWrite(CLabelDoc* pDoc, LPCTSTR lpszFile, LPCTSTR lpszSection, BOOL bRead);

    int PromptMode = 0;
    int WidthCol1 = 50;
    int Col1PourcentWidth = 50;
    int DisplayRowHeader = 1;
    int DisplayGridLine = 1;
    int LockForm = 0;
    int FitTextToCellHeight = 0;
    int MoveLines = 1;
};
