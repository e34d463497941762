// Reads arbitrary bytes as a file of the shared folder, written there under the name a variable
// would use. The first byte picks the kind: a shared counter, form value or free value (read,
// its number taken, written back), or a shared pick list (read, its text built, written back,
// and the folder's lists refreshed). The wait on a held file is made short: nothing else holds
// the folder's files.
#include "PrivateFolder.h"

#include "platform/system/IniStore.h"
#include "variables/CSharedCollection.h"
#include "variables/CSharedCounter.h"

#include <cstddef>
#include <cstdint>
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

template <class Value> void ReadValue(const CString& extension)
{
    Value value(CString(u"Value"), TRUE, extension);
    value.GetNumber();
    value.SetValue(value.GetValue() + u"1");
    value.Write();
    value.Read();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    const QString& folder = SharedFolder();
    static const char16_t* const kExtensions[] = {u".cpt", u".fom", u".fre", u".lst"};
    const int kind = data[0] % 4;
    const CString extension(kExtensions[kind]);
    const QString file = folder + u"Value"_qs + extension.qstr();
    fuzz_files::WriteFile(file, QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1)));
    switch (kind) {
    case 0: ReadValue<CSharedCounter>(extension); break;
    case 1: ReadValue<CSharedForm>(extension); break;
    case 2: ReadValue<CSharedFree>(extension); break;
    default: {
        {
            CSharedLists list(CString(u"Value"), extension, nullptr);
            list.GetDefaultValue();
            for (LONG i = 0; i < list.GetValueCount(); ++i)
                list.GetValueAt(i);
            const CString text = list.BuildText();
            CSharedLists again(CString(u"Again"), extension, nullptr);
            again.ParseText(text);
            again.AddValue(CString(u"added"));
            again.Write();
        }
        CSharedListsCollection lists(extension);
        lists.Refresh();
        QFile::remove(folder + u"Again"_qs + extension.qstr());
        break;
    }
    }
    QFile::remove(file);
    marlo::FlushIniCache();
    return 0;
}
