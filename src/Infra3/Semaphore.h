// Counting semaphore (maximum count 0x7FFFFFFF), used by threads and timers to
// wait for work.
#pragma once

namespace Kavro {
namespace Infra {

class CSemaphore {
public:
    explicit CSemaphore(int initialCount);
    ~CSemaphore();

    CSemaphore(const CSemaphore&) = delete;
    CSemaphore& operator=(const CSemaphore&) = delete;

    // Waits without limit; 0 when a count was taken, -1 otherwise.
    int pend();
    // Waits at most that many milliseconds; 0 when a count was taken, -1 on
    // time-out or failure.
    int pend(unsigned int milliseconds);
    // Takes a count only when one is available at once; 0 or -1.
    int tryPend();
    // Adds one; -1 when the count would pass the maximum or the call fails.
    int post();

private:
    struct Internal;
    Internal* m_internal;
};

} // namespace Infra
} // namespace Kavro
