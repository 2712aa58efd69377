// The watchdog of TestTimeLimit.h, and its registration with GoogleTest in
// every test program, which links this as an object so that it runs before main.
#include "TestTimeLimit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace KavroTest {

TestWatchdog::TestWatchdog(std::chrono::milliseconds limit,
                           std::function<void(const std::string&)> onTimeout)
    : m_limit(limit), m_onTimeout(std::move(onTimeout))
{
}

void TestWatchdog::Start(const std::string& test)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_test = test;
    m_deadline = std::chrono::steady_clock::now() + m_limit;
    m_running = true;
    if (!m_started) {
        // Detached: the watchdog lives as long as the process, and a test
        // that ends the process early must not meet a joinable thread.
        std::thread([this] { Watch(); }).detach();
        m_started = true;
    }
    m_changed.notify_one();
}

void TestWatchdog::End()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_running = false;
    m_changed.notify_one();
}

void TestWatchdog::Watch()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (!m_running) {
            m_changed.wait(lock);
            continue;
        }
        const auto deadline = m_deadline;
        if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout && m_running &&
            m_deadline == deadline) {
            m_running = false;
            m_onTimeout(m_test);
        }
    }
}

} // namespace KavroTest

namespace {

// GoogleTest deletes its listeners at exit, while the watching thread may
// still wait: the watchdog itself is never deleted.
KavroTest::TestWatchdog* g_watchdog = nullptr;

class TimeLimit : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo& info) override
    {
        g_watchdog->Start(std::string(info.test_suite_name()) + "." + info.name());
    }
    void OnTestEnd(const testing::TestInfo&) override { g_watchdog->End(); }
};

const bool g_registered = [] {
    const char* text = getenv("KAVRO_TEST_TIME_LIMIT");
    const long seconds = text && *text ? strtol(text, nullptr, 10) : 300;
    if (seconds > 0) {
        g_watchdog = new KavroTest::TestWatchdog(
            std::chrono::seconds(seconds), [seconds](const std::string& test) {
                fprintf(stderr, "\nTimeout: %s ran longer than %ld s\n", test.c_str(), seconds);
                fflush(stderr);
                _exit(1);
            });
        testing::UnitTest::GetInstance()->listeners().Append(new TimeLimit);
    }
    return true;
}();

} // namespace
