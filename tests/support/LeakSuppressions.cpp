// Leak checks (LeakSanitizer) ignore fontconfig's font patterns: pango keeps
// them for the life of the process in caches that the checker cannot see
// through. Compiled into every test program.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
