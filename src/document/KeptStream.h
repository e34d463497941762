// The bytes of one stream of a label file, kept as they were read so that a save can write them
// back unchanged. The document keeps a stream this way when its reader could not take all of it
// (objects or variables a reader does not know, bytes after what the reader takes), when the
// stream belongs to something that is not there to read it (a tag object without an RFID
// printer) and for the printer record made on another station; no byte of such a stream is lost
// by opening and saving the label.
#pragma once
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CString.h"
#include "platform/storage/Storage.h"

#include <QtCore/QByteArray>

class CKeptStream {
public:
    explicit CKeptStream(const char16_t* name) : m_name(name) {}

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
