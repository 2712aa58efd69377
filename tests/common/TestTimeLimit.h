// Watches the time of the running test: CTest's time limit applies to a whole
// process, which may run several tests, so every test program also keeps the
// limit of each test (KAVRO_TEST_TIME_LIMIT seconds, 300 when unset) itself.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

namespace KavroTest {

class TestWatchdog {
public:
    // onTimeout gets the name of a test that ran longer than limit; it runs
    // on the watching thread.
    TestWatchdog(std::chrono::milliseconds limit, std::function<void(const std::string&)> onTimeout);
    TestWatchdog(const TestWatchdog&) = delete;
    TestWatchdog& operator=(const TestWatchdog&) = delete;

    // The named test starts now; its deadline replaces the last one.
    void Start(const std::string& test);
    void End();

private:
    void Watch();

    const std::chrono::milliseconds m_limit;
    const std::function<void(const std::string&)> m_onTimeout;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_test;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_running = false;
    bool m_started = false;
};

} // namespace KavroTest
