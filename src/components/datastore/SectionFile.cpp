#include "components/datastore/SectionFile.h"

#include "platform/storage/Storage.h"
#include "platform/system/IniDocument.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>

namespace marlo::store {

namespace {

// The most a settings file's read asks for at a time.
constexpr qint64 kReadPart = 64 * 1024;

const QByteArray kCompoundSignature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

// Releases an interface when it goes out of scope.
template <class I> struct Held {
    I* p = nullptr;
    ~Held()
    {
        if (p) p->Release();
    }
};

// A stream's bytes, or nothing when it is larger than a whole file may be or when they exceed
// what is left of *budget (which they lessen).
bool ReadStream(IStream* stream, QByteArray* out, ULONGLONG* budget)
{
    STATSTG st;
    if (FAILED(stream->Stat(&st, STATFLAG_NONAME)) || st.cbSize > ULONGLONG(SectionFile::kMaxFileBytes))
        return false;
    out->resize(qsizetype(st.cbSize));
    ULONG read = 0;
    if (FAILED(stream->Read(out->data(), ULONG(out->size()), &read)) || read > *budget) return false;
    *budget -= read;
    out->truncate(qsizetype(read));
    return true;
}

// The "key=value" entries of a section of a parsed document, in file order.
SectionFile::Entries EntriesOf(const IniDocument& doc, const QString& section)
{
    SectionFile::Entries entries;
    for (const QString& key : doc.KeyNames(section))
        if (const QString* value = doc.Value(section, key)) entries.emplace_back(key, *value);
    return entries;
}

} // namespace

bool SectionFile::Parse(const QByteArray& bytes)
{
    m_sections.clear();
    if (bytes.startsWith(kCompoundSignature)) {
        if (ParseCompound(bytes)) return true;
        m_sections.clear();
        return false;
    }
    const IniDocument doc = IniDocument::Parse(bytes);
    for (const QString& name : doc.SectionNames()) m_sections.emplace_back(name, EntriesOf(doc, name));
    return true;
}

bool SectionFile::ParseCompound(const QByteArray& bytes)
{
    Held<ILockBytes> memory;
    Held<IStorage> root;
    if (FAILED(CreateILockBytesOnMemory(bytes.constData(), size_t(bytes.size()), &memory.p)) ||
        FAILED(StgOpenStorageOnILockBytes(memory.p, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &root.p)))
        return false;
    Held<IEnumSTATSTG> elements;
    if (FAILED(root.p->EnumElements(0, nullptr, 0, &elements.p))) return false;
    // The streams of a sound file together hold no more than the file: streams that share
    // sectors and claim more would be read, and held, over and over.
    ULONGLONG budget = ULONGLONG(bytes.size());
    STATSTG st;
    ULONG fetched = 0;
    while (elements.p->Next(1, &st, &fetched) == S_OK && fetched == 1) {
        if (st.type != STGTY_STREAM) continue; // storages of a later form are left alone
        Held<IStream> stream;
        QByteArray text;
        if (FAILED(root.p->OpenStream(st.pwcsName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream.p)) ||
            !ReadStream(stream.p, &text, &budget))
            return false;
        // the stream's lines come before any header: they are its document's unnamed section
        m_sections.emplace_back(st.pwcsName.qstr(), EntriesOf(IniDocument::Parse(text), QString()));
    }
    return true;
}

bool SectionFile::Load(const QString& path)
{
    m_sections.clear();
    QFile f(path);
    if (path.isEmpty() || !QFileInfo(path).isFile() || f.size() > kMaxFileBytes || !f.open(QIODevice::ReadOnly))
        return false;
    // Read to the end of the file, in parts: Qt sizes its buffer to the count asked for, whatever
    // the file holds, and a file's reported size may be short of what it holds (a file that grew
    // meanwhile, procfs). One byte past the limit tells that the file outgrew it.
    QByteArray bytes;
    while (bytes.size() <= kMaxFileBytes) {
        const QByteArray part = f.read(std::min<qint64>(kReadPart, kMaxFileBytes + 1 - bytes.size()));
        if (part.isEmpty())
            break;
        bytes += part;
    }
    return bytes.size() <= kMaxFileBytes && Parse(bytes);
}

SectionFile::Entries SectionFile::Section(const QString& name) const
{
    const QString wanted = IniDocument::Fold(name);
    for (const auto& [section, entries] : m_sections)
        if (IniDocument::Fold(section) == wanted) return entries;
    return {};
}

std::vector<QString> SectionFile::SectionNames() const
{
    std::vector<QString> names;
    for (const auto& section : m_sections)
        names.push_back(section.first);
    return names;
}

} // namespace marlo::store
