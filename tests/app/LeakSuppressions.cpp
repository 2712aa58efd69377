// Font lookup caches that fontconfig keeps for the process, and the message
// buffers libdbus keeps for the session bus connection Qt opens, are not
// leaks of ours; the leak checker ignores them.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n";
}
