// The variable manager's stream of a label document, stored and loaded, and a document of a
// given file version, for the tests that read the streams of older files.
#pragma once
#include "document/CLabelDoc.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CMemFile.h"
#include "variables/CVariableFieldManager.h"

#include <gtest/gtest.h>

#include <QtCore/QByteArray>

#include <cstdlib>

// A label document that says its file is of the given version.
class VersionDoc : public CLabelDoc {
public:
    explicit VersionDoc(WORD v) : version(v) {}
    WORD GetFileVersion() const override { return version; }
    WORD version;
};

// The variable manager's stream of the document.
inline QByteArray Store(CLabelDoc& doc)
{
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        ar.m_pDocument = &doc;
        doc.GetVariableManager()->Serialize(ar);
        ar.Close();
    }
    const auto n = file.GetLength();
    BYTE* p = file.Detach();
    QByteArray bytes(reinterpret_cast<const char*>(p), qsizetype(n));
    free(p);
    return bytes;
}

// Loads a variable manager's stream into the document, which must read all of it.
inline void Load(CLabelDoc& doc, const QByteArray& bytes)
{
    QByteArray copy = bytes;
    CMemFile file(reinterpret_cast<BYTE*>(copy.data()), UINT(copy.size()));
    CArchive ar(&file, CArchive::load);
    ar.m_pDocument = &doc;
    doc.GetVariableManager()->Serialize(ar);
    EXPECT_TRUE(ar.IsBufferEmpty());
}
