// Process-wide managers of the base library made on first use and deleted at
// exit: the double-checked creation they all share.
#pragma once
#include <atomic>
#include <cstdlib>

#include "Infra3/Mutex.h"
#include "Infra3/Print.h"

namespace Kavro {
namespace Infra {

// The object in slot, made by make() on first use: slot is checked again under
// the CMutex that lock() returns, so that racing callers share one object, and
// destroy is registered with atexit. lock() is called only while the object is
// missing: the locks are function statics, which may be gone when code running
// at exit asks for the object. A failed registration is printed with the
// caller's file, function and line.
template <class T, class Lock, class Make>
T* lazyInstance(std::atomic<T*>& slot, Lock lock, Make make, void (*destroy)(), const char* file,
                const char* function, int line)
{
    T* object = slot.load(std::memory_order_acquire);
    if (object)
        return object;
    CMutex& mutex = lock();
    mutex.enter();
    object = slot.load(std::memory_order_relaxed);
    if (!object) {
        object = make();
        slot.store(object, std::memory_order_release);
        if (std::atexit(destroy) != 0)
            printInfo("%s:%s atexit failed, line : %d\n", file, function, line);
    }
    mutex.leave();
    return object;
}

} // namespace Infra
} // namespace Kavro
