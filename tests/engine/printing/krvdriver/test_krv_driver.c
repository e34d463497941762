/* A driver for the binding tests: it records every call into a table the tests read through
 * krvtest_calls(), answers with fixed values, and can ask the engine a question from a thread
 * of its own (D_Escape code KRVTEST_ESC_ASK_FROM_THREAD). Built three ways: complete, without the
 * six optional entry points (KRVTEST_NO_OPTIONAL), and without D_Escape (KRVTEST_NO_ESCAPE). */
#include <marlo/krv_driver.h>

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#define KRVTEST_ESC_ASK_FROM_THREAD 0x7001
#define KRVTEST_CONTEXT 0x4B52u

static char g_calls[8192];
static KRV_APPEVENTMTPROC g_event;
static KRV_MESSAGEBOXPROC g_box;
static pthread_t g_thread;
static int g_threadStarted;
static int32_t g_threadAnswer;
static uint32_t g_askButtons;
static uint32_t g_connections;
static int32_t g_papers = -1;    /* when set: papers the driver has, all written at the second call */
static int32_t g_devModeSize;    /* when set: the size the device-mode question answers */
static int32_t g_devModeExtra = 16; /* the driver part the device mode it writes claims */
static int32_t g_rewriteExtra = -1; /* when set: the driver part RealizeDM and ResetDriver write */
static int32_t g_codePageAnswer;    /* the answer to the text code page question */
static int32_t g_textOutAnswer = 1; /* what D_TextOut answers */
static int32_t g_codeOutAnswer = 1; /* what D_CodeOut answers */
static int32_t g_startDocAnswer = 1; /* what D_StartDoc answers */
static int32_t g_jobQueryAnswer;     /* the answer to the job query (0x2029) */
static int32_t g_printerCodes;       /* when set: the symbology selected is the printer's own */
static int32_t g_codeCaps;           /* the answer to the barcode capability question (1, 10) */
static uint8_t g_selectedCode;       /* the symbology last selected */
/* The last enumeration callbacks and values, kept to call them again after their enumeration. */
static KRV_FONTENUMPROC g_fontCallback;
static intptr_t g_fontValue;
static KRV_CODEENUMPROC g_codeCallback;
static intptr_t g_codeValue;

static void record(const char* format, ...) __attribute__((format(printf, 1, 2)));
static void record(const char* format, ...)
{
    size_t used = strlen(g_calls);
    va_list args;
    va_start(args, format);
    vsnprintf(g_calls + used, sizeof g_calls - used, format, args);
    va_end(args);
    used = strlen(g_calls);
    if (used + 1 < sizeof g_calls)
        strcat(g_calls, "\n");
}

KRV_EXPORT const char* krvtest_calls(void) { return g_calls; }
KRV_EXPORT void krvtest_reset(void) { g_calls[0] = 0; }
/* Hostile answers for the tests: "papers" (count), "devmode_size" (bytes), "devmode_extra" and
 * "rewrite_extra" (the driver part claimed by the block it hands out, or by the one it is given
 * to realize or reset; -1: left alone), "code_page_answer" (what the text code page question is
 * answered), "text_out_answer", "code_out_answer" and "start_doc_answer" (what D_TextOut,
 * D_CodeOut and D_StartDoc answer), "job_query_answer" (the answer to the job query),
 * "printer_codes" (non-zero: every symbology selected is drawn by the driver; its one symbology
 * is listed as its own either way) and "code_caps"
 * (the answer to the barcode capability question). */
KRV_EXPORT void krvtest_set(const char* key, int32_t value)
{
    if (strcmp(key, "papers") == 0)
        g_papers = value;
    else if (strcmp(key, "devmode_size") == 0)
        g_devModeSize = value;
    else if (strcmp(key, "devmode_extra") == 0)
        g_devModeExtra = value;
    else if (strcmp(key, "rewrite_extra") == 0)
        g_rewriteExtra = value;
    else if (strcmp(key, "code_page_answer") == 0)
        g_codePageAnswer = value;
    else if (strcmp(key, "text_out_answer") == 0)
        g_textOutAnswer = value;
    else if (strcmp(key, "code_out_answer") == 0)
        g_codeOutAnswer = value;
    else if (strcmp(key, "start_doc_answer") == 0)
        g_startDocAnswer = value;
    else if (strcmp(key, "job_query_answer") == 0)
        g_jobQueryAnswer = value;
    else if (strcmp(key, "printer_codes") == 0)
        g_printerCodes = value;
    else if (strcmp(key, "code_caps") == 0)
        g_codeCaps = value;
}
KRV_EXPORT int32_t krvtest_thread_answer(void)
{
    if (g_threadStarted) {
        pthread_join(g_thread, NULL);
        g_threadStarted = 0;
    }
    return g_threadAnswer;
}
KRV_EXPORT int32_t krvtest_message_box(void) { return g_box ? g_box(1, 2, 3) : -1; }

/* A driver calling its enumeration callbacks again after the enumeration ended. */
KRV_EXPORT int32_t krvtest_late_font(void)
{
    KRV_ENUMLOGFONTEXA font;
    KRV_NEWTEXTMETRICEXA metrics;
    memset(&font, 0, sizeof font);
    memset(&metrics, 0, sizeof metrics);
    strcpy(font.elfLogFont.lfFaceName, "Late Font");
    return g_fontCallback ? g_fontCallback(&font, &metrics, KRV_DEVICE_FONTTYPE, g_fontValue) : -1;
}
KRV_EXPORT int32_t krvtest_late_code(void)
{
    KRV_CODERECORD code;
    KRV_CODEMETRICS metrics;
    memset(&code, 0, sizeof code);
    memset(&metrics, 0, sizeof metrics);
    code.symbology = 12;
    strcpy(code.name, "Late Code");
    return g_codeCallback ? g_codeCallback(&code, &metrics, 0, g_codeValue) : -1;
}

static __attribute__((unused)) void* ask(void* unused)
{
    (void)unused;
    g_threadAnswer = g_event ? g_event(0, 0, g_askButtons, 5, KRVTEST_CONTEXT) : -100;
    return NULL;
}

static const char* s(const char* text) { return text ? text : "-"; }

int32_t D_Disable(KRV_CONTEXT ctx) { record("D_Disable %u", ctx); return 1; }
int32_t D_SetCountry(KRV_CONTEXT ctx, int32_t language, int32_t value, void* font)
{
    (void)font;
    record("D_SetCountry %u %d %d", ctx, language, value);
    return 1;
}
int32_t D_ResetDriver(KRV_CONTEXT ctx, KRV_DEVMODEA* dm, KRV_CAPABILITIES* caps)
{
    if (dm && g_rewriteExtra >= 0)
        dm->dmDriverExtra = (uint16_t)g_rewriteExtra;
    record("D_ResetDriver %u", ctx);
    if (caps)
        caps->dpiX = caps->dpiY = 300;
    return 1;
}
int32_t D_GetDevMode(KRV_CONTEXT ctx, KRV_DEVMODEA* dm, const char* model, const char* port, const char* profile)
{
    record("D_GetDevMode %u %s %s %s %s", ctx, dm ? "block" : "-", s(model), s(port), profile ? "profile" : "-");
    if (!dm)
        return g_devModeSize ? g_devModeSize : (int32_t)sizeof(KRV_DEVMODEA) + 16;
    memset(dm, 0, sizeof *dm);
    strcpy(dm->dmDeviceName, "Test KRV");
    dm->dmSize = sizeof *dm;
    dm->dmDriverExtra = (uint16_t)g_devModeExtra;
    dm->dmPrintQuality = dm->dmYResolution = 203;
    return 1;
}
int32_t D_RealizeDM(KRV_CONTEXT ctx, const KRV_DEVMODEA* in, KRV_DEVMODEA* out, const char* model)
{
    (void)in;
    if (out && g_rewriteExtra >= 0)
        out->dmDriverExtra = (uint16_t)g_rewriteExtra;
    record("D_RealizeDM %u %s", ctx, s(model));
    return 1;
}
int32_t D_SaveDM(KRV_CONTEXT ctx, const KRV_DEVMODEA* dm, const char* model, const char* port, const char* path)
{
    (void)dm;
    record("D_SaveDM %u %s %s %s", ctx, s(model), s(port), s(path));
    return 1;
}
/* Papers: three codes, but the second call claims fifty (a driver answering more than it has). */
int32_t D_DevCaps(KRV_CONTEXT ctx, const char* model, const char* port, uint16_t cap, void* out, const KRV_DEVMODEA* dm)
{
    (void)model; (void)port; (void)dm;
    record("D_DevCaps %u %u %s", ctx, cap, out ? "buffer" : "-");
    if (cap == KRV_DC_PAPERS && g_papers >= 0) {
        for (int32_t i = 0; out && i < g_papers; ++i)
            ((uint16_t*)out)[i] = (uint16_t)(i + 1);
        return g_papers;
    }
    if (cap == KRV_DC_PAPERS) {
        if (!out)
            return 3;
        uint16_t* codes = (uint16_t*)out;
        codes[0] = 256;
        codes[1] = 9;
        codes[2] = 300;
        return 50;
    }
    if (cap == KRV_DC_PAPERNAMES) {
        if (!out)
            return 2;
        memset(out, 'N', 64); /* a name filling its field without a terminator */
        strcpy((char*)out + 64, "100 x 50 mm");
        return 2;
    }
    return 0;
}
int32_t D_GetTextExt(KRV_CONTEXT ctx, const char* text, int32_t count)
{
    record("D_GetTextExt %u %.*s %d", ctx, (int)count, s(text), count);
    return (20 << 16) | (10 * count);
}
int32_t D_GetTextMetrics(KRV_CONTEXT ctx, KRV_TEXTMETRICA* tm) { (void)tm; record("D_GetTextMetrics %u", ctx); return 1; }
int32_t D_GetTextFace(KRV_CONTEXT ctx, int32_t size, char* face)
{
    record("D_GetTextFace %u %d", ctx, size);
    if (face && size > 0)
        snprintf(face, (size_t)size, "Font0");
    return 1;
}
int32_t D_TextOut(KRV_CONTEXT ctx, const KRV_POINT* at, const char* text, int32_t count, KRV_COLORREF fore,
                  int32_t mode, KRV_COLORREF back)
{
    (void)fore; (void)mode; (void)back;
    record("D_TextOut %u %d,%d %.*s %d", ctx, at ? at->x : 0, at ? at->y : 0, (int)count, s(text), count);
    return g_textOutAnswer;
}
int32_t D_EnumFonts(KRV_CONTEXT ctx, const char* face, KRV_FONTENUMPROC callback, intptr_t value)
{
    record("D_EnumFonts %u %s", ctx, s(face));
    g_fontCallback = callback;
    g_fontValue = value;
    KRV_ENUMLOGFONTEXA font;
    KRV_NEWTEXTMETRICEXA metrics;
    memset(&font, 0, sizeof font);
    memset(&metrics, 0, sizeof metrics);
    strcpy(font.elfLogFont.lfFaceName, "Font0");
    font.elfLogFont.lfHeight = 30;
    metrics.ntmTm.tm.tmHeight = 30;
    metrics.ntmTm.tm.tmAscent = 24;
    return callback ? callback(&font, &metrics, KRV_DEVICE_FONTTYPE, value) : 0;
}
int32_t D_SelectFont(KRV_CONTEXT ctx, const KRV_LOGFONTA* font)
{
    record("D_SelectFont %u %s %d", ctx, font ? font->lfFaceName : "-", font ? font->lfHeight : 0);
    return 1;
}
int32_t D_SELECTBRUSH(KRV_CONTEXT ctx, const KRV_LOGBRUSH* brush) { (void)brush; record("D_SELECTBRUSH %u", ctx); return 1; }
int32_t D_SELECTPEN(KRV_CONTEXT ctx, const KRV_LOGPEN* pen) { (void)pen; record("D_SELECTPEN %u", ctx); return 1; }
int32_t D_SelectPalette(KRV_CONTEXT ctx, void* palette) { (void)palette; record("D_SelectPalette %u", ctx); return 1; }
int32_t D_PatBlt(KRV_CONTEXT ctx, const KRV_POINT* origin, const KRV_POINT* extent, uint32_t rop)
{
    record("D_PatBlt %u %d,%d %d,%d %u", ctx, origin->x, origin->y, extent->x, extent->y, rop);
    return 1;
}
int32_t D_Output(KRV_CONTEXT ctx, int32_t style, int32_t count, const KRV_POINT* points, int32_t rop)
{
    (void)points;
    record("D_Output %u %d %d %d", ctx, style, count, rop);
    return 1;
}
int32_t D_PrintDIB(KRV_CONTEXT ctx, const KRV_POINT* at, const KRV_SIZE* size, const void* dib, uint32_t rop)
{
    (void)at; (void)size; (void)rop;
    record("D_PrintDIB %u %s", ctx, dib ? "dib" : "-");
    return 1;
}
int32_t D_EnumCodes(KRV_CONTEXT ctx, const char* name, KRV_CODEENUMPROC callback, intptr_t value)
{
    record("D_EnumCodes %u %s", ctx, s(name));
    g_codeCallback = callback;
    g_codeValue = value;
    KRV_CODERECORD code;
    KRV_CODEMETRICS metrics;
    memset(&code, 0, sizeof code);
    memset(&metrics, 0, sizeof metrics);
    code.symbology = 11;
    code.variant = 1; /* the printer's own symbology; "printer_codes" says whether it draws it */
    strcpy(code.name, "Code 128");
    return callback ? callback(&code, &metrics, 0, value) : 0;
}
int32_t D_SelectCode(KRV_CONTEXT ctx, const KRV_CODERECORD* code)
{
    record("D_SelectCode %u %u %s", ctx, code ? code->symbology : 0, code ? code->name : "-");
    g_selectedCode = code ? code->symbology : 0;
    return 1;
}
int32_t D_GetCodeExt(KRV_CONTEXT ctx, const char* data, int32_t length)
{
    record("D_GetCodeExt %u %s %d", ctx, s(data), length);
    return (100 << 16) | (11 * length);
}
int32_t D_GetHumanFont(KRV_CONTEXT ctx, KRV_LOGFONTA* font, const char* data) { (void)font; record("D_GetHumanFont %u %s", ctx, s(data)); return 1; }
int32_t D_GetCodeMetrics(KRV_CONTEXT ctx, KRV_CODEMETRICS* metrics)
{
    record("D_GetCodeMetrics %u", ctx);
    if (metrics && g_printerCodes) {
        metrics->symbology = g_selectedCode;
        metrics->variant = 1; /* drawn by the printer */
    }
    return 1;
}
int32_t D_GetCodeFace(KRV_CONTEXT ctx, int32_t size, char* face)
{
    record("D_GetCodeFace %u %d", ctx, size);
    if (face && size > 0)
        snprintf(face, (size_t)size, "Code 128");
    return 1;
}
int32_t D_CodeOut(KRV_CONTEXT ctx, const KRV_POINT* at, const char* data, int32_t length, KRV_COLORREF fore,
                  int32_t mode, KRV_COLORREF back)
{
    (void)fore; (void)mode; (void)back;
    record("D_CodeOut %u %d,%d %s %d", ctx, at ? at->x : 0, at ? at->y : 0, s(data), length);
    return g_codeOutAnswer;
}
int32_t D_IsValidData(KRV_CONTEXT ctx, const char* data) { record("D_IsValidData %u %s", ctx, s(data)); return 1; }
#ifndef KRVTEST_NO_ESCAPE
int32_t D_Escape(KRV_CONTEXT ctx, int32_t code, int32_t number, const char* text, intptr_t value)
{
    if (code == KRVTEST_ESC_ASK_FROM_THREAD) {
        g_askButtons = (uint32_t)number;
        g_threadStarted = pthread_create(&g_thread, NULL, ask, NULL) == 0;
        return g_threadStarted;
    }
    record("D_Escape %u 0x%X %d %s %ld", ctx, (unsigned)code, number, s(text), (long)value);
    if (code == KRV_ESC_COUNTER_START && value)
        strcpy((char*)value, "7");
    /* It takes the layout hint. */
    if (code == KRV_ESC_LABEL_RUN && number == -1)
        return 1;
    if (code == KRV_ESC_TEXT_CODE_PAGE)
        return g_codePageAnswer;
    if (code == 0x2029)
        return g_jobQueryAnswer;
    return 0;
}
#endif
int32_t D_StartDoc(KRV_CONTEXT ctx, const KRV_DOCINFOA* doc)
{
    record("D_StartDoc %u %s %d", ctx, doc ? s(doc->lpszDocName) : "-", doc ? doc->cbSize : 0);
    return g_startDocAnswer;
}
int32_t D_EndDoc(KRV_CONTEXT ctx) { record("D_EndDoc %u", ctx); return 1; }
int32_t D_StartMultiplePage(KRV_CONTEXT ctx) { record("D_StartMultiplePage %u", ctx); return 1; }
int32_t D_EndMultiplePage(KRV_CONTEXT ctx) { record("D_EndMultiplePage %u", ctx); return 1; }
int32_t D_AbortDoc(KRV_CONTEXT ctx) { record("D_AbortDoc %u", ctx); return 1; }
int32_t D_SetAbortProc(KRV_CONTEXT ctx, KRV_ABORTPROC proc) { record("D_SetAbortProc %u %s", ctx, proc ? "proc" : "-"); return 1; }
int32_t D_SetupDlg(KRV_CONTEXT ctx, void* parent) { (void)parent; record("D_SetupDlg %u", ctx); return 1; }
int32_t D_SetVarInfo(KRV_CONTEXT ctx, int32_t kind, int32_t zero, const void* record_)
{
    (void)record_;
    record("D_SetVarInfo %u %d %d", ctx, kind, zero);
    return 1;
}
int32_t D_GetDrvCaps(KRV_CONTEXT ctx, int32_t group, int32_t index)
{
    record("D_GetDrvCaps %u %d %d", ctx, group, index);
    if (group == 1 && index == 10)
        return g_codeCaps;
    return group == 4 && index == 1 ? 9999 : 0;
}
int32_t D_CheckFormat(KRV_CONTEXT ctx, const KRV_DEVMODEA* dm) { (void)dm; record("D_CheckFormat %u", ctx); return 1; }
int32_t D_SetParentWindow(KRV_CONTEXT ctx, void* window) { (void)window; record("D_SetParentWindow %u", ctx); return 1; }
int32_t D_SetPFMessageBox(KRV_CONTEXT ctx, KRV_MESSAGEBOXPROC callback, void* window)
{
    (void)window;
    g_box = callback;
    record("D_SetPFMessageBox %u %s", ctx, callback ? "callback" : "-");
    return 1;
}
#ifndef KRVTEST_NO_OPTIONAL
int32_t D_SetPFAppEvent(KRV_CONTEXT ctx, KRV_APPEVENTPROC callback, void* window)
{
    (void)window;
    record("D_SetPFAppEvent %u %s", ctx, callback ? "callback" : "-");
    return 1;
}
int32_t D_SetPFAppEventMT(KRV_CONTEXT ctx, KRV_APPEVENTMTPROC callback, void* window)
{
    (void)window;
    g_event = callback;
    record("D_SetPFAppEventMT %u %s", ctx, callback ? "callback" : "-");
    return 1;
}
int32_t D_RFIDGetNames(KRV_CONTEXT ctx, char* names, int32_t size) { (void)names; (void)size; record("D_RFIDGetNames %u", ctx); return 0; }
KRV_RFID_OBJECT* D_RFIDGetObject(KRV_CONTEXT ctx, const KRV_RFID_VALUE* tag) { (void)tag; record("D_RFIDGetObject %u", ctx); return NULL; }
int32_t D_RFIDUpdateInterface(KRV_CONTEXT ctx, intptr_t a, intptr_t b) { (void)a; (void)b; record("D_RFIDUpdateInterface %u", ctx); return 0; }
int32_t D_GetLastError(void) { record("D_GetLastError"); return -7; }
#endif
int32_t D_GetSpecificOptions(KRV_CONTEXT ctx, intptr_t a, intptr_t b, intptr_t c)
{
    record("D_GetSpecificOptions %u %ld %ld %ld", ctx, (long)a, (long)b, (long)c);
    return 1;
}
int32_t D_SetSpecificOptions(KRV_CONTEXT ctx, intptr_t a) { record("D_SetSpecificOptions %u %ld", ctx, (long)a); return 1; }
KRV_CONTEXT D_EnableDriver(KRV_DEVMODEA* dm, KRV_CAPABILITIES* caps, const char* model, const char* port, void* dc)
{
    record("D_EnableDriver %s %s %s %s", dm ? "devmode" : "-", s(model), s(port), dc ? "dc" : "-");
    if (caps) {
        memset(caps, 0, sizeof *caps);
        caps->caps[12 / 2 - 1] = 1; /* bits per pixel */
        caps->caps[14 / 2 - 1] = 1; /* planes */
        caps->dpiX = caps->dpiY = 203;
        caps->flags = 0x12345678u;
    }
    if (model && strcmp(model, "REFUSE") == 0)
        return 0;
    return KRVTEST_CONTEXT + g_connections++; /* each connection a context of its own */
}
