// The printer record of a label file: the "Printer" stream and the printer's keys of the text
// form. Every size read from a file is checked before it is used; a block that does not describe
// itself is not applied (the document keeps the stream as it was read).
#include "printing/QnPrinter.h"

#include "core/CDbgReport.h"
#include "core/CMarloApp.h"
#include "core/EngineMessageBox.h"
#include "core/ResString.h"
#include "document/CLabelDoc.h"
#include "document/PrintServices.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CMemFile.h"
#include "platform/system/Profile.h"
#include "printing/CDriverModels.h"
#include "printing/CPrinterDatas.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr UINT kStrSwitchFailed = 0x57A;
constexpr UINT kStrOtherPrinter = 0x5FA;
// Each "dm" key of the text form carries 32 bytes, that is 64 hexadecimal digits, which fits
// within kMaxKeyValue.
constexpr size_t kKeyBytes = 32;
// The offsets are those of the ANSI structure, since stored blocks are handled as bytes and may be
// shorter than the full structure.
constexpr size_t kSizeOffset = offsetof(DEVMODEA, dmSize);
constexpr size_t kExtraOffset = offsetof(DEVMODEA, dmDriverExtra);
constexpr size_t kCopiesOffset = offsetof(DEVMODEA, dmCopies);
// This word is touched only after the block is known to reach kKrvDevModeSize.
constexpr size_t kKrvFlagOffset = 316;
// Names and "dm" values are read at most this long.
constexpr int kMaxRecordText = 259;
constexpr int kMaxKeyValue = 127;

// Reading byte by byte needs no alignment and fixes the low byte first. The caller must make sure
// that both bytes lie inside the block.
WORD Word(const BYTE* b, size_t at) { return WORD(b[at] | b[at + 1] << 8); }
void PutWord(BYTE* b, size_t at, WORD w)
{
    b[at] = BYTE(w);
    b[at + 1] = BYTE(w >> 8);
}

// Without a document the current version applies, so none of the adjustments for older files are
// made.
WORD DocumentVersion(CLabelDoc* doc) { return doc ? doc->GetFileVersion() : CLabelDoc::kCurrentFileVersion; }
} // namespace

QnPrinter* QnPrinter::OfDocument(const CLabelDoc* pDoc)
{
    return pDoc ? pDoc->GetPrinter() : nullptr;
}

QByteArray QnPrinter::CurrentState()
{
    // Model and printer specification come first as UTF-8 text separated by a newline, then the
    // raw device mode. The bytes are copied, so the result stays valid when the device mode is
    // replaced.
    QByteArray state = (GetModelName() + u"\n" + GetPrinterSpec()).qstr().toUtf8();
    // A record the printer did not take is kept whatever happens to the device mode in use.
    if (DEVMODEA* block = m_bRecordApplied ? GetDevMode() : nullptr)
        state += QByteArray(reinterpret_cast<const char*>(block), qsizetype(DevModeBlockSize(block)));
    return state;
}

QnPrinter::LoadOptions QnPrinter::GetLoadOptions() const
{
    // Options set on this printer take precedence over the application's. Without an application
    // object the defaults of LoadOptions apply.
    if (m_bOwnLoadOptions)
        return m_loadOptions;
    LoadOptions options;
    if (CMarloApp* app = AfxGetMarloApp()) {
        options.loadPrinter = app->GetLoadPrinter();
        options.loadPrinterSetup = app->GetLoadPrinterSetup();
        options.noWarning = app->GetDoNotDisplayWarning();
    }
    return options;
}

// ---- reading the stored record

void QnPrinter::ReadRecordIdentity(CArchive& ar, WORD version, StoredRecord& record)
{
    // The string is read whole and shortened afterwards, so the archive stands at the next field
    // even when a name is too long.
    auto read = [&](CString& s) {
        ar.ReadCString(s);
        if (s.GetLength() > kMaxRecordText)
            s = s.Left(kMaxRecordText);
    };
    // Records before version 420 hold no model. Reading one there would take the printer name for
    // the model and shift every field after it.
    if (version >= 420)
        read(record.model);
    read(record.name);
    read(record.port);
}

void QnPrinter::ReadRecordDevMode(CArchive& ar, StoredRecord& record)
{
    // A 16-bit count precedes the bytes, so the buffer cannot exceed 65535 bytes whatever the file
    // says. A count of 0 means a record without a device mode, which is not the same as a refused
    // one.
    WORD n = 0;
    ar >> n;
    record.hasDevMode = n > 0;
    // Refused until the whole block is read: a stream cut short leaves a record that says so.
    record.refused = record.hasDevMode;
    record.devMode.assign(n, 0);
    if (n > 0 && ar.Read(record.devMode.data(), n) != n)
        AfxThrowArchiveException(CArchiveException::endOfFile);
    // The block is judged after it has been read in full, so even a refused one leaves the archive
    // behind its last byte.
    record.refused = record.hasDevMode && !IsStoredDevModeSound(record.devMode.data(), record.devMode.size());
}

QByteArray QnPrinter::UpgradeRecord(const QByteArray& bytes, WORD version)
{
    // Rewrites an older record in the current form: before 504 the copy count becomes 1, before
    // 420 an empty model is put in front. The order matters, because the block's position is
    // computed in the bytes before anything is prepended.
    QByteArray out = bytes;
    if (version < 504) {
        QByteArray copy = bytes;
        CMemFile file(reinterpret_cast<BYTE*>(copy.data()), UINT(copy.size()));
        // A record that cannot be read to the end throws inside this block. The exception is
        // absorbed and the copy count stays as stored, while the model step below still runs.
        try {
            CArchive ar(&file, CArchive::load | CArchive::bNoFlushOnDelete);
            StoredRecord record;
            ReadRecordIdentity(ar, version, record);
            ReadRecordDevMode(ar, record);
            // The block's place: what follows it is counted by reading it.
            qsizetype rest = 0;
            char scratch[4096];
            for (UINT got; (got = ar.Read(scratch, sizeof scratch)) > 0;)
                rest += got;
            // The start is found by counting back from the end: in a record of 500 bytes with a
            // 220-byte block and 20 bytes after it, the block starts at 260.
            const qsizetype at = bytes.size() - rest - qsizetype(record.devMode.size());
            if (record.hasDevMode && !record.refused && at >= 0)
                PutWord(reinterpret_cast<BYTE*>(out.data()), size_t(at) + kCopiesOffset, 1);
            ar.Close();
        } catch (CException&) {
        }
    }
    if (version < 420) {
        CMemFile file;
        {
            // The archive itself writes the empty string, so its stored form matches what
            // ReadCString expects. Closing the archive flushes it before the file's length is
            // taken.
            CArchive ar(&file, CArchive::store);
            ar.WriteCString(CString());
            ar.Close();
        }
        QByteArray model(qsizetype(file.GetLength()), '\0');
        file.SeekToBegin();
        file.Read(model.data(), UINT(model.size()));
        out.prepend(model);
    }
    return out;
}

BOOL QnPrinter::ReadRecordText(LPCTSTR lpszFile, LPCTSTR lpszSection, StoredRecord& record)
{
    auto read = [&](LPCTSTR key, int limit) {
        CString s = marlo::GetProfileStringCS(lpszSection, key, u"", lpszFile);
        return s.GetLength() > limit ? s.Left(limit) : s;
    };
    record.name = read(u"PrinterName", kMaxRecordText);
    if (record.name.IsEmpty())
        return FALSE;
    record.port = read(u"Port", kMaxRecordText);
    record.model = read(u"PrinterModel", kMaxRecordText);
    std::vector<CString> values;
    // Keys are numbered from dm1 without gaps, and the first empty one ends the block. The loop
    // also stops once the keys read could hold kMaxTextDevModeSize bytes. A block of 220 bytes
    // takes seven keys, the last with 28 bytes.
    for (size_t i = 1; values.size() * kKeyBytes < kMaxTextDevModeSize; ++i) {
        CString key;
        key.Format(u"dm%d", int(i));
        const CString value = read(key, kMaxKeyValue);
        if (value.IsEmpty())
            break;
        values.push_back(value);
    }
    // Keys that are present but do not decode give a refused record, not one without a block;
    // otherwise ReadWrite would let the device context read its own settings instead.
    record.hasDevMode = !values.empty();
    if (record.hasDevMode)
        record.refused = !DecodeDevModeKeys(values, record.devMode) || record.devMode.size() > kMaxTextDevModeSize ||
                         !IsStoredDevModeSound(record.devMode.data(), record.devMode.size());
    // A refused block is still a success here, because the printer name and port remain usable for
    // choosing the printer.
    return TRUE;
}

BOOL QnPrinter::IsStoredDevModeSound(const BYTE* block, size_t size)
{
    if (!block || size < kMinStoredDevModeSize)
        return FALSE;
    // The two lengths inside the block must add up exactly to the bytes present: a dmSize of 156
    // with 64 private bytes needs 220, not 219 or 221. The sum is made in size_t and cannot wrap.
    const size_t dmSize = Word(block, kSizeOffset);
    const size_t extra = Word(block, kExtraOffset);
    if (dmSize < kMinStoredDevModeSize || dmSize + extra != size)
        return FALSE;
    // A thermal driver's record is read and written at fixed offsets up to its flag word.
    if (size >= 150 && dmSize <= 148) {
        // The surrounding test ensures that this word exists and lies in the driver's private
        // part, behind the standard fields.
        const WORD sig = Word(block, 148);
        if ((sig == 0x7E40 || sig == 0x7E41) && size < kKrvDevModeSize)
            return FALSE;
    }
    return TRUE;
}

std::vector<BYTE> QnPrinter::FitStoredDevMode(const std::vector<BYTE>& stored, const DEVMODEA* current, WORD version)
{
    // Adapts a stored block to the layout the driver uses now; an empty result means there is
    // nothing to apply.
    if (!current || !IsStoredDevModeSound(stored.data(), stored.size()))
        return {};
    const size_t inUse = DevModeBlockSize(current);
    // The buffer takes the larger of both sizes and starts as zeros, so when the stored block is
    // shorter the remainder is zero.
    std::vector<BYTE> block(std::max(stored.size(), inUse), 0);
    std::memcpy(block.data(), stored.data(), stored.size());
    const size_t storedSize = Word(block.data(), kSizeOffset);
    const size_t storedExtra = Word(block.data(), kExtraOffset);
    const size_t curSize = current->dmSize;
    const size_t curExtra = current->dmDriverExtra;
    // Example: stored 148 + 100, in use 156 + 80. The buffer has 248 bytes, 80 private bytes move
    // from 148 to 156, bytes 148 to 155 and 236 to 247 become zero, and the header then says 156
    // and 80. With equal standard sizes the stored bytes and both size words stay as they are.
    if (storedSize != curSize) {
        // The private bytes follow the standard part of the layout in use; standard fields the
        // stored layout did not have are zero, not private bytes.
        const size_t moved = std::min(storedExtra, curExtra);
        // The source is the untouched stored block, not the buffer, so nothing already overwritten
        // is copied.
        std::memmove(block.data() + curSize, stored.data() + storedSize, moved);
        if (curSize > storedSize)
            std::memset(block.data() + storedSize, 0, curSize - storedSize);
        if (curSize + moved < block.size())
            std::memset(block.data() + curSize + moved, 0, block.size() - curSize - moved);
        PutWord(block.data(), kSizeOffset, WORD(curSize));
        PutWord(block.data(), kExtraOffset, WORD(curExtra));
    }
    if (version < 504 && block.size() >= kCopiesOffset + 2)
        PutWord(block.data(), kCopiesOffset, 1);
    return block;
}

std::vector<CString> QnPrinter::DevModeKeys(const BYTE* block, size_t size)
{
    // The high half of each byte is written first, so 0x4F becomes "4F". The last key is shorter
    // when the size is no multiple of 32, and an empty block gives no keys.
    static const char16_t kHex[] = u"0123456789ABCDEF";
    std::vector<CString> keys;
    for (size_t at = 0; at < size; at += kKeyBytes) {
        std::u16string digits;
        for (size_t i = at; i < std::min(size, at + kKeyBytes); ++i) {
            digits += kHex[block[i] >> 4];
            digits += kHex[block[i] & 0xF];
        }
        keys.emplace_back(digits.c_str());
    }
    return keys;
}

// Reverses DevModeKeys, accepting lower case digits too. An odd number of digits or a foreign
// character fails the whole decoding, and the output may then hold the bytes decoded so far, so it
// must not be used.
BOOL QnPrinter::DecodeDevModeKeys(const std::vector<CString>& values, std::vector<BYTE>& out)
{
    auto digit = [](char16_t c) {
        if (c >= u'0' && c <= u'9')
            return int(c - u'0');
        if (c >= u'A' && c <= u'F')
            return int(c - u'A' + 10);
        if (c >= u'a' && c <= u'f')
            return int(c - u'a' + 10);
        return -1;
    };
    out.clear();
    for (const CString& value : values) {
        if (value.GetLength() % 2)
            return FALSE;
        for (int i = 0; i < value.GetLength(); i += 2) {
            const int hi = digit(value[i]), lo = digit(value[i + 1]);
            if (hi < 0 || lo < 0)
                return FALSE;
            out.push_back(BYTE(hi << 4 | lo));
        }
    }
    return TRUE;
}

// ---- loading

void QnPrinter::LoadRecord(StoredRecord& record, WORD version, BOOL bStream,
                           const std::function<BOOL(StoredRecord&)>& readBlock)
{
    // Both the stream and the text form load through here: find or select the stored printer, warn
    // if it is another one, then fetch and apply the device mode. The present printer is noted
    // first because a failed selection has to return to it.
    const LoadOptions options = GetLoadOptions();
    const CString current = GetPrinterSpec();
    // The model decides when the record has one; the name is compared only for records without a
    // model. Case is ignored.
    BOOL equal = !record.model.IsEmpty() ? record.model.CompareNoCase(GetModelName()) == 0
                                          : record.name.CompareNoCase(GetPrinterName()) == 0;
    BOOL switchFailed = FALSE;
    // A different port alone is enough to select again. If that fails, equal keeps its earlier
    // value, so a matching printer on another port gives no warning and its device mode can still
    // be applied.
    if (options.loadPrinter && !(equal && record.port.CompareNoCase(GetPort()) == 0)) {
        const CString spec = record.name + u"," + record.port;
        if (SelectPrinter(spec, record.model.IsEmpty() ? nullptr : record.model.GetString(), nullptr, FALSE)) {
            m_bFlags |= 0x2;
            equal = TRUE;
        } else {
            // The stored printer is not known here: the previous one (or the default) stays.
            SelectPrinter(current.IsEmpty() ? nullptr : current.GetString(), nullptr, nullptr, TRUE);
            switchFailed = TRUE;
        }
    }
    // Bit 0x1 marks a document whose stored printer is not the one in use, bit 0x2 one for which
    // the printer was switched. Both loaders clear the two before they start.
    if (!equal)
        m_bFlags |= 0x1;
    if (!equal && !options.noWarning) {
        CString text;
        text.Format(LoadResString(switchFailed ? kStrSwitchFailed : kStrOtherPrinter), record.name.GetString());
        EngineMessageBox(16, text, MB_OK, 0, bStream ? u"Marlou" : nullptr);
    }
    // Settings of another printer are not applied. Returning before the callback also means that a
    // stream stays in front of the device mode's count.
    if (!options.loadPrinterSetup || !equal)
        return;
    // FALSE from the callback means that it has dealt with the settings itself and nothing is left
    // to do.
    if (!readBlock(record))
        return;
    // A record without a device mode has nothing more to set and counts as applied, whereas a
    // refused one leaves m_bRecordApplied FALSE.
    if (!record.hasDevMode) {
        m_bRecordApplied = TRUE;
        return;
    }
    if (record.refused) {
        TRACE_TEXT(nullptr, u"QnPrinter : stored device mode refused (its sizes do not describe it)");
        return;
    }
    ApplyStoredDevMode(record, version, bStream);
}

void QnPrinter::ApplyStoredDevMode(const StoredRecord& record, WORD version, BOOL bStream)
{
    // The device mode in use supplies the layout to fit to. The data entry is found only through
    // m_pDC, so passing the test below also proves that m_pDC is not null.
    DEVMODEA* current = GetDevMode();
    CDriverModels* models = DriverModels();
    CPrinterDatas* data = m_pDC && models ? models->FindPrinterDatas(m_pDC->GetDataKey()) : nullptr;
    if (!current || !data)
        return;
    // The text form passes 0xFFFF as version, which keeps its copy count from being reset to 1.
    const std::vector<BYTE> fitted = FitStoredDevMode(record.devMode, current, bStream ? version : 0xFFFF);
    if (fitted.empty())
        return;
    try {
        // The block is handed to SetDevMode and not deleted here. If memory runs out, this
        // client's device mode is removed and the record does not count as applied.
        BYTE* block = new BYTE[fitted.size()];
        std::memcpy(block, fitted.data(), fitted.size());
        data->SetDevMode(m_pDC->GetClientId(), reinterpret_cast<DEVMODEA*>(block), fitted.size());
    } catch (const std::bad_alloc&) {
        data->RemoveDevMode(m_pDC->GetClientId());
        return;
    }
    // The pointer is fetched anew because the one taken above belongs to the device mode before
    // the replacement.
    DEVMODEA* applied = GetDevMode();
    if (applied && QnPrintDC::HasKrvSignature(applied) && DevModeBlockSize(applied) >= kKrvDevModeSize) {
        BYTE* b = reinterpret_cast<BYTE*>(applied);
        // Bit 8 of the flag word is set just for the duration of ResetDC: a word of 1 becomes 9
        // and then 1 again. The device mode is fetched and measured once more afterwards, since
        // the reset may have replaced it.
        PutWord(b, kKrvFlagOffset, WORD(Word(b, kKrvFlagOffset) | 8));
        ResetDC();
        if ((applied = GetDevMode()) != nullptr && DevModeBlockSize(applied) >= kKrvDevModeSize) {
            b = reinterpret_cast<BYTE*>(applied);
            PutWord(b, kKrvFlagOffset, WORD(Word(b, kKrvFlagOffset) & ~8));
        }
    } else {
        ResetDC();
    }
    m_bRecordApplied = TRUE;
}

void QnPrinter::Serialize(CArchive& ar)
{
    TRACE_ENTER(nullptr);
    // An archive without a label document leaves the known document in place, and the file version
    // is then taken from that one.
    if (auto* doc = dynamic_cast<CLabelDoc*>(ar.m_pDocument))
        m_pDoc = doc;
    if (ar.IsStoring()) {
        DEVMODEA* block = m_pDC ? GetDevMode() : nullptr;
        // The order of model, name, port, count and bytes is the one ReadRecordIdentity and
        // ReadRecordDevMode expect for current versions; change them together.
        ar.WriteCString(GetModelName());
        ar.WriteCString(GetPrinterName());
        ar.WriteCString(GetPort());
        const size_t n = DevModeBlockSize(block);
        // The count has 16 bits, so a larger block is stored as 0 and reads back as a record
        // without a device mode.
        if (n > 0xFFFF) {
            ar << WORD(0);
        } else {
            ar << WORD(n);
            if (n > 0)
                ar.Write(block, UINT(n));
        }
        TRACE_EXIT(nullptr);
        return;
    }
    // Clears the two load results, 0x1 and 0x2; the font and barcode bits, 0x8 and 0x4, are kept.
    m_bFlags &= BYTE(~0x3);
    m_bRecordApplied = FALSE;
    const WORD version = DocumentVersion(m_pDoc);
    StoredRecord record;
    ReadRecordIdentity(ar, version, record);
    // The device mode is read through a callback so that LoadRecord can settle the printer first
    // and leave the block unread when it is not wanted.
    LoadRecord(record, version, TRUE, [&](StoredRecord& r) {
        ReadRecordDevMode(ar, r);
        return TRUE;
    });
    TRACE_EXIT(nullptr);
}

void QnPrinter::ReadWrite(CLabelDoc* pDoc, LPCTSTR lpszFile, LPCTSTR lpszSection, BOOL bLoad)
{
    TRACE_ENTER(nullptr);
    if (pDoc)
        m_pDoc = pDoc;
    if (!bLoad) {
        WritePrivateProfileString(lpszSection, u"PrinterName", GetPrinterName(), lpszFile);
        WritePrivateProfileString(lpszSection, u"Port", GetPort(), lpszFile);
        if (DEVMODEA* block = m_pDC ? GetDevMode() : nullptr) {
            m_pDC->SaveDevMode(lpszFile, block, FALSE);
            const std::vector<CString> keys = DevModeKeys(reinterpret_cast<const BYTE*>(block), DevModeBlockSize(block));
            // The numbering starts at 1 because ReadRecordText begins with dm1.
            for (size_t i = 0; i < keys.size(); ++i) {
                CString key;
                key.Format(u"dm%d", int(i + 1));
                WritePrivateProfileString(lpszSection, key, keys[i], lpszFile);
            }
        }
        TRACE_EXIT(nullptr);
        return;
    }
    m_bFlags &= BYTE(~0x3);
    m_bRecordApplied = FALSE;
    StoredRecord record;
    // A section without a printer name leaves the selected printer alone, though the flags of the
    // previous load are already cleared.
    if (!ReadRecordText(lpszFile, lpszSection, record)) {
        TRACE_EXIT(nullptr);
        return;
    }
    // The text form has no version step, so it is treated as current.
    LoadRecord(record, CLabelDoc::kCurrentFileVersion, FALSE, [&](StoredRecord& r) {
        if (!r.hasDevMode && m_pDC) {
            // No block in the file: the device context reads its own from the same file.
            m_pDC->GetDevMode(lpszFile, 3);
            ResetDC();
            m_bRecordApplied = TRUE;
            return FALSE;
        }
        return TRUE;
    });
    TRACE_EXIT(nullptr);
}
