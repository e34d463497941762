// Reads arbitrary bytes as a text file of unknown encoding, written to disk in the private folder.
// The first byte picks the reader: the merge layer's text reader (mark, UTF-16 and ANSI
// detection, with a small size bound so that the refusal is reached too), a query file, or the
// engine's text file class, read in pieces, opened converted and, on a copy, sought, cut and
// written to.
#include "PrivateFolder.h"

#include "components/database/IniText.h"
#include "components/database/QueryFile.h"
#include "core/CFileUni.h"

#include <cstddef>
#include <cstdint>

namespace {

void ReadPieces(CFileUni& file, int piece)
{
    CString text;
    for (int n = 0; n < 4096 && file.ReadString(&text, piece) > 0; ++n) {
    }
}

void FileUni(const QString& path, uint8_t mode)
{
    const int piece = 1 + (mode >> 3) % 16;
    {
        CFileUni file;
        if (file.Open(CString(path), CFile::modeRead | CFile::shareDenyNone)) {
            file.GetLength();
            ReadPieces(file, piece);
            file.Seek(1, CFile::begin);
            ReadPieces(file, piece);
        }
    }
    {
        CFileUni converted;
        if (converted.Open(CString(path), CFile::modeRead | CFile::shareDenyNone, nullptr, TRUE))
            ReadPieces(converted, piece);
    }
    // A copy opened for writing: cut at a character, extended and written to at its end.
    const QString copy = path + u".copy"_qs;
    QFile::copy(path, copy);
    {
        CFileUni file;
        if (file.Open(CString(copy), CFile::modeReadWrite | CFile::modeNoTruncate | CFile::shareDenyNone)) {
            const LONGLONG length = file.GetLength();
            file.SetLength(length / 2);
            file.SeekToEnd();
            file.WriteString(CString(u"end \u00e9\u20ac"));
            file.SetLength(length + 3);
            file.SeekToBegin();
            ReadPieces(file, piece);
        }
    }
    QFile::remove(copy);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    const QString path = fuzz_files::Folder() + u"text.txt"_qs;
    fuzz_files::WriteFile(path, QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1)));
    QString text, why;
    switch (data[0] % 3) {
    case 0:
        marlo::db::ReadTextFile(path, text, &why, qint64(1) << (8 + (data[0] >> 2) % 10));
        break;
    case 1: {
        marlo::db::QueryFile query;
        query.Load(path, &why);
        break;
    }
    default: FileUni(path, data[0]); break;
    }
    QFile::remove(path);
    return 0;
}
