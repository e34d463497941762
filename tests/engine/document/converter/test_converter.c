/* A converter library for the document tests. Its "OVOCall" reads the source file:
 *   "RESULT n d"  answers n with detail d and writes nothing;
 *   "COPY" and a line end: writes the rest of the source (a text form) to the destination;
 *   anything else writes a text-form label to the destination, plus a side file with the
 *   destination's name and the extension ".log", and answers 0. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

__attribute__((visibility("default"))) int32_t OVOCall(intptr_t hWndMain, intptr_t hResourceModule,
                                                       intptr_t hDialogFont, const char* source,
                                                       const char* destination, const char* profile,
                                                       int32_t* detail)
{
    (void)hWndMain;
    (void)hResourceModule;
    (void)hDialogFont;
    (void)profile;
    char head[64] = {0};
    FILE* in = fopen(source, "rb");
    if (!in)
        return -2;
    size_t got = fread(head, 1, sizeof head - 1, in);
    fclose(in);
    head[got] = 0;
    int result = 0, d = 0;
    if (sscanf(head, "RESULT %d %d", &result, &d) >= 1) {
        *detail = d;
        return result;
    }
    if (strncmp(head, "COPY\n", 5) == 0) {
        /* The rest of the source is the text form handed over. */
        FILE* from = fopen(source, "rb");
        FILE* to = fopen(destination, "wb");
        if (!from || !to) {
            if (from)
                fclose(from);
            if (to)
                fclose(to);
            return -3;
        }
        fseek(from, 5, SEEK_SET);
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, from)) > 0)
            fwrite(buffer, 1, n, to);
        fclose(from);
        fclose(to);
        return 0;
    }
    FILE* out = fopen(destination, "wb");
    if (!out)
        return -3;
    fprintf(out, "[General]\r\nIdentification=32321\r\nScreenRotation=900\r\nUnit=2\r\nxOffset=15\r\n"
                 "yOffset=-4\r\n[Form]\r\nPromptMode=3\r\n");
    fclose(out);
    char side[4096];
    snprintf(side, sizeof side, "%s", destination);
    char* dot = strrchr(side, '.');
    char* slash = strrchr(side, '/');
    if (dot && (!slash || dot > slash))
        *dot = 0;
    strncat(side, ".log", sizeof side - strlen(side) - 1);
    FILE* log = fopen(side, "wb");
    if (log) {
        fputs("converted\n", log);
        fclose(log);
    }
    return 0;
}
