// Helpers of the Memory tests: capturing printed text, and running a test body
// in a fresh process where the packet manager is still unconfigured.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "Infra3/Print.h"

namespace MemoryTest {

// Routes everything printed (up to the given level) into a string for the
// object's life, then restores the default outputs and the warn level.
class PrintCapture {
public:
    explicit PrintCapture(int level = 6)
    {
        Kavro::Infra::setPrintLevel(level);
        Kavro::Infra::setPrintFunction(Kavro::Infra::PrintProc(&PrintCapture::onText, this));
    }
    ~PrintCapture()
    {
        Kavro::Infra::setPrintFunction(Kavro::Infra::PrintProc());
        Kavro::Infra::setPrintLevel(3);
    }
    PrintCapture(const PrintCapture&) = delete;
    PrintCapture& operator=(const PrintCapture&) = delete;

    std::string text()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_text;
    }
    bool contains(const std::string& part) { return text().find(part) != std::string::npos; }
    void clear()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_text.clear();
    }

private:
    void onText(const char* text)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_text += text;
    }

    std::mutex m_lock;
    std::string m_text;
};

} // namespace MemoryTest

namespace MemoryTest {

// Runs body in a new process started afresh from the test binary, where the
// process-wide packet manager is not created yet. The test fails when an
// expectation inside fails or the child does not exit normally (a leak the
// sanitizer finds at exit included).
template <class Body>
void runInFreshProcess(Body body)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace MemoryTest
