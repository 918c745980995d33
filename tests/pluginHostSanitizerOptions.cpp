// AddressSanitizer options of the programs that load the plug-in library (zelhost, the plug-in
// and mesh checker tests, the self-test harness). Leak checking is off in them: the plug-in
// holds process-lifetime state (the engine's capture log and assertion lock, the tools' scratch
// arenas, its worker pool) that it does not free when it is unloaded, so every unload would be
// reported, and netgen's libraries, loaded with it, keep what they register at load time. An
// allocation too large to serve returns null, as it would without the sanitizer.
extern "C" const char* __asan_default_options() { return "detect_leaks=0:allocator_may_return_null=1"; }
