// The five entry points of the formula library.
#include "components/formula/FormulaLibrary.h"
#include "components/formula/FormulaProgram.h"
#include "components/formula/FormulaText.h"
#include "platform/system/Profile.h"

#include <memory>

namespace {

// Compiles and asks the callback about every distinct name; the program keeps what it answered.
bool Build(LPCTSTR expression, tagHMSTREAM& program, tagERRINFO& error, void* context, PFNFLOBJECTINFO info) {
    if (!expression) {
        error.code = FL_ERROR_EMPTY;
        return false;
    }
    const QString text = QString::fromUtf16(expression);
    if (!formula::Compile(text, program, error)) return false;
    // Without a callback the names stay unchecked, and the expression is accepted on its syntax
    // alone.
    if (!info) return true;
    for (formula::NameEntry& e : program.names) {
        SHORT r = info(context, reinterpret_cast<LPCTSTR>(e.spelling.utf16()), LONG(e.spelling.size()), &e.info);
        // Zero and positive answers both count as known. A negative one ends the loop, so later
        // names are not asked about, and it becomes the error code unchanged.
        if (r < 0) {
            error.code = r;
            qsizetype at = text.indexOf(e.spelling, 0, Qt::CaseInsensitive);
            error.position = LONG(at < 0 ? 0 : at);
            error.length = LONG(e.spelling.size());
            return false;
        }
    }
    return true;
}

void ReadSeparators(tagHMSTREAM& p, LPCTSTR userSettings) {
    QString path = userSettings ? QString::fromUtf16(userSettings) : QString();
    // The flag lets the first call through even when the path is empty. Later calls with the same
    // path keep the separators, so this handle does not notice an edit to the file.
    if (p.settingsRead && path == p.settingsPath) return;
    p.settingsPath = path;
    p.settingsRead = true;
    for (formula::NameEntry& e : p.names) e.numeric = -1; // read again with the new separator
    // The defaults are set before the early return, so a null or empty path gives "." and "," and
    // nothing is carried over from a previous file.
    p.decimal = u'.';
    p.thousand = u',';
    if (path.isEmpty()) return;
    CString dec = marlo::GetProfileStringCS(u"INTL", u"sDecimal", u".", userSettings);
    CString thou = marlo::GetProfileStringCS(u"INTL", u"sThousand", u",", userSettings);
    if (!dec.IsEmpty()) p.decimal = dec.GetAt(0);
    if (!thou.IsEmpty()) p.thousand = thou.GetAt(0);
}

} // namespace

tagHMSTREAM* FLConstruct(LPCTSTR expression, LPTSTR* names, void* context, PFNFLOBJECTINFO info, LONG* perLabel) {
    // Both outputs are cleared first, so a refused expression leaves null and 0 behind.
    if (names) *names = nullptr;
    if (perLabel) *perLabel = 0;
    auto program = std::make_unique<tagHMSTREAM>();
    tagERRINFO error;
    if (!Build(expression, *program, error, context, info)) return nullptr;
    if (names && !program->names.empty()) {
        QString list;
        for (const formula::NameEntry& e : program->names) {
            if (!list.isEmpty()) list += u';';
            list += e.spelling;
        }
        // The extra character is for the closing zero. The array form of new has to match the
        // delete[] in FLDestroy.
        LPTSTR out = new TCHAR[size_t(list.size()) + 1];
        std::copy(list.utf16(), list.utf16() + list.size(), out);
        out[list.size()] = 0;
        *names = out;
    }
    if (perLabel) *perLabel = program->perLabel ? 1 : 0;
    // Ownership passes to the caller here; on the earlier return the unique_ptr frees the program.
    return program.release();
}

int FLVerify(LPCTSTR expression, tagERRINFO* error, void* context, PFNFLOBJECTINFO info) {
    tagHMSTREAM program;
    tagERRINFO local;
    bool ok = Build(expression, program, local, context, info);
    if (error) *error = ok ? tagERRINFO() : local;
    return ok ? 1 : 0;
}

SHORT FLEvaluate(tagHMSTREAM* compiled, tagHXVAL* value, LPCTSTR userSettings, void* context,
                 PFNFLOBJECTVALUE valueCallback) {
    if (!compiled || !value || compiled->root < 0) return FL_ERROR_ARGUMENT;
    // A value callback that leads back to this expression would recurse without end.
    if (compiled->busy) return FL_ERROR_REENTERED;
    // This comes after the busy test, so a re-entered call cannot change separators or cached
    // numbers under the running evaluation.
    ReadSeparators(*compiled, userSettings);
    struct Busy {
        tagHMSTREAM* p;
        explicit Busy(tagHMSTREAM* h) : p(h) { p->busy = true; }
        ~Busy() { p->busy = false; } // also when a callback throws
    } busy(compiled);
    formula::Value result;
    // The label index goes in through the same field that receives a number result, so the caller
    // must set it again before the next evaluation.
    SHORT r = formula::Evaluate(*compiled, value->number, context, valueCallback, result);
    if (r < 0) return r;
    if (result.kind == formula::Value::Text) {
        value->type = FL_TYPE_TEXT;
        value->text = CString(std::move(result.text));
    } else {
        value->type = FL_TYPE_NUMBER;
        value->number = result.num;
    }
    return 0;
}

int FLDestroy(tagHMSTREAM* compiled, LPTSTR* names) {
    delete compiled;
    if (names) {
        // The names pointer is nulled after freeing, but the handle came by value: the caller's
        // copy dangles and must not be used again.
        delete[] *names;
        *names = nullptr;
    }
    return 1;
}

void FLBadCharacters(LPTSTR buffer) {
    if (!buffer) return;
    size_t i = 0;
    // The bound keeps one place free for the closing zero.
    for (const char16_t* p = formula::kBadCharacters; *p && i + 1 < FL_BAD_CHARACTERS_SIZE; ++p) buffer[i++] = *p;
    buffer[i] = 0;
}
