// Fuzz target: any bytes as the merge layer's outside texts. The first byte chooses the reader:
// a data file read through the CSV defaults or through a descriptor made from the first part of
// the input (moves in every direction, every field read), a query file (its queries readied and
// checked), or a connection text (taken apart, rebuilt, checked). None may crash, read outside its
// buffers, hang or allocate without bound.
#include "components/database/AsciiDescriptor.h"
#include "components/database/AsciiSource.h"
#include "components/database/ConnectionText.h"
#include "components/database/OdbcConnection.h"
#include "components/database/QueryFile.h"

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QString>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

using namespace marlo::db;

namespace {

const QString& DataPath()
{
    static QString path = [] {
        char name[] = "/tmp/fuzz_merge_XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        return QString::fromLocal8Bit(name);
    }();
    return path;
}

void ReadAll(const QByteArray& data, const AsciiDescriptor& layout)
{
    {
        QFile f(DataPath());
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
        f.write(data);
    }
    AsciiSource src;
    if (!src.Open(DataPath(), layout)) return;
    qsizetype chars = 0;
    auto fields = [&] {
        for (int i = 0; i <= src.FieldCount(); ++i) chars += src.Text(i).size() + src.Value(i).toString().size();
    };
    int steps = 0;
    do {
        fields();
    } while (src.MoveNext() && ++steps < 4096);
    src.MovePrevious();
    fields();
    src.MoveLast();
    fields();
    src.MoveTo(2);
    fields();
    src.MoveFirst();
    fields();
    if (chars < 0) abort();
}

QString Text(const uint8_t* p, size_t n, bool utf16)
{
    if (utf16) return QString(reinterpret_cast<const QChar*>(p), qsizetype(n / 2));
    return QString::fromUtf8(reinterpret_cast<const char*>(p), qsizetype(n));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    switch (mode % 5) {
    case 0:
        ReadAll(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), AsciiDescriptor::PlainCsv());
        break;
    case 1: {
        // "descriptor\0data"
        const uint8_t* zero = static_cast<const uint8_t*>(memchr(data, 0, size));
        const size_t head = zero ? size_t(zero - data) : size;
        AsciiDescriptor layout;
        QString why;
        if (AsciiDescriptor::Parse(Text(data, head, false), layout, &why) && zero)
            ReadAll(QByteArray(reinterpret_cast<const char*>(zero + 1), qsizetype(size - head - 1)), layout);
        break;
    }
    case 2: {
        QueryFile q;
        QString why;
        if (q.Parse(Text(data, size, mode & 0x80), &why)) {
            OdbcConnection::CheckDocumentAttributes(q.Connection(), &why);
            OdbcConnection unconnected;
            for (const QueryDefinition& d : q.Queries()) {
                OdbcConnection::IsReadOnlyStatement(d.sql, &why);
                unconnected.PrepareSql(d.sql, &why);
            }
        }
        break;
    }
    case 3: {
        std::vector<ConnAttr> attrs;
        const QString text = Text(data, size, mode & 0x80);
        QString why;
        if (ConnectionText::Parse(text, attrs, &why)) {
            std::vector<ConnAttr> again;
            // what is built from the attributes reads back as the same attributes
            if (!ConnectionText::Parse(ConnectionText::Build(attrs), again) || again.size() != attrs.size()) abort();
            for (size_t i = 0; i < attrs.size(); ++i)
                if (again[i].value != attrs[i].value) abort();
            ConnectionText::WithoutPassword(attrs);
            OdbcConnection::CheckAttributes(attrs, &why);
        }
        break;
    }
    default:
        OdbcConnection::IsReadOnlyStatement(Text(data, size, mode & 0x80), nullptr);
        break;
    }
    return 0;
}
