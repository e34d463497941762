// How a counter-derived variable's value becomes its printed text: numbers with decimals and
// separators, padding, prefix and suffix, an output mask; and the accumulator file that keeps
// a running total of the values printed.
#pragma once
#include "platform/foundation/CObject.h"
#include "platform/foundation/CString.h"

class CArchive;
class CLabelDoc;
class CValue;

// Option bits.
#define OUTFMT_DECIMAL_USE 0x0001u
#define OUTFMT_LOG 0x0002u
#define OUTFMT_FORMATTED 0x0004u
#define OUTFMT_NUMERIC 0x0008u

class COutputFormat : public CObject {
    DECLARE_SERIAL(COutputFormat)
public:
    COutputFormat();
    explicit COutputFormat(CLabelDoc* document);
    ~COutputFormat() override = default;

    // Copies options, decimals, separators, prefix, suffix, padding and the auxiliary option;
    // the output mask and the accumulator file keep their own values.
    COutputFormat& operator=(const COutputFormat& other);

    void Serialize(CArchive& ar) override;

    // ---- fields
    CLabelDoc* GetDocument() const { return m_pDocument; }
    DWORD GetOptions() const { return m_dwOptions; }
    const CString& GetPrefix() const { return m_strPrefix; }
    void SetPrefix(const CString& s) { m_strPrefix = s; }
    const CString& GetSuffix() const { return m_strSuffix; }
    void SetSuffix(const CString& s) { m_strSuffix = s; }
    const CString& GetOutputMask() const { return m_strOutputMask; }
    void SetOutputMask(const CString& s) { m_strOutputMask = s; }
    const CString& GetAccumulatorFile() const { return m_strAccumulatorFile; }
    void SetAccumulatorFile(const CString& s) { m_strAccumulatorFile = s; }
    BOOL HasAccumulatorFile() const { return !m_strAccumulatorFile.IsEmpty(); }
    WORD GetDecimals() const { return m_wDecimals; }
    void SetDecimals(WORD n) { m_wDecimals = n; }
    char16_t GetDecimalSeparator() const { return m_cDecimalSeparator; }
    void SetDecimalSeparator(char16_t c) { m_cDecimalSeparator = c; }
    char16_t GetThousandSeparator() const { return m_cThousandSeparator; }
    void SetThousandSeparator(char16_t c) { m_cThousandSeparator = c; }
    char16_t GetPadCharacter() const { return m_cPadCharacter; }
    LONG GetPadLength() const { return m_nPadLength; }
    // A pad length is kept within 0..32767.
    void SetPadding(char16_t padCharacter, LONG padLength);
    void SetPadLength(LONG padLength);
    WORD GetAuxOption() const { return m_wAuxOption; }
    void SetAuxOption(WORD w) { m_wAuxOption = w; }
    BOOL GetDecimalUse() const { return (m_dwOptions & OUTFMT_DECIMAL_USE) ? TRUE : FALSE; }
    void SetDecimalUse(BOOL b) { SetBit(OUTFMT_DECIMAL_USE, b); }
    BOOL GetIncludeInLogFile() const { return (m_dwOptions & OUTFMT_LOG) ? TRUE : FALSE; }
    void SetIncludeInLogFile(BOOL b) { SetBit(OUTFMT_LOG, b); }
    BOOL IsFormatted() const { return (m_dwOptions & OUTFMT_FORMATTED) ? TRUE : FALSE; }
    void SetFormattedMark(BOOL b) { SetBit(OUTFMT_FORMATTED, b); }
    void SetFlagBit2(BOOL b) { SetFormattedMark(b); }
    BOOL GetNumeric() const { return (m_dwOptions & OUTFMT_NUMERIC) ? TRUE : FALSE; }
    void SetNumeric(BOOL b) { SetBit(OUTFMT_NUMERIC, b); }

    // ---- formatting
    // Renders in into out under the format's rules and sets the formatted mark.
    void Format(CValue& out, const CValue& in);
    // Format, then the text cut to the maximum length (0: no limit).
    void FormatWithLimit(CValue& out, const CValue& in, LONG maxLength);
    // A number with the set decimals (none unless decimal use is on) and separators.
    CString FormatNumber(double number) const;
    CString ApplyOutputMask(const CString& text) const;

    // ---- accumulator file
    // Adds the amount to the running total in the accumulator file (nothing without one).
    // The file lies in the data folder (only the file name of the stored path counts), is
    // locked against other stations while it is read and written (retried up to the shared
    // file time-out), holds a signed decimal number, and is added to in 64 bits. FALSE, with
    // a trace line, when the file cannot be locked or holds something else than a number.
    BOOL AddToAccumulator(LONGLONG amount);
    // The full path AddToAccumulator uses; empty when the name is no plain file name.
    CString GetAccumulatorPath() const;
    // The folder accumulator files live in: the engine's data folder, or the one set here
    // (empty: the engine's again).
    static CString GetAccumulatorFolder();
    static void SetAccumulatorFolder(const CString& folder);

    // ---- INI form
    BOOL WriteProfile(LPCTSTR section, LPCTSTR file);
    BOOL ReadProfile(LPCTSTR section, LPCTSTR file);

private:
    void SetBit(DWORD bit, BOOL b)
    {
        if (b)
            m_dwOptions |= bit;
        else
            m_dwOptions &= ~bit;
    }

    CLabelDoc* m_pDocument = nullptr;
    DWORD m_dwOptions = 0;
    LONG m_nPadLength = 0;
    WORD m_wDecimals = 2;
    WORD m_wAuxOption = 0;
    char16_t m_cDecimalSeparator = u'.';
    char16_t m_cThousandSeparator = u',';
    char16_t m_cPadCharacter = u'0';
    CString m_strPrefix;
    CString m_strSuffix;
    CString m_strOutputMask;
    CString m_strAccumulatorFile;
};
