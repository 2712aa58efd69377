/*
 * Runs an Xvfb server as a child process for tests: the start spawns it, reads the display number
 * it picks from a pipe and puts that in DISPLAY; the returned pid goes to the stop, which kills
 * and reaps it.
 */
#include "XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/TestProcess.h"

extern char** environ;

namespace KavroTest {

pid_t StartXServer()
{
    if (!haveProgram("Xvfb"))
        return 0;
    int fds[2];
    if (::pipe(fds) != 0)
        return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-nolisten",
                                     "tcp",  "-screen",    "0", "1280x800x24"};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    pid_t pid = 0;
    int nSpawn = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    // The parent's write end must be closed before the reading: otherwise a server that dies early
    // gives no end of file, and the poll waits its full 30 s.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string display;
    if (nSpawn == 0) {
        // The server writes its display number once it accepts clients.
        pollfd ready = {fds[0], POLLIN, 0};
        char text[32];
        while (display.find('\n') == std::string::npos && ::poll(&ready, 1, 30000) == 1) {
            ssize_t n = ::read(fds[0], text, sizeof text);
            if (n <= 0)
                break;
            display.append(text, static_cast<size_t>(n));
        }
    }
    ::close(fds[0]);
    if (nSpawn != 0)
        return 0;
    // Timeout, end of file or a read error: the child may still run, so it is killed and reaped
    // here.
    if (display.find('\n') == std::string::npos) {
        StopXServer(pid);
        return 0;
    }
    // "99" and a newline become ":99"; programs started later inherit it.
    setenv("DISPLAY", (":" + display.substr(0, display.find('\n'))).c_str(), 1);
    return pid;
}

void StopXServer(pid_t server)
{
    // kill with pid 0 would signal the caller's whole process group.
    if (server == 0)
        return;
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
}

} // namespace KavroTest
