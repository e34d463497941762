// Reads arbitrary bytes as what other stations and stored labels hand the shared values. The
// first byte picks the reader, the second (where one is read) a setting of it; the rest is the
// bytes read:
//   0-2  a file of the shared folder under the name a variable would use: a shared counter's,
//        form value's or free value's. It is read, written back unchanged (its bytes must stay
//        as they were), its number taken, and a changed value written and read again.
//   3    a shared pick list's file: read, its entries looked up, its text built and parsed
//        again, edited under its hold (a value deleted, one added) and the folder's lists read.
//   4    a shared counter's file stepped by a counter variable (the second byte picks the
//        counter's base and direction), as a print run steps it.
//   5    a shared value's record as a stored label holds it: loaded, its file written and read
//        under the name, stored; what it stored loads and stores again the same.
//   6    a pick-list file under a file name of the input's own (the second byte is the name's
//        length): the folder's lists are read and written through their collection.
// The wait on a held file is made short: nothing else holds the folder's files.
#include "PrivateFolder.h"

#include "document/CLabelDoc.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CMemFile.h"
#include "platform/system/IniStore.h"
#include "variables/CCounter.h"
#include "variables/CCounterField.h"
#include "variables/CSharedCollection.h"
#include "variables/CSharedCounter.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/VariableKinds.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

const QString& SharedFolder()
{
    static const QString folder = [] {
        const QString f = fuzz_files::Folder() + u"shared/"_qs;
        QDir().mkpath(f);
        CShared::SetDefaultFolder(CString(f));
        CShared::SetDefaultTimeOut(10);
        return f;
    }();
    return folder;
}

QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file the input left in the shared folder goes, whatever its name.
void EmptyFolder(const QString& folder)
{
    QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        dir.remove(name);
}

template <class Value> void ReadValue(const CString& extension, const QByteArray& bytes)
{
    // The file goes where the value looks for it (the name in lower case, escaped).
    Value value(CString(u"Value"), FALSE, extension);
    fuzz_files::WriteFile(value.GetPath().qstr(), bytes);
    // Read and written back unchanged, the file keeps its bytes, whatever it holds.
    if (value.Read() && value.Write() && FileBytes(value.GetPath().qstr()) != bytes)
        std::abort();
    value.GetNumber();
    value.SetValue(value.GetValue() + u"1");
    value.Write();
    value.Read();
}

void ReadList(const CString& extension, const QString& folder, const QByteArray& bytes)
{
    fuzz_files::WriteFile(folder + u"value"_qs + extension.qstr(), bytes);
    {
        CSharedLists list(CString(u"Value"), extension, nullptr);
        list.GetDefaultValue();
        CString first;
        for (LONG i = 0; i < list.GetValueCount(); ++i)
            if (CShared* entry = list.GetValueAt(i)) {
                entry->GetNumber();
                if (i == 0)
                    first = entry->GetValue();
            }
        list.FindValue(first);
        const CString text = list.BuildText();
        CSharedLists again(CString(u"Again"), extension, nullptr);
        again.ParseText(text);
        again.AddValue(CString(u"added"));
        again.Write();
        list.Edit([&](CSharedLists& l) {
            l.DeleteValue(first);
            l.AddNumbered(CString(u"numbered"), l.GetValueCount() + 1);
        });
    }
    CSharedListsCollection lists(extension);
    lists.Refresh();
}

// A shared counter's file stepped twice by a counter variable of the given base.
void StepCounter(uint8_t setting, const QByteArray& bytes)
{
    static const WORD kBases[] = {10, 2, 8, 16, 26, 36, 255};
    RegisterVariableKinds();
    CLabelDoc doc;
    CVariableField* slot =
        doc.GetVariableManager()->CreateVariable(kVarTypeCounter, CString(u"Value"), 255, FALSE, -1, FALSE);
    auto* field = slot ? DYNAMIC_DOWNCAST(CCounterField, slot->GetVariable()) : nullptr;
    if (!field)
        return;
    CCounter* counter = field->GetCounter();
    counter->SetBase(kBases[setting % std::size(kBases)]);
    if (counter->GetBase() == 255)
        counter->SetCustomSet(CString(u"xyz"));
    counter->SetIncrement(CString(setting & 0x80 ? u"-1" : u"1"));
    counter->SetLimits(CString(), CString());
    counter->SetShared(TRUE);
    if (CSharedCounter* shared = counter->GetSharedCounter())
        fuzz_files::WriteFile(shared->GetPath().qstr(), bytes);
    counter->Increment();
    counter->Increment();
    field->GetValueText();
}

// A shared value's record loaded from the bytes; FALSE when they are not one.
bool LoadRecord(CShared& value, const QByteArray& bytes)
{
    QByteArray copy = bytes;
    CMemFile file(reinterpret_cast<BYTE*>(copy.data()), UINT(copy.size()));
    try {
        CArchive ar(&file, CArchive::load);
        value.Serialize(ar);
        ar.Close();
        return true;
    } catch (CException&) {
        return false;
    }
}

QByteArray StoreRecord(CShared& value)
{
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        value.Serialize(ar);
        ar.Close();
    }
    QByteArray out(qsizetype(file.GetLength()), '\0');
    file.SeekToBegin();
    file.Read(out.data(), UINT(out.size()));
    return out;
}

void ReadRecord(const QByteArray& bytes)
{
    CSharedForm value(CString(u"Value"), FALSE, CString(u".fom"));
    if (!LoadRecord(value, bytes))
        return;
    const CString name = value.GetName();
    // The record's file, under the record's own name and extension, stays in the shared folder.
    value.SetName(name);
    value.Write();
    value.Read();
    const QByteArray stored = StoreRecord(value);
    CSharedForm again(CString(u"Again"), FALSE, CString(u".fom"));
    if (!LoadRecord(again, stored) || StoreRecord(again) != stored)
        std::abort(); // what the engine stored must load back as it was
}

void ReadListFolder(uint8_t nameLength, const QByteArray& bytes, const QString& folder)
{
    const QByteArray name = bytes.left(nameLength);
    // A name the system takes as a file name of the folder itself.
    if (name.isEmpty() || name.contains('/') || name.contains('\0') || name == "." || name == "..")
        return;
    fuzz_files::WriteFile(folder + QFile::decodeName(name) + u".lst"_qs, bytes.mid(nameLength));
    CSharedListsCollection lists(CString(u".lst"));
    for (LONG i = 0; i < lists.GetCount(); ++i)
        if (CSharedLists* list = lists.GetAtIndex(i)) {
            lists.Find(list->GetName());
            list->GetValueCount();
            list->AddValue(CString(u"added"));
        }
    lists.Write();
    if (lists.GetCount() > 0)
        lists.RemoveAt(0);
    lists.Write();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    const QString& folder = SharedFolder();
    static const char16_t* const kExtensions[] = {u".cpt", u".fom", u".fre", u".lst"};
    const int kind = data[0] % 7;
    const uint8_t setting = size > 1 ? data[1] : 0;
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const QByteArray afterSetting = rest.mid(1);
    if (kind < 4) {
        const CString extension(kExtensions[kind]);
        switch (kind) {
        case 0: ReadValue<CSharedCounter>(extension, rest); break;
        case 1: ReadValue<CSharedForm>(extension, rest); break;
        case 2: ReadValue<CSharedFree>(extension, rest); break;
        default: ReadList(extension, folder, rest); break;
        }
    } else if (kind == 4) {
        StepCounter(setting, afterSetting);
    } else if (kind == 5) {
        ReadRecord(rest);
    } else {
        ReadListFolder(setting, afterSetting, folder);
    }
    EmptyFolder(folder);
    marlo::FlushIniCache();
    return 0;
}
