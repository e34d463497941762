// STAND-IN for the stream owners that are not built yet: the printer ("Printer"), the
// variables ("Variables"), the drawing objects with their OLE items ("Objects") and the RFID
// tag ("RfTagObject", and "RFTagData" of older files).
// Until each owner lands, the document keeps its stream as the bytes read and writes them back
// unchanged, so a document opened and saved loses nothing. Replace each use by the owner's own
// serialization when it lands.
#pragma once
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CString.h"
#include "platform/storage/Storage.h"

#include <QtCore/QByteArray>

class CPassThroughStream {
public:
    explicit CPassThroughStream(const char16_t* name) : m_name(name) {}

    const char16_t* GetName() const { return m_name; }
    // TRUE when a stream was read (an empty one counts).
    BOOL IsPresent() const { return m_bPresent; }
    const QByteArray& GetBytes() const { return m_bytes; }
    void SetBytes(const QByteArray& bytes)
    {
        m_bytes = bytes;
        m_bPresent = TRUE;
    }
    void Clear()
    {
        m_bytes.clear();
        m_bPresent = FALSE;
    }

    // Reads the whole stream of that name; a missing stream leaves nothing present and answers
    // FALSE. A read error throws CFileException (what was read before is dropped).
    BOOL Load(IStorage* pStorage);
    // Writes the bytes into a storing archive; a write error throws CFileException.
    void Store(CArchive& ar) const;

private:
    const char16_t* m_name;
    QByteArray m_bytes;
    BOOL m_bPresent = FALSE;
};
