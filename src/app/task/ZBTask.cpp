/*
 * Holds the labels of a task and writes its optional trace lines. A line is formatted only after
 * TaskTraced has compared the task's level with the process-wide settings, then goes to the hook,
 * if set, and to the debug output. The settings are atomics, so they can change while other
 * threads trace.
 */
#include "app/task/ZBTask.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/Platform.h"

namespace TamborixBase {

namespace {

// Relaxed order is enough for the switch and the level: they guard no other data, and a thread may
// see a change a little late.
std::atomic<int> g_nTraceEnabled{0};
std::atomic<int> g_nTraceLevel{1};
std::atomic<TaskTraceHook> g_pTraceHook{nullptr};

} // namespace

// The bracketed columns of every trace line; the brackets are the CJK corner
// brackets, written as UTF-8 like every narrow text here.
#define ZB_TRACE_HEAD                                                                              \
    "[TaskInfo--%p]--|\xE3\x80\x90%-15.15s\xE3\x80\x91|\xE3\x80\x90%-15.15s\xE3\x80\x91|"

// The post time is that of construction, not of queueing. Level 1 matches the initial trace level,
// so turning on the switch alone traces such tasks.
CTaskBase::CTaskBase() : m_nLine(0), m_nLoopId(0), m_nPostTime(Now()), m_nLevel(1) {}

CTaskBase::~CTaskBase() = default;

const char* CTaskBase::GetLoopName() const
{
    switch (m_nLoopId) {
    case 1:
        return "ML_MAIN";
    case 2:
        return "ML_HELPER";
    case 3:
        return "ML_SDK";
    case 4:
        return "ML_LOG";
    default:
        return "UNKNOWN";
    }
}

int64_t CTaskBase::Now()
{
    return Kavro::Platform::performanceCounter();
}

double CTaskBase::Frequency()
{
    static const double frequency = static_cast<double>(Kavro::Platform::performanceFrequency());
    return frequency;
}

CZBTask::~CZBTask()
{
    // Needs trace level 2, so at the initial level 1 a task's post is traced but not its end. The
    // labels are still valid, as the base class is destroyed later.
    if (detail::TaskTraced(GetLevel()) && GetTaskTraceLevel() >= 2)
        detail::WriteTaskTrace(512, ZB_TRACE_HEAD "             |<%s>.\n", static_cast<void*>(this),
                               GetLoopName(), "Destroy", GetFunction().c_str());
}

void CZBTask::TracePostMessage()
{
    if (!detail::TaskTraced(GetLevel()))
        return;
    detail::WriteTaskTrace(
        256, ZB_TRACE_HEAD "             |<%s> called by <%s> at file %s, line %d.\n",
        static_cast<void*>(this), GetLoopName(), "PostMessage", GetFunction().c_str(),
        GetModule().c_str(), GetFile().c_str(), GetLine());
}

void SetTaskTraceEnabled(int nEnabled)
{
    g_nTraceEnabled.store(nEnabled, std::memory_order_relaxed);
}
int GetTaskTraceEnabled()
{
    return g_nTraceEnabled.load(std::memory_order_relaxed);
}
void SetTaskTraceLevel(int nLevel)
{
    g_nTraceLevel.store(nLevel, std::memory_order_relaxed);
}
int GetTaskTraceLevel()
{
    return g_nTraceLevel.load(std::memory_order_relaxed);
}
void SetTaskTraceHook(TaskTraceHook pHook)
{
    g_pTraceHook.store(pHook);
}

namespace detail {

bool TaskTraced(int nLevel)
{
    int nTraceLevel = GetTaskTraceLevel();
    // With trace level 2, tasks of level 1 and 2 pass and level 3 doesn't; trace level 0 stops
    // even a task of level 0.
    return GetTaskTraceEnabled() != 0 && nTraceLevel >= 1 && nLevel <= nTraceLevel;
}

void FormatTaskCost(int64_t nTicks, char (&szText)[32])
{
    // At 10,000,000 ticks per second, 25,000 ticks give "2.50 ms".
    snprintf(szText, sizeof(szText), "%-.2f ms",
             static_cast<double>(nTicks) / CTaskBase::Frequency() * 1000.0);
}

void WriteTaskTrace(size_t nBufferSize, const char* szFormat, ...)
{
    std::vector<char> buffer(nBufferSize, '\0');
    va_list args;
    va_start(args, szFormat);
    // A line longer than the buffer is cut to its size less one byte.
    int n = vsnprintf(buffer.data(), buffer.size(), szFormat, args);
    va_end(args);
    if (n < 0)
        return;
    // Loaded once, so the pointer tested is the one called. The text dies with this call, so a
    // hook must copy what it keeps.
    if (TaskTraceHook hook = g_pTraceHook.load())
        hook(buffer.data());
    Kavro::Platform::debugOutput(buffer.data());
}

} // namespace detail

} // namespace TamborixBase
