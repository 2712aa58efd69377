// Tasks of the application's task engine: a task carries one bound call that a
// message loop runs on its own thread, plus the labels of the optional trace.
#pragma once
#include <cstdint>
#include <string>

namespace TamborixBase {

class CTaskBase {
public:
    CTaskBase();
    virtual ~CTaskBase();

    void SetFile(const std::string& file) { m_strFile = file; }
    std::string GetFile() const { return m_strFile; }
    void SetLine(int nLine) { m_nLine = nLine; }
    int GetLine() const { return m_nLine; }
    void SetFunction(const std::string& function) { m_strFunction = function; }
    std::string GetFunction() const { return m_strFunction; }
    void SetModule(const std::string& module) { m_strModule = module; }
    std::string GetModule() const { return m_strModule; }
    void SetLoopId(int nLoopId) { m_nLoopId = nLoopId; }
    void SetLevel(int nLevel) { m_nLevel = nLevel; }
    int GetLevel() const { return m_nLevel; }
    int64_t GetPostTime() const { return m_nPostTime; }

    // "ML_MAIN", "ML_HELPER", "ML_SDK", "ML_LOG" for loops 1 to 4, else "UNKNOWN".
    const char* GetLoopName() const;

    // High-resolution counter reading and its ticks per second (read once).
    static int64_t Now();
    static double Frequency();

private:
    std::string m_strFile;
    int m_nLine;
    std::string m_strFunction;
    std::string m_strModule;
    int m_nLoopId;
    int64_t m_nPostTime;
    int m_nLevel;
};

class CZBTask : public CTaskBase {
public:
    CZBTask() = default;
    // Writes the Destroy trace line when tracing asks for it.
    ~CZBTask() override;
    CZBTask(const CZBTask&) = delete;
    CZBTask& operator=(const CZBTask&) = delete;

    // Callers ignore the result.
    virtual int Run() = 0;

    void TracePostMessage();
};

// Process-wide trace settings: the switch starts off, the level at 1.
void SetTaskTraceEnabled(int nEnabled);
int GetTaskTraceEnabled();
void SetTaskTraceLevel(int nLevel);
int GetTaskTraceLevel();

// Trace lines go to standard error; a hook, when set, receives each line as well.
typedef void (*TaskTraceHook)(const char* szLine);
void SetTaskTraceHook(TaskTraceHook pHook);

namespace detail {
// Formats one trace line into a buffer of nBufferSize bytes (cut to fit) and writes it.
void WriteTaskTrace(size_t nBufferSize, const char* szFormat, ...)
    __attribute__((format(printf, 2, 3)));
// True when a task of this level is traced at all.
bool TaskTraced(int nLevel);
// A cost in counter ticks as milliseconds with two decimals and " ms", into a 32-byte text.
void FormatTaskCost(int64_t nTicks, char (&szText)[32]);
} // namespace detail

} // namespace TamborixBase
