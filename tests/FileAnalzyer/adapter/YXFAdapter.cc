// A stand-in for the outside storage adapter, for the tests only: serves the
// files below a local root folder, accepts one user and password, and can be
// told to answer reads from a script (to show waits, ends and failures).
// The test controls it through the yxfTest* functions.
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "FileAnalzyer/YXFAdapterApi.h"

namespace {

struct State {
    std::mutex lock;
    std::string root = "/";
    std::string user;
    std::string password;
    std::string lastHost;
    int lastPort = 0;
    int64_t nextHandle = 1;
    std::map<int64_t, bool> connections;   // open connections
    std::map<int64_t, FILE*> files;
    std::vector<int> script;               // answers of the next reads
    int reads = 0;
    int emptyAnswers = 0;
};

State& St()
{
    static State* s = new State;
    return *s;
}

}  // namespace

extern "C" {

// ---- control of the stand-in

__attribute__((visibility("default"))) void yxfTestConfigure(const char* root, const char* user,
                                                             const char* password)
{
    State& s = St();
    std::lock_guard<std::mutex> g(s.lock);
    s.root = root;
    s.user = user;
    s.password = password;
    s.script.clear();
    s.reads = 0;
    s.emptyAnswers = 0;
}

// Each entry answers one read: > 0 reads up to that many bytes, 0 nothing yet,
// negative values are returned as they are. Reads after the script are normal.
__attribute__((visibility("default"))) void yxfTestScript(const int* answers, int count)
{
    State& s = St();
    std::lock_guard<std::mutex> g(s.lock);
    s.script.assign(answers, answers + count);
}

// Open connections and files, read calls, empty answers; the last host and port.
__attribute__((visibility("default"))) void yxfTestStats(int* connections, int* files, int* reads, int* empty,
                                                         char* host, int hostLen, int* port)
{
    State& s = St();
    std::lock_guard<std::mutex> g(s.lock);
    *connections = static_cast<int>(s.connections.size());
    *files = static_cast<int>(s.files.size());
    *reads = s.reads;
    *empty = s.emptyAnswers;
    snprintf(host, static_cast<size_t>(hostLen), "%s", s.lastHost.c_str());
    *port = s.lastPort;
}

// ---- the adapter's exports

__attribute__((visibility("default"))) int64_t yxfCreate(const YXFCreateParam* p)
{
    State& s = St();
    std::lock_guard<std::mutex> g(s.lock);
    const int64_t h = s.nextHandle++;
    s.lastHost = p->pszHost != nullptr ? p->pszHost : "";
    s.lastPort = p->nPort;
    const bool ok = p->pszUser != nullptr && p->pszPassword != nullptr && s.user == p->pszUser &&
                    s.password == p->pszPassword;
    // A refused login leaves nothing to close.
    if (!ok)
        return -h;
    s.connections[h] = true;
    return h;
}

__attribute__((visibility("default"))) int isYXFHandleValid(int64_t h)
{
    State& s = St();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.connections.find(h);
    return it != s.connections.end() && it->second ? 1 : 0;
}

__attribute__((visibility("default"))) void yxfClose(int64_t h)
{
    State& s = St();
    std::lock_guard<std::mutex> g(s.lock);
    s.connections.erase(h);
}

__attribute__((visibility("default"))) int64_t yxfOpenFile(int64_t h, const char* path, int flag)
{
    State& s = St();
    std::lock_guard<std::mutex> g(s.lock);
    if (flag != 1 || path == nullptr || s.connections.count(h) == 0 || strstr(path, "..") != nullptr)
        return 0;
    FILE* f = fopen((s.root + "/" + path).c_str(), "rb");
    if (f == nullptr)
        return 0;
    const int64_t fh = s.nextHandle++;
    s.files[fh] = f;
    return fh;
}

__attribute__((visibility("default"))) int isYXFFileHandleValid(int64_t fh)
{
    State& s = St();
    std::lock_guard<std::mutex> g(s.lock);
    return s.files.count(fh) != 0 ? 1 : 0;
}

__attribute__((visibility("default"))) int yxfRead(int64_t fh, void* buffer, int32_t len)
{
    State& s = St();
    std::lock_guard<std::mutex> g(s.lock);
    ++s.reads;
    auto it = s.files.find(fh);
    if (it == s.files.end())
        return -2;
    int want = len;
    if (!s.script.empty()) {
        const int answer = s.script.front();
        s.script.erase(s.script.begin());
        if (answer <= 0) {
            if (answer == 0)
                ++s.emptyAnswers;
            return answer;
        }
        want = answer < len ? answer : len;
        if (answer > len) {
            // Misbehaves: claims more than was asked for.
            fread(buffer, 1, static_cast<size_t>(len), it->second);
            return answer;
        }
    }
    const size_t got = fread(buffer, 1, static_cast<size_t>(want), it->second);
    return got == 0 ? -1 : static_cast<int>(got);
}

__attribute__((visibility("default"))) int yxfSeek(int64_t fh, int64_t offset, int whence)
{
    State& s = St();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.files.find(fh);
    if (it == s.files.end())
        return 0;
    return fseeko(it->second, offset, whence) == 0 ? 1 : 0;
}

__attribute__((visibility("default"))) int64_t yxfTell(int64_t fh)
{
    State& s = St();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.files.find(fh);
    return it == s.files.end() ? -1 : static_cast<int64_t>(ftello(it->second));
}

__attribute__((visibility("default"))) void yxfCloseFile(int64_t fh)
{
    State& s = St();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.files.find(fh);
    if (it != s.files.end()) {
        fclose(it->second);
        s.files.erase(it);
    }
}

__attribute__((visibility("default"))) int yxfGetLastError()
{
    return 0;
}

__attribute__((visibility("default"))) const char* yxfGetErrorMsg(int)
{
    return "";
}

}  // extern "C"
