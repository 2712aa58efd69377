// CWriteBehind: hands a full output buffer to a thread of its own, which
// passes it to a writer while the caller fills the next one; one piece at a
// time, in order, so memory stays at two buffers.
#pragma once
#include <condition_variable>
#include <mutex>
#include <thread>

#include "convertor/ConvertProc.h"
#include "convertor/SCBuffer.h"

namespace Kavro {
namespace StreamConvertor {

class CWriteBehind {
public:
    CWriteBehind() = default;
    ~CWriteBehind() { Stop(); }
    CWriteBehind(const CWriteBehind&) = delete;
    CWriteBehind& operator=(const CWriteBehind&) = delete;

    // Waits for the piece before, then takes buffer's bytes for writer
    // (buffer gets the emptied block of that piece back, so no bytes are
    // copied). False, with buffer left as it was, when a piece before
    // failed: each failure is told once. Written here when no thread can
    // be had.
    bool Hand(CSCBuffer& buffer, const ConvertWriteProc& writer);
    // Waits until every piece handed was written; false when one failed
    // since the last failure told.
    bool Wait();
    // As Wait, and the thread ends (a later Hand starts another).
    bool Stop();

private:
    void Loop();

    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_wake;
    // The thread's while m_bPending; the caller's otherwise.
    CSCBuffer m_piece;
    ConvertWriteProc m_writer;
    bool m_bPending = false;
    bool m_bFailed = false;
    bool m_bStop = false;
};

} // namespace StreamConvertor
} // namespace Kavro
