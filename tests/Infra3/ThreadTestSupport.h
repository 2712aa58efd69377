// Helpers of the thread and timer tests: waiting for a condition with a
// limit, and capturing what the library prints.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "Infra3/Print.h"

namespace ThreadTestSupport {

// Polls until pred() holds or the limit passes; the last value of pred(). The
// limit is generous: it only bounds a failing test on a loaded machine.
inline bool waitFor(const std::function<bool()>& pred, int limitMs = 30000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end)
            return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Collects every printed text at the given print level while alive; the
// default outputs are silenced meanwhile. Restores level 3 at the end.
class PrintCapture {
public:
    explicit PrintCapture(int level)
    {
        clear();
        Kavro::Infra::setPrintFunction(Kavro::Infra::PrintProc(&swallow));
        Kavro::Infra::attachPrintProc(Kavro::Infra::PrintProc(&collect));
        Kavro::Infra::setPrintLevel(level);
    }
    ~PrintCapture()
    {
        Kavro::Infra::setPrintLevel(3);
        Kavro::Infra::detachPrintProc(Kavro::Infra::PrintProc(&collect));
        Kavro::Infra::setPrintFunction(Kavro::Infra::PrintProc());
    }
    PrintCapture(const PrintCapture&) = delete;
    PrintCapture& operator=(const PrintCapture&) = delete;

    std::string text() const
    {
        std::lock_guard<std::mutex> guard(mutex());
        return buffer();
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(mutex());
        buffer().clear();
    }
    // Text printed by fn alone.
    std::string during(const std::function<void()>& fn)
    {
        clear();
        fn();
        return text();
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::string& buffer()
    {
        static std::string s;
        return s;
    }
    static void swallow(const char*) {}
    static void collect(const char* text)
    {
        std::lock_guard<std::mutex> guard(mutex());
        buffer() += text;
    }
};

// Lines of a printed text that contain needle.
inline int countLines(const std::string& text, const std::string& needle)
{
    int count = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (text.substr(start, end - start).find(needle) != std::string::npos)
            ++count;
        start = end + 1;
    }
    return count;
}

} // namespace ThreadTestSupport
