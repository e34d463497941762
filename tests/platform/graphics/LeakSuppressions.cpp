// Under the sanitizer build: fontconfig keeps its caches (patterns, font sets) for the life of
// the process and never frees them; those are not leaks of the drawing layer.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
