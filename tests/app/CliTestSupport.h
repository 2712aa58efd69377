// Runs the command-line converter as a user does: its arguments, standard
// input from a text, standard output and standard error caught apart (or
// standard error on a pseudo-terminal), its exit status; and reads back what
// it wrote (JSON lines).
#pragma once
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/ChildOutput.h"
#include "common/TempDir.h"

extern char** environ;

namespace CliTest {

inline std::string CliPath()
{
#ifdef KAVRO_CLI_EXE
    return KAVRO_CLI_EXE;
#else
    return std::string();
#endif
}

struct CliResult {
    int nStatus = -1;       // the exit status; 128 + n after signal n
    std::string out;        // standard output
    std::string err;        // standard error (what the terminal got, with a pseudo-terminal)
    long nMaxRssKiB = 0;    // the program's peak resident memory
    double dCpuSeconds = 0; // the processor time it took (user and system), whatever the load
    std::chrono::steady_clock::time_point started; // when it was started
    std::chrono::steady_clock::time_point ended;   // when it had closed its outputs and ended
};

struct CliCall {
    std::vector<std::string> args; // after the program's path
    std::string strStdin;          // what standard input holds
    std::vector<std::string> env;  // "NAME=value" added to the environment
    bool bTerminal = false;        // standard error on a pseudo-terminal
    std::string strProgram;        // another copy of the program; empty: the built one
    // Called with the process id and the standard output read so far, each time
    // more of it came; returns true once it has acted (sent a signal, say).
    std::function<bool(pid_t, const std::string&)> onOutput;
    // The same for what reached the pseudo-terminal (bTerminal) so far.
    std::function<bool(pid_t, const std::string&)> onTerminal;
    // Killed (SIGKILL) when it runs longer than this; 0: never.
    int nKillAfterMs = 0;
};

inline std::string ReadWhole(const std::string& strPath)
{
    std::string text;
    if (FILE* f = std::fopen(strPath.c_str(), "rb")) {
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

// Runs the program; standard output comes through a pipe (read as it comes,
// for onOutput), standard error through a file or the pseudo-terminal.
inline CliResult RunCli(CliCall call)
{
    CliResult result;
    KavroTest::TempDir io("cli_io");
    const std::string strIn = io.file("stdin");
    const std::string strErr = io.file("stderr");
    if (FILE* f = std::fopen(strIn.c_str(), "wb")) {
        std::fwrite(call.strStdin.data(), 1, call.strStdin.size(), f);
        std::fclose(f);
    }
    KavroTest::ChildOutput ends;
    if (!ends.open(call.bTerminal, 100, 30))
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, strIn.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends.nOutWrite, 1);
    if (call.bTerminal)
        posix_spawn_file_actions_adddup2(&actions, ends.nSlave, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, strErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    // The child starts with no signal blocked and the default actions.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const std::string strProgram = call.strProgram.empty() ? CliPath() : call.strProgram;
    std::vector<std::string> args = {strProgram};
    args.insert(args.end(), call.args.begin(), call.args.end());
    const std::vector<char*> argv = KavroTest::ArgvOf(args);
    std::vector<std::string> env;
    for (char** p = environ; *p; ++p) {
        const std::string entry = *p;
        bool bReplaced = false;
        for (const std::string& extra : call.env)
            if (entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0)
                bReplaced = true;
        if (!bReplaced)
            env.push_back(entry);
    }
    env.insert(env.end(), call.env.begin(), call.env.end());
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);

    pid_t pid = -1;
    result.started = std::chrono::steady_clock::now();
    const int nSpawn =
        posix_spawn(&pid, strProgram.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ends.spawned(nSpawn == 0);
    if (nSpawn != 0)
        return result;
    const int nOut = ends.nOutRead, nMaster = ends.nMaster;
    // Both streams are read as they come, so that neither fills up.
    bool bActed = !call.onOutput;
    bool bActedOnTerminal = !call.onTerminal;
    bool bOutOpen = true, bTermOpen = nMaster >= 0;
    char buffer[65536];
    while (bOutOpen || bTermOpen) {
        fd_set read;
        FD_ZERO(&read);
        int nMax = -1;
        if (bOutOpen) {
            FD_SET(nOut, &read);
            nMax = std::max(nMax, nOut);
        }
        if (bTermOpen) {
            FD_SET(nMaster, &read);
            nMax = std::max(nMax, nMaster);
        }
        timeval wait{};
        timeval* pWait = nullptr;
        if (call.nKillAfterMs > 0) {
            const auto nLeft = std::chrono::duration_cast<std::chrono::microseconds>(
                                   result.started + std::chrono::milliseconds(call.nKillAfterMs) -
                                   std::chrono::steady_clock::now())
                                   .count();
            if (nLeft <= 0) {
                ::kill(pid, SIGKILL);
                call.nKillAfterMs = 0; // once; its ends close as it goes
            } else {
                wait.tv_sec = nLeft / 1000000;
                wait.tv_usec = nLeft % 1000000;
                pWait = &wait;
            }
        }
        const int nReady = ::select(nMax + 1, &read, nullptr, nullptr, pWait);
        if (nReady < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (nReady == 0)
            continue;
        if (bOutOpen && FD_ISSET(nOut, &read)) {
            const ssize_t n = ::read(nOut, buffer, sizeof buffer);
            if (n <= 0) {
                bOutOpen = false;
            } else {
                result.out.append(buffer, size_t(n));
                if (!bActed)
                    bActed = call.onOutput(pid, result.out);
            }
        }
        if (bTermOpen && FD_ISSET(nMaster, &read)) {
            const ssize_t n = ::read(nMaster, buffer, sizeof buffer);
            // EIO once the program and its children have closed the terminal.
            if (n <= 0) {
                bTermOpen = false;
            } else {
                result.err.append(buffer, size_t(n));
                if (!bActedOnTerminal)
                    bActedOnTerminal = call.onTerminal(pid, result.err);
            }
        }
    }
    ends.closeCallerEnds();
    int nWait = 0;
    struct rusage usage {};
    while (::wait4(pid, &nWait, 0, &usage) < 0 && errno == EINTR) {
    }
    result.ended = std::chrono::steady_clock::now();
    result.nMaxRssKiB = usage.ru_maxrss;
    result.dCpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (WIFEXITED(nWait))
        result.nStatus = WEXITSTATUS(nWait);
    else if (WIFSIGNALED(nWait))
        result.nStatus = 128 + WTERMSIG(nWait);
    if (!call.bTerminal)
        result.err = ReadWhole(strErr);
    return result;
}

// env: "NAME=value" added to the environment.
inline CliResult RunCli(const std::vector<std::string>& args,
                        const std::vector<std::string>& env = {})
{
    CliCall call;
    call.args = args;
    call.env = env;
    return RunCli(call);
}

// A read-only look into a JSON document: a missing member or item is null,
// so that a check on a report that lacks it fails rather than stops.
class JsonView {
public:
    explicit JsonView(const nlohmann::json* pValue = nullptr) : m_pValue(pValue) {}
    JsonView operator[](const std::string& strKey) const
    {
        if (!m_pValue || !m_pValue->is_object())
            return JsonView();
        auto it = m_pValue->find(strKey);
        return JsonView(it == m_pValue->end() ? nullptr : &*it);
    }
    // A string's text; anything else as written; empty for null.
    std::string text() const
    {
        if (isNull())
            return std::string();
        return m_pValue->is_string() ? m_pValue->get<std::string>() : m_pValue->dump();
    }
    // A whole number (0 for anything else).
    long long Integer() const
    {
        return m_pValue && m_pValue->is_number() ? m_pValue->get<long long>() : 0;
    }
    bool isNull() const { return !m_pValue || m_pValue->is_null(); }
    bool isObject() const { return m_pValue && m_pValue->is_object(); }
    std::vector<JsonView> items() const
    {
        std::vector<JsonView> list;
        if (m_pValue && m_pValue->is_array())
            for (const nlohmann::json& item : *m_pValue)
                list.emplace_back(&item);
        return list;
    }

private:
    const nlohmann::json* m_pValue;
};

// A whole JSON document; null (with the reason) when the text is none.
struct JsonDoc {
    nlohmann::json value;
    JsonView operator[](const std::string& strKey) const { return JsonView(&value)[strKey]; }
};
inline std::unique_ptr<JsonDoc> ParseJsonDoc(const std::string& strText, std::string& strError)
{
    auto pDoc = std::make_unique<JsonDoc>();
    try {
        pDoc->value = nlohmann::json::parse(strText);
    } catch (const nlohmann::json::exception& e) {
        strError = e.what();
        return nullptr;
    }
    return pDoc;
}

// A JSON object's members as text: strings without their quotes (escapes
// read), everything else as written (null too).
inline std::map<std::string, std::string> ParseJsonObject(const std::string& strLine, bool* pOk)
{
    std::map<std::string, std::string> members;
    std::string strError;
    auto pDoc = ParseJsonDoc(strLine, strError);
    *pOk = pDoc && pDoc->value.is_object();
    if (*pOk)
        for (auto it = pDoc->value.begin(); it != pDoc->value.end(); ++it)
            members[it.key()] = it.value().is_null() ? "null" : JsonView(&it.value()).text();
    return members;
}

// Every line of the output as a JSON object; a line that is not one fails
// the test.
inline std::vector<std::map<std::string, std::string>> JsonEvents(const std::string& strOut)
{
    std::vector<std::map<std::string, std::string>> events;
    size_t nAt = 0;
    while (nAt < strOut.size()) {
        size_t nEnd = strOut.find('\n', nAt);
        if (nEnd == std::string::npos)
            nEnd = strOut.size();
        const std::string strLine = strOut.substr(nAt, nEnd - nAt);
        nAt = nEnd + 1;
        bool bOk = false;
        auto members = ParseJsonObject(strLine, &bOk);
        EXPECT_TRUE(bOk) << "not a JSON object: " << strLine;
        if (bOk)
            events.push_back(members);
    }
    return events;
}

} // namespace CliTest
