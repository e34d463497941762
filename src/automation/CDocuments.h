// CDocuments: the application's list of open label documents, one per live Application object.
// It holds plain pointers (it never deletes a document); the application walks it under
// application lock 1. (The thermal driver's callbacks find the document of a print job through
// the print jobs the driver relay registers, printing/CKrvEventRelay.h.)
#pragma once
#include "platform/foundation/CObject.h"

#include <vector>

class CLabelDoc;

class CDocuments {
public:
    CDocuments() { m_docs.reserve(10); }
    CDocuments(const CDocuments&) = delete;
    CDocuments& operator=(const CDocuments&) = delete;

    // The first position, or none for an empty list.
    POSITION GetFirstDocPosition() const;
    // The document at pos; pos moves on (none after the last).
    CLabelDoc* GetNextDoc(POSITION& pos) const;
    // A null document is ignored.
    void AddDocument(CLabelDoc* doc);
    // Takes off the first entry that holds the document; nothing when absent.
    void RemoveDocument(CLabelDoc* doc);
    int GetCount() const { return int(m_docs.size()); }

private:
    std::vector<CLabelDoc*> m_docs;
};
