/*
 * Reports the font families Qt knows to a callback, asks fontconfig which faces equal a given one,
 * and collects the characters of a text that no installed font holds. Enumeration measures each
 * family by selecting it into the caller's device context, so it changes the font selected there.
 * The two fontconfig queries need no context and keep what they learned in static data behind
 * mutexes, so a changed font configuration does not alter answers already kept.
 */
#include "platform/graphics/FontEnum.h"

#include "platform/graphics/CDC.h"

#include <QFontDatabase>

#include <fontconfig/fontconfig.h>

#include <cmath>
#include <map>
#include <mutex>

int EnumFontFamiliesEx(CDC& dc, LPCWSTR face, const FontEnumProc& proc)
{
    // A named face is matched without regard to case, and the database's own spelling is what
    // reaches the callback. An unknown face leaves the list empty, so the answer is 0.
    QStringList families;
    if (face && face[0]) {
        const QString wanted = QString::fromUtf16(face);
        for (const QString& f : QFontDatabase::families())
            if (f.compare(wanted, Qt::CaseInsensitive) == 0)
                families << f;
    } else {
        families = QFontDatabase::families();
    }
    int result = 0;
    // Twelve points in device pixels: at 600 dpi, 12 * 600 / 72 gives 100, stored as -100. The
    // minus sign asks for character height, not cell height.
    const LONG height = -LONG(std::lround(12.0 * dc.GetDpiY() / 72.0));
    for (const QString& family : families) {
        if (QFontDatabase::isPrivateFamily(family))
            continue;
        LOGFONTW lf{};
        lf.lfHeight = height;
        lf.lfWeight = FW_NORMAL;
        lf.lfCharSet = ANSI_CHARSET;
        lf.lfOutPrecision = OUT_TT_PRECIS;
        lf.lfQuality = PROOF_QUALITY;
        const bool fixed = QFontDatabase::isFixedPitch(family);
        lf.lfPitchAndFamily = BYTE((fixed ? FIXED_PITCH : VARIABLE_PITCH) | (fixed ? FF_MODERN : FF_SWISS));
        // Stops at 31 UTF-16 units, so the zero left by lf{} still ends the name; a 40-unit name
        // loses its last 9.
        const int n = std::min<int>(int(family.size()), LF_FACESIZE - 1);
        for (int i = 0; i < n; ++i)
            lf.lfFaceName[i] = family[i].unicode();
        TEXTMETRICW tm{};
        // Selection works on a copy, so the callback receives lf exactly as built above.
        LOGFONTW probe = lf;
        dc.SelectFont(&probe);
        dc.GetTextMetrics(&tm);
        const DWORD type = QFontDatabase::isScalable(family) ? TRUETYPE_FONTTYPE : RASTER_FONTTYPE;
        result = proc(lf, tm, type, CString(u"Western"));
        if (result == 0)
            break;
    }
    // Reached after an early stop too. The probes were locals of the loop and are gone by now.
    dc.SelectFont(nullptr);
    return result;
}

std::vector<CString> FontSubstitutes(LPCWSTR face)
{
    std::vector<CString> out;
    if (!face || !face[0])
        return out;
    // The configuration is read once per process: the answers are kept per face.
    static std::mutex lock;
    static std::map<QString, std::vector<CString>> known;
    // Folding case lets "Arial" and "ARIAL" share one entry.
    const QString key = QString::fromUtf16(face).toCaseFolded();
    {
        // Held for the lookup only, not during the fontconfig work. Two threads may therefore work
        // out the same face; emplace below keeps the first answer.
        std::lock_guard<std::mutex> hold(lock);
        auto it = known.find(key);
        if (it != known.end())
            return it->second;
    }
    const QByteArray wanted = QString::fromUtf16(face).toUtf8();
    FcPattern* pattern = FcPatternCreate();
    if (!pattern)
        return out;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(wanted.constData()));
    // The configuration's own rules only: the defaults added later are the fallback faces.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcValue value;
    FcValueBinding binding;
    // Strongly bound families are the configuration's equals of the face; weak ones are what it
    // falls back on for any face it lacks.
    for (int i = 0; FcPatternGetWithBinding(pattern, FC_FAMILY, i, &value, &binding) == FcResultMatch; ++i) {
        if (value.type != FcTypeString || binding == FcValueBindingWeak)
            continue;
        const QString family = QString::fromUtf8(reinterpret_cast<const char*>(value.u.s));
        // The face was put into the pattern itself, so it comes back among the families and must
        // be dropped.
        if (family.compare(QString::fromUtf8(wanted), Qt::CaseInsensitive) != 0)
            out.emplace_back(family);
    }
    FcPatternDestroy(pattern);
    std::lock_guard<std::mutex> hold(lock);
    // An empty answer is kept too, which spares a second query for a face without equals.
    known.emplace(key, out);
    return out;
}

namespace {

// Every character some installed font holds, read once from fontconfig.
FcCharSet* InstalledCharacters()
{
    static FcCharSet* all = [] {
        FcCharSet* set = FcCharSetCreate();
        FcPattern* pattern = FcPatternCreate();
        FcObjectSet* objects = FcObjectSetBuild(FC_CHARSET, nullptr);
        if (FcFontSet* fonts = FcFontList(nullptr, pattern, objects)) {
            for (int i = 0; i < fonts->nfont; ++i) {
                // Borrowed from the font's pattern, so it is merged before the font set is
                // destroyed and not freed here.
                FcCharSet* chars = nullptr;
                if (FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &chars) == FcResultMatch && chars)
                    FcCharSetMerge(set, chars, nullptr);
            }
            FcFontSetDestroy(fonts);
        }
        FcObjectSetDestroy(objects);
        FcPatternDestroy(pattern);
        return set;
    }();
    return all;
}

// Characters that are never drawn with a glyph: controls, spaces and format characters
// (joiners, direction marks, variation selectors).
bool DrawsNoGlyph(char32_t c)
{
    if (c < 0x20 || (c >= 0x7F && c < 0xA0))
        return true;
    // Nonspacing marks, such as the combining acute U+0301, count as drawing nothing too.
    const QChar::Category category = QChar::category(c);
    return category == QChar::Other_Format || category == QChar::Separator_Space ||
           category == QChar::Separator_Line || category == QChar::Separator_Paragraph ||
           category == QChar::Mark_NonSpacing || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF);
}

} // namespace

std::u16string CharactersWithoutFont(std::u16string_view text)
{
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    FcCharSet* installed = InstalledCharacters();
    std::u16string missing;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        size_t units = 1;
        // A surrogate pair is tested as one character: D83D DE00 becomes U+1F600 with units 2. A
        // lone surrogate is tested as it stands.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1])) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            units = 2;
        }
        const std::u16string_view one = text.substr(i, units);
        i += units - 1;
        if (DrawsNoGlyph(c) || FcCharSetHasChar(installed, FcChar32(c)) || missing.find(one) != std::u16string::npos)
            continue;
        missing += one;
    }
    return missing;
}
