// Reads arbitrary bytes as a value file of a variable, written to the data folder. The first byte
// picks the reader: the value file of a form variable (read into the variable, written back and
// read again), the value file of a counted variable (held, read, stepped and written through the
// held file, as printing does), or an accumulator file (the running total a counter adds to).
#include "PrivateFolder.h"

#include "platform/system/IniStore.h"
#include "variables/CCounter.h"
#include "variables/CImportField.h"
#include "variables/CInputFormat.h"
#include "variables/COutputFormat.h"
#include "variables/CShared.h"

#include <cstddef>
#include <cstdint>

namespace {

const QString& DataFolder()
{
    static const QString folder = [] {
        const QString data = fuzz_files::Folder() + u"data/"_qs;
        const QString shared = fuzz_files::Folder() + u"shared/"_qs;
        QDir().mkpath(data);
        QDir().mkpath(shared);
        CInputFormat::SetDefaultDataFolder(CString(data));
        COutputFormat::SetAccumulatorFolder(CString(data));
        CShared::SetDefaultFolder(CString(shared));
        // Nothing else holds the folder's files: a held file is a fault, not a wait.
        CShared::SetDefaultTimeOut(10);
        return data;
    }();
    return folder;
}

void FormValue()
{
    CImportField v(nullptr, TRUE);
    v.SetValue(u"start", FALSE);
    CInputFormat& in = *v.GetInputFormat();
    in.SetFromAFile(TRUE);
    in.SetFileName(u"value.txt");
    in.SyncValueFile(CString(), FALSE);
    v.SetValue(v.GetValueText() + u"1", FALSE);
    in.WriteValueFile(CString(), TRUE);
    in.SyncValueFile(CString(), FALSE);
}

void CountedValue()
{
    CImportField v(nullptr, TRUE);
    v.SetValue(u"1", FALSE);
    v.GetCounter()->SetIncrement(u"+1");
    CInputFormat& in = *v.GetInputFormat();
    in.SetFromAFile(TRUE);
    in.SetFileName(u"value.txt");
    BOOL held = FALSE;
    if (v.HoldStepStore(&held)) {
        v.AfterPrint(2);
        CString text;
        in.ReadLockedValue(&text);
        if (held)
            v.ReleaseStepStore();
    }
}

void Accumulator(uint8_t amount)
{
    COutputFormat format;
    format.SetAccumulatorFile(u"value.txt");
    format.AddToAccumulator(LONGLONG(amount) - 128);
    format.AddToAccumulator(1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    const QString file = DataFolder() + u"value.txt"_qs;
    fuzz_files::WriteFile(file, QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1)));
    switch (data[0] % 3) {
    case 0: FormValue(); break;
    case 1: CountedValue(); break;
    default: Accumulator(data[0]); break;
    }
    QFile::remove(file);
    marlo::FlushIniCache();
    return 0;
}
