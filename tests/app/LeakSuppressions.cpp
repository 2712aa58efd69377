// Font lookup caches that fontconfig keeps for the process are not leaks of
// ours; the leak checker ignores them once text has been laid out.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
