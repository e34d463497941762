// The font and barcode-symbology records of a printer's lists.
#pragma once
#include "core/CLongArray.h"
#include "platform/foundation/CString.h"
#include "platform/graphics/GdiTypes.h"

#include <map>
#include <memory>

// Allowed heights of a device font, in device units.
typedef CLongArray CHeightArray;

class CFontBasic {
public:
    // Attribute word bits.
    enum : WORD {
        Raster = 0x0001, Device = 0x0002, TrueType = 0x0004, ScalableProof = 0x0008,
        Weight400 = 0x0020, Weight700 = 0x0040, Italic = 0x0080, Underlined = 0x0100, StruckOut = 0x0200
    };
    CFontBasic(DWORD flags, const LOGFONTW& font, const TEXTMETRICW& metrics)
        : m_dwFlags(flags), m_logFont(font), m_metrics(metrics)
    {
    }
    DWORD m_dwFlags;
    LOGFONTW m_logFont;
    TEXTMETRICW m_metrics;
    WORD m_wAttributes = 0;
    CHeightArray m_heights;
    // character-set number -> script name
    std::map<BYTE, CString> m_scripts;
};

class CCodeBasic {
public:
    CCodeBasic(WORD flag, const BYTE* record) : m_wFlag(flag)
    {
        if (record)
            std::memcpy(m_record, record, sizeof m_record);
    }
    WORD m_wFlag;
    BYTE m_record[144] = {};
};

typedef std::map<CString, std::unique_ptr<CFontBasic>> CFontMap;
typedef std::map<CString, std::unique_ptr<CCodeBasic>> CCodeMap;
