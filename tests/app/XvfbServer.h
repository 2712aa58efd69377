// An X server of a test's own (Xvfb), for the runs that need a real display:
// the program's X11 path, or another X client acting on its windows.
#pragma once
#include <sys/types.h>

namespace KavroTest {

// Starts the server and waits until it accepts clients; its pid, and its
// display in DISPLAY. 0 when none could be started.
pid_t StartXServer();

// Kills the server and reaps it; nothing for 0.
void StopXServer(pid_t server);

} // namespace KavroTest
