// The printer record of label files: arbitrary bytes read as the "Printer" stream (identity and
// device-mode block, with every size checked), a block fitted to a device mode in use, the record
// turned into today's layout, and the same bytes read as the text form's keys. The first byte
// picks the file version and the form; two more give the sizes of the device mode in use.
#include "PrivateFolder.h"

#include "document/CLabelDoc.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CMemFile.h"
#include "printing/QnPrinter.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

const WORD kVersions[] = {403, 419, 420, 503, 504, 704};

void Stream(WORD version, const QByteArray& bytes, WORD curSize, WORD curExtra)
{
    QByteArray copy = bytes;
    CMemFile file(reinterpret_cast<BYTE*>(copy.data()), UINT(copy.size()));
    QnPrinter::StoredRecord record;
    try {
        CArchive ar(&file, CArchive::load);
        QnPrinter::ReadRecordIdentity(ar, version, record);
        QnPrinter::ReadRecordDevMode(ar, record);
        ar.Close();
    } catch (CException&) {
    }
    if (record.hasDevMode && !record.refused) {
        // The block in use: a standard part of at least the header, private bytes behind it.
        std::vector<BYTE> inUse(size_t(curSize) + curExtra, 0);
        DEVMODEA* current = reinterpret_cast<DEVMODEA*>(inUse.data());
        current->dmSize = curSize;
        current->dmDriverExtra = curExtra;
        const std::vector<BYTE> fitted = QnPrinter::FitStoredDevMode(record.devMode, current, version);
        if (fitted.size() < std::max(record.devMode.size(), inUse.size()))
            __builtin_trap();
        const DEVMODEA* f = reinterpret_cast<const DEVMODEA*>(fitted.data());
        if (DevModeBlockSize(f) > fitted.size())
            __builtin_trap(); // the fitted block must describe no more than it holds
    }
    const QByteArray upgraded = QnPrinter::UpgradeRecord(bytes, version);
    if (version >= 504 && upgraded != bytes)
        __builtin_trap();
    // Reading a whole record on a printer without a device: nothing is selected or applied.
    QnPrinter printer;
    printer.SetLoadOptions({FALSE, TRUE, TRUE});
    CLabelDoc doc;
    doc.SetFileVersion(version);
    QByteArray again = bytes;
    CMemFile in(reinterpret_cast<BYTE*>(again.data()), UINT(again.size()));
    try {
        CArchive ar(&in, CArchive::load);
        ar.m_pDocument = &doc;
        printer.Serialize(ar);
        ar.Close();
    } catch (CException&) {
    }
}

void Text(const QByteArray& bytes)
{
    const QString path = fuzz_files::Folder() + u"printer.ini"_qs;
    fuzz_files::WriteFile(path, bytes);
    QnPrinter::StoredRecord record;
    const CString file(path);
    if (QnPrinter::ReadRecordText(file, u"General", record) && record.hasDevMode && !record.refused) {
        const std::vector<CString> keys = QnPrinter::DevModeKeys(record.devMode.data(), record.devMode.size());
        std::vector<BYTE> back;
        if (!QnPrinter::DecodeDevModeKeys(keys, back) || back != record.devMode)
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || size > 70000)
        return 0;
    const WORD version = kVersions[(data[0] & 0x7F) % (sizeof kVersions / sizeof kVersions[0])];
    const WORD curSize = WORD(QnPrinter::kMinStoredDevModeSize + data[1]);
    const WORD curExtra = WORD(data[2] * 2);
    const QByteArray bytes(reinterpret_cast<const char*>(data + 3), qsizetype(size - 3));
    if (data[0] & 0x80)
        Text(bytes);
    else
        Stream(version, bytes, curSize, curExtra);
    return 0;
}
