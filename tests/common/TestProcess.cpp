/*
 * Runs outside programs for tests and lets a test start its own program again for one named part.
 * A run goes through a pipe: the child is spawned with its output on the write end, the parent
 * reads to the end, then collects the exit status. The part's name and arguments travel in two
 * environment variables, which runTestPart sets through runProcess and currentTestPart reads in
 * the new process.
 */
#include "TestProcess.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>
#include <cstring>
#include <cstdlib>

extern char** environ;

namespace KavroTest {

ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnv, bool keepStderr)
{
    ProcessResult result;
    if (argv.empty())
        return result;
    // Close-on-exec keeps both ends out of other programs started meanwhile; the copies adddup2
    // makes in this child stay open.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return result;

    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e)
        envStore.emplace_back(*e);
    // An addition replaces the inherited entry of the same name. The compared prefix keeps its
    // '=', so "PATH=/x" removes "PATH=/bin" but not "PATHS=1".
    for (const auto& e : extraEnv) {
        auto eq = e.find('=');
        std::string name = e.substr(0, eq + 1);
        for (auto it = envStore.begin(); it != envStore.end();) {
            if (it->compare(0, name.size(), name) == 0)
                it = envStore.erase(it);
            else
                ++it;
        }
        envStore.push_back(e);
    }
    // Pointers are taken only once envStore is complete, since growing or erasing would move the
    // strings they point to.
    std::vector<char*> env;
    for (auto& e : envStore)
        env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Kept standard error joins standard output in the one pipe, so that what a
    // checking tool complains about reaches the caller.
    if (keepStderr)
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must go before the reading starts, or read would never report the end
    // of the output.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return result;
    }
    // Output is drained before waitpid: a child blocked on a full pipe would never exit.
    char buf[65536];
    for (;;) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0) {
            result.out.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A death by signal is told as 128 plus its number, so signal 9 gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

bool haveProgram(const std::string& name)
{
    const char* path = getenv("PATH");
    if (!path)
        return false;
    std::string p(path);
    size_t start = 0;
    // For "/bin:/usr/bin" start goes 0, 5, 14, and 14 is past the size of 13, which ends the loop.
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos)
            end = p.size();
        std::string full = p.substr(start, end - start) + "/" + name;
        if (access(full.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

namespace {

const char kPartName[] = "KAVRO_TEST_PART";
const char kPartArgs[] = "KAVRO_TEST_PART_ARGS";
const char kArgSeparator = '\x1f'; // never in a path or a number

} // namespace

const TestPart& currentTestPart()
{
    // Read from the environment once, at the first call; later calls return the same object.
    static const TestPart part = [] {
        TestPart p;
        const char* name = getenv(kPartName);
        const char* args = getenv(kPartArgs);
        if (!name || !*name)
            return p;
        p.name = name;
        std::string all = args ? args : "";
        size_t start = 0;
        while (!all.empty()) {
            const size_t end = all.find(kArgSeparator, start);
            // For the last piece end is npos, and substr cuts the oversized count to what is left.
            p.args.push_back(all.substr(start, end - start));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        return p;
    }();
    return part;
}

ProcessResult runTestPart(const std::string& name, const std::vector<std::string>& args)
{
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    char self[PATH_MAX];
    // readlink writes no terminator, so one byte is kept free for it.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (!info || n <= 0)
        return ProcessResult();
    self[n] = '\0';
    std::string joined;
    for (size_t i = 0; i < args.size(); ++i)
        joined += (i ? std::string(1, kArgSeparator) : std::string()) + args[i];
    // The filter names the running test alone, so the new process enters the same test body, which
    // tells the part by currentTestPart().name.
    const std::string filter =
        std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    return runProcess({self, filter},
                      {std::string(kPartName) + "=" + name, std::string(kPartArgs) + "=" + joined},
                      true);
}

} // namespace KavroTest
