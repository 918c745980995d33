// netgen's libraries register their classes at load time and keep (never free) what that
// allocates; leak reports are silenced for netgen's libraries only. Those allocations happen
// inside libstdc++, which has no frame pointers, so the allocation stacks are taken by the
// slow unwinder: the fast one would stop before reaching the netgen frame the suppressions
// match on. An allocation too large to serve returns null, as it would without the sanitizer,
// so the failure paths can be tested.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0:allocator_may_return_null=1"; }

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libnglib.so\nleak:libmesh.so\nleak:libngcore.so\nleak:libcsg.so\nleak:libgeom2d.so\n"
           "leak:libstl.so\nleak:libocc.so\n";
}
