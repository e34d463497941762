#include "core/CFileUni.h"

#include "core/CDbgReport.h"
#include "platform/foundation/CodePage.h"
#include "platform/system/Paths.h"
#include "platform/system/SysErrors.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <iconv.h>

namespace {
UINT ResolveCodePage(UINT cp) { return cp == 0 ? marlo::GetAnsiCodePage() : cp; }

bool IsMultiByteCodePage(UINT cp) {
    switch (ResolveCodePage(cp)) {
    case 932: case 936: case 949: case 950: case CP_UTF8: return true;
    default: return false;
    }
}

// Decodes ANSI bytes. With stopAtIncomplete, a multibyte character cut off at the end is left
// unread (*consumed tells how many bytes were used); otherwise it becomes U+FFFD.
// With maxChars >= 0 decoding stops after that many UTF-16 units.
QString DecodeAnsi(const char* data, size_t len, UINT cp, bool stopAtIncomplete, size_t* consumed,
                   qsizetype maxChars = -1) {
    cp = ResolveCodePage(cp);
    if (!IsMultiByteCodePage(cp)) {
        size_t n = maxChars >= 0 ? std::min(len, size_t(maxChars)) : len;
        if (consumed) *consumed = n;
        return marlo::DecodeCodePage(data, n, cp);
    }
    QByteArray name = marlo::CodePageName(cp);
    iconv_t cd = iconv_open("UTF-16LE", name.constData());
    if (cd == (iconv_t)-1) {
        if (consumed) *consumed = len;
        return marlo::DecodeCodePage(data, len, cp);
    }
    qsizetype room = maxChars >= 0 ? maxChars : qsizetype(len) + 2;
    QString out(room + 2, QChar(0));
    char* in = const_cast<char*>(data);
    size_t inLeft = len;
    char* op = reinterpret_cast<char*>(out.data());
    size_t outLeft = size_t(room) * 2;
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &op, &outLeft) != size_t(-1)) break;
        if (errno == E2BIG) break; // maxChars reached
        if (errno == EINVAL && stopAtIncomplete) break;
        if (errno == EILSEQ || errno == EINVAL) {
            if (outLeft < 2) break;
            char16_t rep = 0xFFFD;
            memcpy(op, &rep, 2);
            op += 2;
            outLeft -= 2;
            ++in;
            --inLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        } else {
            break;
        }
    }
    iconv_close(cd);
    if (consumed) *consumed = len - inLeft;
    out.resize(qsizetype((op - reinterpret_cast<char*>(out.data())) / 2));
    return out;
}

bool HasWildcard(const QString& s) { return s.contains(u'*') || s.contains(u'?'); }

// Text tests over bytes of even length read as 16-bit units in one byte order (big-endian
// when reversed). Any passing test makes the content UTF-16:
// - every unit below 0x100 (Latin-1 text, NUL characters included);
// - a unit that is a line break, tab or space (not the ideographic space: its bytes are those
//   of the digit 0 in the other byte order);
// - statistics, little-endian only: at least two units, all of them assigned characters
//   (paired surrogates and NUL allowed), whose high bytes change much less from unit to unit
//   than their low bytes, as they do in text of one script, every unit in a common script. Bytes that are all printable
//   ASCII, that form UTF-8 with multibyte characters or clean text of a double-byte code page
//   stay ANSI.
bool IsPrintableAscii(const uint8_t* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!((b[i] >= 0x20 && b[i] < 0x7F) || b[i] == '\t' || b[i] == '\r' || b[i] == '\n'))
            return false;
    return true;
}

bool IsMultibyteUtf8(const uint8_t* b, size_t n) {
    bool multibyte = false;
    for (size_t i = 0; i < n;) {
        const uint8_t c = b[i];
        size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || (len == 2 && c < 0xC2) || i + len > n)
            return false;
        for (size_t k = 1; k < len; ++k)
            if ((b[i + k] & 0xC0) != 0x80)
                return false;
        multibyte = multibyte || len > 1;
        i += len;
    }
    return multibyte;
}

bool IsCleanDoubleByteText(const uint8_t* b, size_t n, UINT codePage) {
    codePage = ResolveCodePage(codePage);
    if (codePage == CP_UTF8 || !IsMultiByteCodePage(codePage))
        return false;
    iconv_t cd = iconv_open("UTF-16LE", marlo::CodePageName(codePage).constData());
    if (cd == (iconv_t)-1)
        return false;
    char* in = reinterpret_cast<char*>(const_cast<uint8_t*>(b));
    size_t inLeft = n;
    QByteArray out(qsizetype(n) * 2 + 4, Qt::Uninitialized);
    char* op = out.data();
    size_t outLeft = size_t(out.size());
    const bool clean = iconv(cd, &in, &inLeft, &op, &outLeft) != size_t(-1) && inLeft == 0;
    iconv_close(cd);
    return clean;
}

// Units of the scripts that real UTF-16 text without a mark is written in. Short ANSI texts
// ("10\u00b0C", "\u20ac 9,99") read as 16-bit units land in rarely used blocks (CJK extension A,
// subscripts, combining marks for symbols), which keeps them ANSI.
bool IsCommonTextUnit(char16_t u) {
    return u < 0x0530                      // Latin, Greek, Cyrillic, Armenian
        || (u >= 0x0590 && u < 0x0700)      // Hebrew, Arabic
        || (u >= 0x0E00 && u < 0x0E80)      // Thai
        || (u >= 0x2000 && u < 0x2070)      // general punctuation
        || (u >= 0x20A0 && u < 0x20D0)      // currency signs
        || (u >= 0x3000 && u < 0x3100)      // CJK punctuation, kana
        || (u >= 0x4E00 && u < 0xA000)      // CJK unified ideographs
        || (u >= 0xAC00 && u < 0xD7A4)      // Hangul syllables
        || (u >= 0xFF00 && u < 0xFFF0);     // full-width forms
}

bool LooksLikeUtf16(const uint8_t* b, size_t n, bool reversed, UINT codePage) {
    const size_t units = n / 2;
    auto unit = [&](size_t i) -> char16_t {
        return reversed ? char16_t((b[2 * i] << 8) | b[2 * i + 1]) : char16_t(b[2 * i] | (b[2 * i + 1] << 8));
    };
    bool ascii16 = true, controls = false;
    for (size_t i = 0; i < units; ++i) {
        const char16_t u = unit(i);
        ascii16 = ascii16 && u < 0x100;
        controls = controls || u == 0x000D || u == 0x000A || u == 0x0009 || u == 0x0020;
    }
    if (ascii16 || controls)
        return true;
    if (reversed || units < 2 || IsPrintableAscii(b, n) || IsMultibyteUtf8(b, n) || IsCleanDoubleByteText(b, n, codePage))
        return false;

    unsigned long highSteps = 0, lowSteps = 0;
    int previous = -1;
    for (size_t i = 0; i < units; ++i) {
        const char16_t u = unit(i);
        if (QChar::isHighSurrogate(u)) {
            if (i + 1 >= units || !QChar::isLowSurrogate(unit(i + 1)))
                return false;
            ++i;
            continue;
        }
        if (u == 0)
            continue;
        if (!IsCommonTextUnit(u))
            return false;
        const QChar::Category cat = QChar(u).category();
        if (cat == QChar::Other_NotAssigned || cat == QChar::Other_PrivateUse || cat == QChar::Other_Surrogate ||
            cat == QChar::Other_Format || cat == QChar::Other_Control)
            return false;
        if (previous >= 0) {
            highSteps += unsigned(std::abs(int(u >> 8) - (previous >> 8)));
            lowSteps += unsigned(std::abs(int(u & 0xFF) - (previous & 0xFF)));
        }
        previous = u;
    }
    return lowSteps > 0 && highSteps * 2 < lowSteps;
}
} // namespace

BOOL CFileEnum::IsFileExist(LPCTSTR path) {
    if (!path || !*path) return FALSE;
    QString native = marlo::NativePath(path);
    DWORD error = 2; // ERROR_FILE_NOT_FOUND
    if (native.isEmpty()) {
        error = GetLastError();
    } else {
        QFileInfo fi(native);
        if (HasWildcard(fi.fileName())) {
            QDir dir(marlo::ResolvePathNoCase(fi.path()));
            QStringList patterns{fi.fileName()};
            if (fi.fileName().endsWith(QStringLiteral(".*"))) // "name.*" also finds "name" without a dot
                patterns << fi.fileName().chopped(2);
            if (!dir.entryList(patterns, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty())
                return TRUE;
            if (!dir.exists()) {
                error = 3; // ERROR_PATH_NOT_FOUND
            } else if (QDir::match(patterns, QStringLiteral(".")) || QDir::match(patterns, QStringLiteral(".."))) {
                return TRUE; // a folder search also finds the folder's own "." and ".." entries
            }
        } else {
            QFileInfo found(marlo::ResolvePathNoCase(native));
            if (found.exists()) return TRUE;
            if (!QFileInfo(found.path()).isDir()) error = 3;
        }
    }
    SetLastError(error);
    if (theTrace.IsEnabled()) {
        CString line = CString(u"CFileEnum::IsFileExist : ") + path +
                       CString::Formatted(u" Invalid File Handle. Get Last Error reports %u", error);
        theTrace.Trace(__FILE__, __LINE__, nullptr, line);
    }
    return FALSE;
}

CFileUni::CFileUni() : m_pFile(std::make_unique<CFile>()) {}

CFileUni::~CFileUni() {
    try {
        Close();
    } catch (...) {
    }
}

BOOL CFileUni::IsReadOnlyImage() const { return m_pImage && (m_nOpenFlags & 3) == CFile::modeRead; }

BOOL CFileUni::IsOpen() const { return m_pImage || (m_pFile && m_pFile->GetDescriptor() >= 0); }

void CFileUni::SetFilePath(LPCTSTR path) {
    if (m_pImage) m_pImage->SetFilePath(path);
    if (m_pFile) m_pFile->SetFilePath(path);
}

CString CFileUni::GetFilePath() const {
    if (m_pFile) return m_pFile->GetFilePath();
    return m_pImage ? m_pImage->GetFilePath() : CString();
}

void CFileUni::Close() {
    if (m_pImage) {
        // The image of a converted file is the object's own copy: what was written to it stays
        // in memory and the file keeps its content.
        CString path = m_pImage->GetFilePath();
        m_pImage.reset();
        if (!m_pFile) {
            m_pFile = std::make_unique<CFile>();
            m_pFile->SetFilePath(path);
        }
    }
    if (m_pFile && m_pFile->GetDescriptor() >= 0) m_pFile->Close();
}

BOOL CFileUni::Open(LPCTSTR name, UINT openFlags, CFileException* pError, BOOL convert) {
    Close();
    if (!m_pFile) m_pFile = std::make_unique<CFile>();
    m_nMarkLength = 0;
    m_nCharSize = 1;
    m_bUnicode = FALSE;
    m_bSwapped = FALSE;
    m_nOpenFlags = openFlags;
    QString native = name ? marlo::NativePath(name) : QString();
    if (!native.isEmpty()) native = marlo::ResolvePathNoCase(native);
    if (!m_pFile->Open(native.isEmpty() ? name : CString(native).GetString(), openFlags, pError)) return FALSE;
    DetectEncoding(convert);
    return TRUE;
}

void CFileUni::DetectEncoding(BOOL convert) {
    ULONGLONG len = 0;
    try {
        len = m_pFile->GetLength();
        if (len == 0) return;
        if (len > ULONGLONG(INT_MAX)) {
            m_pFile->SeekToBegin();
            return; // far beyond any text file of the engine: taken as ANSI, not read whole
        }
        if (ULONGLONG(m_convBuffer.size()) < len) m_convBuffer.resize(qsizetype(len));
        m_pFile->SeekToBegin();
        UINT got = m_pFile->Read(m_convBuffer.data(), UINT(len));
        len = got;
    } catch (const CException&) {
        return;
    }
    const auto* b = reinterpret_cast<const uint8_t*>(m_convBuffer.constData());
    const size_t n = size_t(len);
    // Decided by the byte-order mark, else by the text tests in both byte orders.
    if (n >= 2 && n % 2 == 0) {
        if (b[0] == 0xFF && b[1] == 0xFE) {
            m_bUnicode = TRUE;
            m_nMarkLength = 2;
        } else if (b[0] == 0xFE && b[1] == 0xFF) {
            m_bUnicode = m_bSwapped = TRUE;
            m_nMarkLength = 2;
        } else {
            const bool forward = LooksLikeUtf16(b, n, false, m_nCodePage);
            const bool reversed = LooksLikeUtf16(b, n, true, m_nCodePage);
            m_bUnicode = forward || reversed;
            m_bSwapped = reversed && !forward;
        }
    }
    if (m_bUnicode) {
        m_nCharSize = 2;
    } else if (convert) {
        try {
            QString text = DecodeAnsi(m_convBuffer.constData(), n, m_nCodePage, false, nullptr);
            auto image = std::make_unique<CMemFile>();
            image->Write(text.constData(), UINT(text.size() * 2));
            image->SetFilePath(m_pFile->GetFilePath());
            m_pFile->Close();
            m_pFile.reset();
            m_pImage = std::move(image);
            m_bUnicode = TRUE;
            m_nCharSize = 2;
            m_nMarkLength = 0;
        } catch (...) {
            // no memory for the image: the file stays open as ANSI
        }
    }
    SeekToBegin();
}

int CFileUni::ReadString(CString* out, int n) {
    CFile* f = m_pImage ? m_pImage.get() : m_pFile.get();
    if (!out || n <= 0 || !IsOpen()) return 0;
    if (m_nCharSize == 2) {
        QString text(n, QChar(0));
        UINT got = f->Read(text.data(), UINT(n) * 2) / 2;
        text.resize(got);
        if (m_bSwapped)
            for (QChar& c : text) c = QChar(char16_t((c.unicode() >> 8) | (c.unicode() << 8)));
        *out = CString(std::move(text));
        return int(got);
    }
    if (m_convBuffer.size() < n) m_convBuffer.resize(n);
    UINT got = f->Read(m_convBuffer.data(), UINT(n));
    size_t used = got;
    bool more = got == UINT(n) && f->GetPosition() < f->GetLength();
    *out = CString(DecodeAnsi(m_convBuffer.constData(), got, m_nCodePage, more, &used));
    if (used < got) f->Seek(-LONGLONG(got - used), CFile::current); // leave the cut character for the next read
    return int(used);
}

int CFileUni::WriteString(const CString& text, int n) {
    if (!IsOpen()) return 0;
    if (n < 0 || n > text.GetLength()) n = text.GetLength();
    if (n == 0) return 0;
    if (IsReadOnlyImage()) return 0; // opened for reading only
    CFile* f = m_pImage ? m_pImage.get() : m_pFile.get();
    if (m_nCharSize == 2) {
        QByteArray bytes(n * 2, Qt::Uninitialized);
        const char16_t* s = text.GetString();
        for (int i = 0; i < n; ++i) {
            char lo = char(s[i] & 0xFF), hi = char(s[i] >> 8);
            bytes[2 * i] = m_bSwapped ? hi : lo;
            bytes[2 * i + 1] = m_bSwapped ? lo : hi;
        }
        f->Write(bytes.constData(), UINT(bytes.size()));
        return n * 2;
    }
    QByteArray bytes = marlo::EncodeCodePage(text.Left(n).qstr(), m_nCodePage);
    f->Write(bytes.constData(), UINT(bytes.size()));
    return int(bytes.size());
}

LONGLONG CFileUni::Seek(LONGLONG n, UINT origin) {
    if (!IsOpen()) return 0;
    CFile* f = m_pImage ? m_pImage.get() : m_pFile.get();
    LONGLONG bytes = n * m_nCharSize;
    if (origin == CFile::begin) bytes += m_nMarkLength;
    f->Seek(bytes, origin);
    return GetPosition();
}

LONGLONG CFileUni::GetLength() const {
    if (!IsOpen()) return 0;
    const CFile* f = m_pImage ? static_cast<const CFile*>(m_pImage.get()) : m_pFile.get();
    LONGLONG len = LONGLONG(f->GetLength());
    return len <= m_nMarkLength ? 0 : (len - m_nMarkLength) / m_nCharSize;
}

LONGLONG CFileUni::GetPosition() const {
    if (!IsOpen()) return 0;
    const CFile* f = m_pImage ? static_cast<const CFile*>(m_pImage.get()) : m_pFile.get();
    LONGLONG pos = LONGLONG(f->GetPosition());
    return pos <= m_nMarkLength ? 0 : (pos - m_nMarkLength) / m_nCharSize;
}

void CFileUni::SetLength(LONGLONG n) {
    // A file opened for reading is never changed, nor is the image made of it.
    if (!IsOpen() || n < 0 || IsReadOnlyImage()) return;
    CFile* f = m_pImage ? m_pImage.get() : m_pFile.get();
    ULONGLONG bytes = ULONGLONG(n) * ULONGLONG(m_nCharSize);
    if (m_nCharSize == 1 && IsMultiByteCodePage(m_nCodePage)) {
        // n characters of a multibyte code page: find where the n-th character ends.
        ULONGLONG len = f->GetLength();
        if (len > ULONGLONG(INT_MAX)) len = ULONGLONG(INT_MAX);
        ULONGLONG pos = f->GetPosition();
        QByteArray content(qsizetype(len), Qt::Uninitialized);
        f->SeekToBegin();
        UINT got = f->Read(content.data(), UINT(len));
        f->Seek(LONGLONG(pos), CFile::begin);
        size_t used = 0;
        QString chars = DecodeAnsi(content.constData(), got, m_nCodePage, true, &used, qsizetype(n));
        // Fewer characters than asked: the file grows by the missing count.
        bytes = chars.size() < n ? got + ULONGLONG(n - chars.size()) : ULONGLONG(used);
    }
    f->SetLength(ULONGLONG(m_nMarkLength) + bytes);
}
