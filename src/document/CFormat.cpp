/*
 * Holds the description of a label stock and moves it between four forms: a comma-separated line
 * in stock files, the binary document stream, named keys in a text file, and automation
 * properties. Tables of member pointers drive the copying, comparing and parsing. Lengths stay in
 * hundredths of a millimetre and are scaled only for the named keys and the properties. In a stock
 * file the type is a section and the name a key in it. Property setters store the value, look the
 * stock up when a name changes, and then notify the document.
 */
#include "document/CFormat.h"

#include "core/CAppData.h"
#include "core/CDbgReport.h"
#include "core/ResString.h"
#include "core/Units.h"
#include "platform/foundation/CArchive.h"
#include "platform/system/Profile.h"

#include <QtCore/QStringList>
#include <climits>

namespace {

// Assumed for a stream when no document can be asked; being above 420, it makes Serialize read the
// auto-size word.
constexpr int kCurrentFileVersion = 704;
constexpr UINT IDS_NO_STOCK = 1478; // the name that stands for no stock
const char16_t kDefaultSection[] = u"DEFAULT";
const char16_t kTypeSection[] = u"TYPE";
const char16_t kDefaultKey[] = u"default";

// Leading decimal number of a field (blanks, sign, digits); 0 when there is none.
LONG FieldNumber(const CString& field)
{
    const QString& s = field.qstr();
    qsizetype i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        neg = s[i++] == '-';
    int64_t v = 0;
    // Stopping at INT_MAX + 1 keeps a long run of digits from overflowing, yet lets "-2147483648"
    // come out whole.
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        v = std::min<int64_t>(v * 10 + (s[i].unicode() - '0'), int64_t(INT_MAX) + 1);
    v = neg ? -v : v;
    return LONG(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
}

// Fields of a stock line: commas separate, and a run of commas counts as one.
std::vector<CString> SplitFields(const CString& line)
{
    std::vector<CString> fields;
    // Dropping empty parts moves later fields down: "1,,3" gives two fields, "1" and "3". A writer
    // must therefore not leave a field empty.
    for (const QString& f : line.qstr().split(QChar(','), Qt::SkipEmptyParts))
        fields.emplace_back(f);
    return fields;
}

bool IsDefaultSection(LPCTSTR section) { return section && CString(section).CompareNoCase(kDefaultSection) == 0; }

LONG AtLeastOne(LONG n) { return n < 1 ? 1 : n; }

// Fields 1 to 15 of a stock line, in their order.
constexpr LONG CFormat::* kLineFields[] = {
    &CFormat::m_nOrientation, &CFormat::m_nPageHeight, &CFormat::m_nPageWidth,  &CFormat::m_nMarginTop,
    &CFormat::m_nMarginLeft,  &CFormat::m_nLabelWidth, &CFormat::m_nLabelHeight, &CFormat::m_nColumns,
    &CFormat::m_nRows,        &CFormat::m_nHorzGap,    &CFormat::m_nVertGap,     &CFormat::m_nCorner,
    &CFormat::m_nDevicePrinter, &CFormat::m_nPaperCode, &CFormat::m_nSupportType,
};

// Everything that describes the stock (all but the document and the changed
// flag): what Copy copies and IsDifferent compares.
constexpr LONG CFormat::* kStockNumbers[] = {
    &CFormat::m_nLabelWidth, &CFormat::m_nLabelHeight, &CFormat::m_nCorner,     &CFormat::m_nPageWidth,
    &CFormat::m_nPageHeight, &CFormat::m_nColumns,     &CFormat::m_nRows,       &CFormat::m_nMarginLeft,
    &CFormat::m_nMarginTop,  &CFormat::m_nHorzGap,     &CFormat::m_nVertGap,    &CFormat::m_nOrientation,
    &CFormat::m_nDevicePrinter, &CFormat::m_nSupportType, &CFormat::m_nPaperCode, &CFormat::m_bAutoSize,
};
// The numeric keys of the text form, in their order, with their read defaults;
// lengths are in the document's unit there.
struct TextKey {
    const char16_t* key;
    LONG CFormat::* field;
    // Text, because the profile read takes its default as text; FieldNumber turns it into a number
    // where one is needed.
    const char16_t* def;
    // A Length is scaled by the unit, a Count is raised to at least 1, and a Code is read as an
    // integer. Counts and codes must also fit 16 bits.
    enum { Length, Count, Code } kind;
};
constexpr TextKey kTextKeys[] = {
    {u"LabelHeight", &CFormat::m_nLabelHeight, u"100000", TextKey::Length},
    {u"LabelWidth", &CFormat::m_nLabelWidth, u"10000", TextKey::Length},
    {u"LabelRadius", &CFormat::m_nCorner, u"0", TextKey::Length},
    {u"PageHeight", &CFormat::m_nPageHeight, u"29700", TextKey::Length},
    {u"PageWidth", &CFormat::m_nPageWidth, u"21000", TextKey::Length},
    {u"HorzNumber", &CFormat::m_nColumns, u"1", TextKey::Count},
    {u"VertNumber", &CFormat::m_nRows, u"1", TextKey::Count},
    {u"PageLeftMargin", &CFormat::m_nMarginLeft, u"0", TextKey::Length},
    {u"PageTopMargin", &CFormat::m_nMarginTop, u"0", TextKey::Length},
    {u"HorzGap", &CFormat::m_nHorzGap, u"0", TextKey::Length},
    {u"VertGap", &CFormat::m_nVertGap, u"0", TextKey::Length},
    {u"PageOrient", &CFormat::m_nOrientation, u"1", TextKey::Code},
    {u"PaperType", &CFormat::m_nSupportType, u"1", TextKey::Code},
    {u"PageSize", &CFormat::m_nPaperCode, u"256", TextKey::Code},
};

// Copied and compared together with kStockNumbers, so a new descriptive text belongs here.
constexpr CString CFormat::* kStockTexts[] = {&CFormat::m_strStockType, &CFormat::m_strStockName, &CFormat::m_strComment};

} // namespace

BEGIN_DISPATCH_MAP(CFormat, CCmdTarget)
    DISP_PROPERTY_EX_ID(CFormat, "Application", 1, GetApplication, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(CFormat, "Parent", 2, GetParent, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(CFormat, "PageHeight", 3, GetPageHeight, SetPageHeight, VT_I4)
    DISP_PROPERTY_EX_ID(CFormat, "PageWidth", 4, GetPageWidth, SetPageWidth, VT_I4)
    DISP_PROPERTY_EX_ID(CFormat, "LabelHeight", 5, GetLabelHeight, SetLabelHeight, VT_I4)
    DISP_PROPERTY_EX_ID(CFormat, "LabelWidth", 6, GetLabelWidth, SetLabelWidth, VT_I4)
    DISP_PROPERTY_EX_ID(CFormat, "MarginLeft", 7, GetMarginLeft, SetMarginLeft, VT_I4)
    DISP_PROPERTY_EX_ID(CFormat, "MarginTop", 8, GetMarginTop, SetMarginTop, VT_I4)
    DISP_PROPERTY_EX_ID(CFormat, "Corner", 9, GetCorner, SetCorner, VT_I4)
    DISP_PROPERTY_EX_ID(CFormat, "HorizontalGap", 10, GetHorizontalGap, SetHorizontalGap, VT_I4)
    DISP_PROPERTY_EX_ID(CFormat, "VerticalGap", 11, GetVerticalGap, SetVerticalGap, VT_I4)
    DISP_PROPERTY_EX_ID(CFormat, "RowCount", 12, GetRowCount, SetRowCountProp, VT_I4)
    DISP_PROPERTY_EX_ID(CFormat, "ColumnCount", 13, GetColumnCount, SetColumnCountProp, VT_I4)
    DISP_PROPERTY_EX_ID(CFormat, "Portrait", 14, GetPortrait, SetPortrait, VT_BOOL)
    DISP_PROPERTY_EX_ID(CFormat, "AutoSize", 15, GetAutoSize, SetAutoSize, VT_BOOL)
    DISP_PROPERTY_EX_ID(CFormat, "StockType", 16, GetStockType, SetStockType, VT_BSTR)
    DISP_PROPERTY_EX_ID(CFormat, "StockName", 17, GetStockName, SetStockName, VT_BSTR)
    DISP_FUNCTION_ID(CFormat, "SaveStock", 18, SaveStock, VT_EMPTY, VTS_NONE)
    DISP_PROPERTY_EX_ID(CFormat, "SupportType", 19, GetSupportType, SetSupportType, VT_I4)
END_DISPATCH_MAP()

CFormat::CFormat(IDocumentLink* pDoc, NoStockFile) : m_pDocument(pDoc) { SetDefaults(FALSE); }

// Starts from the default stock of the custom stock file. When there is no file or its line is
// refused, SetDefaults replaces whatever the failed line left in the fields.
CFormat::CFormat(IDocumentLink* pDoc) : m_pDocument(pDoc)
{
    EnableAutomation();
    // Clients hold a face: the document deletes its stock whatever they still hold.
    EnableClientFace();
    const CString file = CustomStockFile();
    if (!file.IsEmpty() && ReadStockLine(*this, kDefaultSection, kDefaultKey, file)) {
        const std::vector<CString> keys = marlo::GetProfileKeyNamesCS(kDefaultSection, file);
        // The order follows WriteDefaultSection: key 0 is "default" and key 1 is the type, whose
        // value is the stock name.
        if (keys.size() >= 2) {
            m_strStockType = keys[1];
            m_strStockName = marlo::GetProfileStringCS(kDefaultSection, keys[1], u"", file);
        }
        // Set directly, so the document gets no callback during construction.
        m_bChanged = TRUE;
    } else {
        SetDefaults(FALSE);
    }
}

CFormat::~CFormat() = default;

// Empty without a document; the callers test for that and then leave the stock files alone.
CString CFormat::CustomStockFile() const { return m_pDocument ? m_pDocument->GetCustomStockFile() : CString(); }

CString CFormat::NoStockName() { return LoadResString(IDS_NO_STOCK); }

// The name shown for no stock must not pass for a real type or name. If the resource text is empty
// there is nothing to compare, and both names stay.
void CFormat::EmptyNoStockNames()
{
    const CString none = NoStockName();
    if (none.IsEmpty())
        return;
    if (m_strStockType == none)
        m_strStockType.Empty();
    if (m_strStockName == none)
        m_strStockName.Empty();
}

BOOL CFormat::IsTypeFileable() const
{
    // The type names a section of the stock files and a key of "TYPE" and "DEFAULT".
    return IsValidStockText(m_strStockType, TRUE) && IsValidStockText(m_strStockType, FALSE);
}

// Resets to a portrait page of 210 by 297 mm with six labels of 60 by 60 mm. With bKeepNames the
// type, name and comment survive, which lets callers repair an empty size without losing which
// stock it was.
void CFormat::SetDefaults(BOOL bKeepNames)
{
    m_nPageWidth = 21000;
    m_nPageHeight = 29700;
    m_nOrientation = 1;
    m_nMarginLeft = m_nMarginTop = 0;
    m_nHorzGap = m_nVertGap = 0;
    m_nCorner = 0;
    m_nLabelWidth = m_nLabelHeight = 6000;
    m_nColumns = 3;
    m_nRows = 2;
    m_nPaperCode = 9;
    m_nSupportType = -1;
    m_bAutoSize = FALSE;
    m_nDevicePrinter = 0;
    if (!bKeepNames) {
        m_strStockType.Empty();
        m_strStockName.Empty();
        m_strComment.Empty();
    }
}

int CFormat::GetLabelsPerPage() const
{
    // Counts up to 65535 each come from files: their product can pass the int range.
    return int(std::min<int64_t>(int64_t(m_nRows) * m_nColumns, INT_MAX));
}

// Labels count from 1, row by row, and a lower n is taken as 1. With 3 columns, label 5 is row 5 /
// 3 + 1 = 2 and column 5 - 3 = 2; label 6 divides evenly and is column 3 of row 2. The row count
// is not consulted, so a number past the page gives an origin below its last row.
void CFormat::GetLabelOrigin(LONG& x, LONG& y, int n) const
{
    // Counts are kept at 1 or more; the guard keeps a damaged value from dividing by 0.
    const unsigned c = unsigned(AtLeastOne(m_nColumns));
    const unsigned un = unsigned(n < 1 ? 1 : n);
    unsigned row, column;
    if (un % c == 0) {
        row = un / c;
        column = c;
    } else {
        row = un / c + 1;
        column = un - (row - 1) * c;
    }
    // Worked out in 64 bits because a count times a length can pass the 32-bit range; the result
    // is clamped only at the end.
    const int64_t px = int64_t(m_nMarginLeft) + int64_t(column - 1) * (int64_t(m_nLabelWidth) + m_nHorzGap);
    const int64_t py = int64_t(m_nMarginTop) + int64_t(row - 1) * (int64_t(m_nLabelHeight) + m_nVertGap);
    x = LONG(std::clamp<int64_t>(px, INT_MIN, INT_MAX));
    y = LONG(std::clamp<int64_t>(py, INT_MIN, INT_MAX));
}

// When the copied size is empty the numbers fall back to the defaults while the texts stay, so a
// copy need not equal its source. The kept stream tail is not copied.
void CFormat::Copy(const CFormat& o)
{
    for (auto text : kStockTexts)
        this->*text = o.*text;
    for (auto number : kStockNumbers)
        this->*number = o.*number;
    if (IsSizeEmpty())
        SetDefaults(TRUE);
}

BOOL CFormat::IsDifferent(const CFormat& o) const
{
    for (auto text : kStockTexts)
        if (this->*text != o.*text) // names compared exactly
            return TRUE;
    for (auto number : kStockNumbers)
        if (this->*number != o.*number)
            return TRUE;
    return FALSE;
}

// The flag is up only while the document's callback runs. The callback comes even when the value
// was equal, and the flag is what tells the two cases apart.
void CFormat::NotifyChanged(BOOL bChanged)
{
    m_bChanged = bChanged;
    if (m_pDocument)
        m_pDocument->OnFormatChanged(this);
    m_bChanged = FALSE;
}

// Unlike the automation property, this reports a bad count by its result and does not notify the
// document.
BOOL CFormat::SetRowCount(int n)
{
    if (n < 1)
        return FALSE;
    m_nRows = n;
    return TRUE;
}

BOOL CFormat::SetColumnCount(int n)
{
    if (n < 1)
        return FALSE;
    m_nColumns = n;
    return TRUE;
}

// ---------------------------------------------------------------- stock lines

CString CFormat::EscapeComment(const CString& comment)
{
    // The comment is one field of a comma-separated line, so a comma is written as "\_". Doubling
    // the backslash keeps a typed "\_" distinct from an escaped comma: a,b\c becomes a\_b\\c.
    QString out;
    for (QChar c : comment.qstr()) {
        if (c == ',')
            out += QStringLiteral("\\_");
        else if (c == '\\')
            out += QStringLiteral("\\\\");
        else
            out += c;
    }
    return CString(out);
}

CString CFormat::UnescapeComment(const CString& text)
{
    const QString& s = text.qstr();
    QString out;
    for (qsizetype i = 0; i < s.size(); ++i) {
        // Only the two pairs that EscapeComment writes are decoded. A backslash before another
        // character, or at the end, is kept, so "C:\labels" reads unchanged.
        if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '_' || s[i + 1] == '\\')) {
            out += s[i + 1] == '_' ? QChar(',') : QChar('\\');
            ++i;
        } else {
            out += s[i];
        }
    }
    return CString(out);
}

// Besides the ASCII controls this catches U+2028 and U+2029, the Unicode line and paragraph
// separators.
static bool HasControlChar(const QString& s)
{
    for (QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c == QChar(0x2028) || c == QChar(0x2029))
            return true;
    return false;
}

// The two uses refuse different characters: "A=B" passes as a section but not as a key, and "A]B"
// the other way round. A blank text fails as either.
BOOL CFormat::IsValidStockText(const CString& text, BOOL bSection)
{
    const QString& s = text.qstr();
    if (s.trimmed().isEmpty() || HasControlChar(s))
        return FALSE; // a line break would start another line of the file
    if (bSection)
        return !s.contains('[') && !s.contains(']');
    // a key: no "=", and nothing that would read as a section or a comment line
    return !s.contains('=') && !s.startsWith('[') && !s.startsWith(';');
}

// Writes 21 fields: 15 numbers in the order of kLineFields, the comment, the auto-size flag and
// four zeros that ParseStockLine does not read. An empty comment is written as one blank, because
// SplitFields drops empty fields and the flag would slide into the comment's place. In the default
// section the flag is -1 and is ignored on reading.
CString CFormat::FormatStockLine(BOOL bDefaultSection) const
{
    CString line;
    line.Format(_T("%d,%ld,%ld,%ld,%ld,%ld,%ld,%ld,%ld,%ld,%ld,%ld,%d,%d,%d,%s,%d,%u,%lu,%lu,%lu"),
                int(m_nOrientation), long(m_nPageHeight), long(m_nPageWidth), long(m_nMarginTop),
                long(m_nMarginLeft), long(m_nLabelWidth), long(m_nLabelHeight), long(m_nColumns), long(m_nRows),
                long(m_nHorzGap), long(m_nVertGap), long(m_nCorner), int(m_nDevicePrinter), int(m_nPaperCode),
                int(m_nSupportType), m_strComment.IsEmpty() ? CString(_T(" ")) : EscapeComment(m_strComment),
                bDefaultSection ? -1 : int(m_bAutoSize), 0u, 0ul, 0ul, 0ul);
    return line;
}

// Fills this object as it goes, so on FALSE the numbers may already be overwritten. A caller that
// needs its old values must parse into another object, as LookupStock does.
BOOL CFormat::ParseStockLine(const CString& line, BOOL bDefaultSection)
{
    if (line.IsEmpty())
        return FALSE;
    const std::vector<CString> f = SplitFields(line);
    for (size_t i = 0; i < std::size(kLineFields); ++i)
        this->*kLineFields[i] = i < f.size() ? FieldNumber(f[i]) : 0; // a missing field reads as 0
    // Counts and codes go into the "Format" stream as 16-bit words: a value that does not fit
    // reads as a missing field rather than coming back cut from the next save.
    for (LONG CFormat::*field : {&CFormat::m_nColumns, &CFormat::m_nRows, &CFormat::m_nDevicePrinter})
        if (this->*field < 0 || this->*field > 0xFFFF)
            this->*field = 0;
    // The stream holds these three as signed words, hence other limits than for the counts; a
    // support type of -1, as SetDefaults sets, is within them.
    for (LONG CFormat::*field : {&CFormat::m_nOrientation, &CFormat::m_nPaperCode, &CFormat::m_nSupportType})
        if (this->*field < SHRT_MIN || this->*field > SHRT_MAX)
            this->*field = 0;
    m_nColumns = AtLeastOne(m_nColumns); // a count of 0 would divide by zero later
    m_nRows = AtLeastOne(m_nRows);
    // A stock without a width or height is unusable. The comment and the auto-size flag are not
    // yet touched at this point.
    if (m_nLabelWidth == 0 || m_nLabelHeight == 0)
        return FALSE;
    m_strComment = f.size() > 15 ? UnescapeComment(f[15]) : CString();
    m_bAutoSize = (f.size() > 16 && !bDefaultSection) ? FieldNumber(f[16]) : FALSE;
    // The flag also goes into the stream as a 16-bit word, so a value outside that range reads as
    // off.
    if (m_bAutoSize < 0 || m_bAutoSize > 0xFFFF)
        m_bAutoSize = FALSE;
    return TRUE;
}

BOOL CFormat::ReadStockLine(CFormat& stock, LPCTSTR lpszSection, LPCTSTR lpszKey, LPCTSTR lpszFile)
{
    // The whole value: a stock line has no length limit.
    const CString line = marlo::GetProfileStringCS(lpszSection, lpszKey, u"", lpszFile);
    return stock.ParseStockLine(line, IsDefaultSection(lpszSection));
}

// FALSE can mean that the write failed or that a text was refused, in which case the file was not
// touched.
BOOL CFormat::WriteStockLine(const CFormat& stock, LPCTSTR lpszSection, LPCTSTR lpszKey, LPCTSTR lpszFile)
{
    // Names and comment come from label files: nothing that would add lines or keys.
    if (!IsValidStockText(CString(lpszSection), TRUE) || !IsValidStockText(CString(lpszKey), FALSE) ||
        HasControlChar(stock.m_strComment.qstr()))
        return FALSE;
    return WritePrivateProfileString(lpszSection, lpszKey, stock.FormatStockLine(IsDefaultSection(lpszSection)),
                                     lpszFile);
}

// ---------------------------------------------------------------- stock files

BOOL CFormat::IsStockInFiles(const CString& type, const CString& name) const
{
    if (!m_pDocument)
        return FALSE;
    // The custom file is searched last. Any text under the key counts as present, even a line that
    // ParseStockLine would refuse.
    std::vector<CString> files = m_pDocument->GetCustomStockFiles();
    files.push_back(m_pDocument->GetCustomStockFile());
    for (const CString& f : files)
        if (!f.IsEmpty() && !marlo::GetProfileStringCS(type, name, u"", f).IsEmpty())
            return TRUE;
    return FALSE;
}

// Takes the first usable line for the current type and name, so the listed files win over the
// custom stock file. On FALSE this object is unchanged.
BOOL CFormat::LookupStock()
{
    if (m_strStockType.IsEmpty() || m_strStockName.IsEmpty() || !m_pDocument)
        return FALSE;
    std::vector<CString> files = m_pDocument->GetCustomStockFiles();
    files.push_back(m_pDocument->GetCustomStockFile());
    // Copies, so that the search keys do not depend on members that Copy assigns.
    const CString type = m_strStockType, name = m_strStockName;
    for (const CString& f : files) {
        if (f.IsEmpty())
            continue;
        // Read into a copy: a line that fails must not leave half its fields here.
        CFormat found(m_pDocument, NoStockFile{});
        // A stock line holds neither type nor name; filling the copy from this object first
        // carries both through the copy back.
        found.Copy(*this);
        if (ReadStockLine(found, type, name, f)) {
            Copy(found);
            return TRUE;
        }
    }
    return FALSE;
}

void CFormat::WriteDefaultSection(const CString& file) const
{
    if (file.IsEmpty() || HasControlChar(m_strComment.qstr()))
        return;
    // "default" and the type's key in one replacement of the section, so no
    // other station ever reads a "DEFAULT" section half rewritten.
    QString lines = QStringLiteral("default=") + FormatStockLine(TRUE).qstr() + QChar(0);
    const CString none = NoStockName();
    // The type's line is added only when both texts can be stored and neither stands for no stock.
    // Without it the section has one key, and the constructor leaves both names empty.
    const bool named = IsValidStockText(m_strStockType, FALSE) && IsValidStockText(m_strStockName, FALSE) &&
                       (none.IsEmpty() || (m_strStockType != none && m_strStockName != none));
    if (named)
        lines += m_strStockType.qstr() + QChar('=') + m_strStockName.qstr() + QChar(0);
    // Each entry ends in a zero and the list in one more, the layout WritePrivateProfileSection
    // expects.
    lines += QChar(0);
    // A named string keeps the buffer alive through the call, with the zeros between the entries
    // still in it.
    const std::u16string u = lines.toStdU16String();
    WritePrivateProfileSection(kDefaultSection, u.c_str(), file);
}

// Registers the type, writes the stock's line and makes it the default. Without both names nothing
// is written, though the trimmed texts stay in the object. Failed writes are not reported to the
// caller.
void CFormat::SaveStock()
{
    m_strStockType.Trim();
    m_strStockName.Trim();
    if (m_strStockType.IsEmpty() || m_strStockName.IsEmpty())
        return;
    const CString file = CustomStockFile();
    if (!file.IsEmpty() && IsTypeFileable()) {
        // "TYPE" lists each type as both key and value, so saving the same type again leaves a
        // single entry.
        WritePrivateProfileString(kTypeSection, m_strStockType, m_strStockType, file);
        WriteStockLine(*this, m_strStockType, m_strStockName, file);
        WriteDefaultSection(file);
    }
    EmptyNoStockNames();
}

// ---------------------------------------------------------------- Format stream

void CFormat::Serialize(CArchive& ar, ITagDefinition* pTag)
{
    if (ar.IsStoring()) {
        // The order and widths must match the reads below. Counts and codes take 16 bits here,
        // which is why ParseStockLine and ReadWrite limit them.
        ar << m_strStockType << m_strStockName;
        ar << int(m_nLabelWidth) << int(m_nLabelHeight) << int(m_nCorner) << int(m_nPageWidth) << int(m_nPageHeight);
        ar << WORD(m_nColumns) << WORD(m_nRows);
        ar << int(m_nMarginTop) << int(m_nMarginLeft) << int(m_nHorzGap) << int(m_nVertGap);
        ar << short(m_nOrientation) << WORD(m_nDevicePrinter);
        ar << m_strComment;
        ar << short(m_nSupportType) << short(m_nPaperCode) << WORD(m_bAutoSize);
        // Bytes that the last load found after the known fields, with no tag object to read them,
        // go back as they were.
        if (!m_keptTail.empty())
            ar.Write(m_keptTail.data(), UINT(m_keptTail.size()));
        return;
    }
    // A snapshot of the values before loading, from which the changed flag is worked out below.
    CFormat before(m_pDocument, NoStockFile{});
    before.Copy(*this);
    m_keptTail.clear();
    // Decides only whether the auto-size word is read.
    const int version = m_pDocument ? m_pDocument->GetFileVersion() : kCurrentFileVersion;
    int i = 0;
    WORD w = 0;
    short s = 0;
    ar >> m_strStockType >> m_strStockName;
    ar >> i; m_nLabelWidth = i;
    ar >> i; m_nLabelHeight = i;
    ar >> i; m_nCorner = i;
    ar >> i; m_nPageWidth = i;
    ar >> i; m_nPageHeight = i;
    ar >> w; m_nColumns = AtLeastOne(w); // a count of 0 would divide by zero later
    ar >> w; m_nRows = AtLeastOne(w);
    ar >> i; m_nMarginTop = i;
    ar >> i; m_nMarginLeft = i;
    ar >> i; m_nHorzGap = i;
    ar >> i; m_nVertGap = i;
    ar >> s; m_nOrientation = s;
    ar >> w; m_nDevicePrinter = w;
    ar >> m_strComment;
    // Read through a signed variable, so a stored -1 comes back as -1 and not as 65535.
    ar >> s; m_nSupportType = s;
    ar >> s; m_nPaperCode = s;
    // An older stream has no such word, and reading one would take two bytes from what follows.
    // The flag then keeps the value it had before loading.
    if (version >= 420) {
        ar >> w;
        m_bAutoSize = w;
    }
    // Must come before the filing below, so that the name for no stock is not written as a real
    // one.
    EmptyNoStockNames();
    const CString file = CustomStockFile();
    if (!m_strStockType.IsEmpty() && !m_strStockName.IsEmpty() && !file.IsEmpty() &&
        IsTypeFileable() && IsValidStockText(m_strStockName, FALSE)) {
        // A stock that no file knows is added to the custom file, while an existing line stays as
        // it is. The default section is rewritten in both cases.
        if (!IsStockInFiles(m_strStockType, m_strStockName)) {
            WritePrivateProfileString(kTypeSection, m_strStockType, m_strStockType, file);
            WriteStockLine(*this, m_strStockType, m_strStockName, file);
        }
        WriteDefaultSection(file);
    }
    // Compared before the repair of an empty size, so falling back to the defaults does not itself
    // count as a difference.
    m_bChanged = IsDifferent(before);
    if (IsSizeEmpty())
        SetDefaults(TRUE);
    if (pTag) {
        pTag->Serialize(ar);
    } else {
        // Kept as it is, up to a bound far beyond the 14 bytes of a tag definition.
        constexpr size_t kMostKept = 4096;
        BYTE chunk[256];
        while (m_keptTail.size() < kMostKept) {
            // The request shrinks near the bound, so that no more than 4096 bytes are kept; a read
            // of 0 marks the end of the stream.
            const UINT got = ar.Read(chunk, UINT(std::min(sizeof(chunk), kMostKept - m_keptTail.size())));
            if (got == 0)
                break;
            m_keptTail.insert(m_keptTail.end(), chunk, chunk + got);
        }
    }
}

// ---------------------------------------------------------------- text form

void CFormat::ReadWrite(IDocumentLink* pDoc, ITagDefinition* pTag, LPCTSTR lpszFile, LPCTSTR lpszSection, BOOL bLoad)
{
    // Without a document the unit is 0, which leaves lengths in hundredths of a millimetre.
    const BYTE unit = pDoc ? pDoc->GetUnit() : BYTE(0);
    auto text = [&](const char16_t* key, const char16_t* def) {
        return marlo::GetProfileStringCS(lpszSection, key, def, lpszFile);
    };
    auto put = [&](const char16_t* key, const CString& value) { WritePrivateProfileString(lpszSection, key, value, lpszFile); };

    if (bLoad) {
        // The label height decides whether the section holds a stock at all. If it is absent, zero
        // or not a number, the object keeps all its values. The default here is "0", not the
        // table's, so a missing key can be told apart.
        if (FieldNumber(text(u"LabelHeight", u"0")) != 0) {
            m_strStockType = text(u"FormatType", u"");
            m_strStockName = text(u"FormatName", u"");
            // Counts and codes are kept in the "Format" stream as 16-bit words: a value that
            // does not fit is refused (the key reads as its default) rather than cut on the
            // next save. A count below 1 counts 1.
            auto fitting = [&](const char16_t* key, LONG value, LONG low, LONG high, LONG def) {
                if (value >= low && value <= high)
                    return value;
                TRACE_TEXT(nullptr, CString(u"CFormat::ReadWrite : value out of range refused, ") + key + u"=" +
                                        CString::Formatted(u"%ld", long(value)));
                return def;
            };
            for (const TextKey& k : kTextKeys) {
                LONG& field = this->*k.field;
                const LONG def = FieldNumber(CString(k.def));
                switch (k.kind) {
                // With the inch unit, a text of 1000 becomes 1000 * 254 / 100 = 2540.
                case TextKey::Length: field = LONG(ScaleToMetric(FieldNumber(text(k.key, k.def)), unit)); break;
                case TextKey::Count:
                    // Raising to 1 comes before the range test, so 0 or -5 becomes 1 without a
                    // trace message. 70000 is out of range, is traced and gives the default.
                    field = fitting(k.key, AtLeastOne(FieldNumber(text(k.key, k.def))), 1, 0xFFFF, def);
                    break;
                case TextKey::Code:
                    // The profile call returns an unsigned number; the cast brings back negatives
                    // such as -1.
                    field = fitting(k.key, LONG(GetPrivateProfileInt(lpszSection, k.key, def, lpszFile)), SHRT_MIN,
                                    SHRT_MAX, def);
                    break;
                }
            }
            m_strComment = text(u"Comment", u"");
            // This key lies in "General" rather than in the section passed in, so it has no row in
            // the table.
            m_nDevicePrinter =
                fitting(u"KrvPrinter", LONG(GetPrivateProfileInt(u"General", u"KrvPrinter", 0, lpszFile)), 0, 0xFFFF, 0);
            const CString file = CustomStockFile();
            if (!m_strStockType.IsEmpty() && !m_strStockName.IsEmpty() && !file.IsEmpty() &&
                IsTypeFileable() && !IsStockInFiles(m_strStockType, m_strStockName))
                WritePrivateProfileString(kTypeSection, m_strStockType, m_strStockType, file);
            // Only the label height was tested above, so the size can still be empty here; the
            // names just read are kept.
            if (IsSizeEmpty())
                SetDefaults(TRUE);
        }
    } else {
        put(u"FormatType", m_strStockType);
        put(u"FormatName", m_strStockName);
        for (const TextKey& k : kTextKeys) {
            const LONG v = this->*k.field;
            // Lengths return to the document's unit, the reverse of loading; counts and codes are
            // written as they are.
            put(k.key, CString::Formatted(_T("%ld"), long(k.kind == TextKey::Length ? ScaleFromMetric(v, unit) : v)));
        }
        put(u"Comment", m_strComment);
    }
    // Runs in both directions, and also when the section held no stock.
    if (pTag)
        pTag->ReadWrite(pDoc, lpszFile, u"RFTag", bLoad);
}

// ---------------------------------------------------------------- automation

BYTE CFormat::AppUnit() { return g_pAppData ? g_pAppData->m_nUnitSystem : BYTE(0); }

LPDISPATCH CFormat::GetApplication() { return nullptr; }

LPDISPATCH CFormat::GetParent() { return m_pDocument ? m_pDocument->GetDocumentDispatch() : nullptr; }

// Takes the value in the application's unit, not the document's as ReadWrite does. The comparison
// is made after scaling: with inches, setting 1000 over a stored 2540 is no change, though the
// document is still notified.
void CFormat::SetLength(LONG& field, long value)
{
    // A long can be wider than 32 bits, so it is clamped before it is narrowed.
    const LONG metric = ScaleToMetric(int(std::clamp<long>(value, INT_MIN, INT_MAX)), AppUnit());
    const BOOL changed = metric != field;
    field = metric;
    NotifyChanged(changed);
}

// The counterpart of SetLength for counts and codes, which have no unit to scale.
void CFormat::SetPlain(LONG& field, long value)
{
    const LONG v = LONG(std::clamp<long>(value, INT_MIN, INT_MAX));
    const BOOL changed = v != field;
    field = v;
    NotifyChanged(changed);
}

// A difference in letter case alone is no change: the old spelling stays and no lookup is made.
// Otherwise the lookup replaces the numbers if the new pair of type and name is on file. When both
// are set in turn, the first lookup still pairs the new text with the old other one.
void CFormat::SetStockText(CString& field, LPCTSTR value)
{
    const CString text(value ? value : u"");
    const BOOL changed = text.CompareNoCase(field) != 0;
    if (changed) {
        field = text;
        LookupStock();
    }
    NotifyChanged(changed);
}

long CFormat::GetPageHeight() { return ScaleFromMetric(m_nPageHeight, AppUnit()); }
void CFormat::SetPageHeight(long v) { SetLength(m_nPageHeight, v); }
// Rounding makes reading and writing back inexact: in points, a width of 21000 reads as 595, and
// setting 595 stores 20990.
long CFormat::GetPageWidth() { return ScaleFromMetric(m_nPageWidth, AppUnit()); }
void CFormat::SetPageWidth(long v) { SetLength(m_nPageWidth, v); }
long CFormat::GetLabelHeight() { return ScaleFromMetric(m_nLabelHeight, AppUnit()); }
void CFormat::SetLabelHeight(long v)
{
    // Zero is ignored without an error or a notification, since a label without a height would
    // count as an empty size.
    if (v != 0)
        SetLength(m_nLabelHeight, v);
}
long CFormat::GetLabelWidth() { return ScaleFromMetric(m_nLabelWidth, AppUnit()); }
void CFormat::SetLabelWidth(long v)
{
    // As for the height, zero leaves the width alone and the document is not told.
    if (v != 0)
        SetLength(m_nLabelWidth, v);
}
long CFormat::GetMarginLeft() { return ScaleFromMetric(m_nMarginLeft, AppUnit()); }
void CFormat::SetMarginLeft(long v) { SetLength(m_nMarginLeft, v); }
long CFormat::GetMarginTop() { return ScaleFromMetric(m_nMarginTop, AppUnit()); }
void CFormat::SetMarginTop(long v) { SetLength(m_nMarginTop, v); }
long CFormat::GetCorner() { return ScaleFromMetric(m_nCorner, AppUnit()); }
void CFormat::SetCorner(long v) { SetLength(m_nCorner, v); }
long CFormat::GetHorizontalGap() { return ScaleFromMetric(m_nHorzGap, AppUnit()); }
void CFormat::SetHorizontalGap(long v) { SetLength(m_nHorzGap, v); }
long CFormat::GetVerticalGap() { return ScaleFromMetric(m_nVertGap, AppUnit()); }
void CFormat::SetVerticalGap(long v) { SetLength(m_nVertGap, v); }
long CFormat::GetRowCount() { return m_nRows; }
void CFormat::SetRowCountProp(long v)
{
    if (v < 1) // the page geometry needs at least one row
        AfxThrowOleException(E_INVALIDARG);
    SetPlain(m_nRows, v);
}
long CFormat::GetColumnCount() { return m_nColumns; }
void CFormat::SetColumnCountProp(long v)
{
    if (v < 1) // the page geometry needs at least one column
        AfxThrowOleException(E_INVALIDARG);
    // Goes through SetPlain, so the document is notified, which SetColumnCount does not do.
    SetPlain(m_nColumns, v);
}
// Any code other than 1 reads as not portrait; the setter stores 2 for that case.
BOOL CFormat::GetPortrait() { return m_nOrientation == 1; }
void CFormat::SetPortrait(BOOL v) { SetPlain(m_nOrientation, v ? 1 : 2); }
BOOL CFormat::GetAutoSize() { return m_bAutoSize; }
void CFormat::SetAutoSize(BOOL v)
{
    v = v ? TRUE : FALSE; // VARIANT_TRUE arrives as -1
    // Compared after the value is reduced to 0 or 1, so setting an already set flag to
    // VARIANT_TRUE is no change.
    const BOOL changed = v != m_bAutoSize;
    m_bAutoSize = v;
    NotifyChanged(changed);
}
CString CFormat::GetStockType() { return m_strStockType; }
void CFormat::SetStockType(LPCTSTR v) { SetStockText(m_strStockType, v); }
CString CFormat::GetStockName() { return m_strStockName; }
void CFormat::SetStockName(LPCTSTR v) { SetStockText(m_strStockName, v); }
long CFormat::GetSupportType() { return m_nSupportType; }
void CFormat::SetSupportType(long v) { SetPlain(m_nSupportType, v); }
