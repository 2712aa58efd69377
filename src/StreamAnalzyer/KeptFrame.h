// A frame a timing stage holds back: its bytes (and a body made apart from
// them) copied, so the reader's buffers can move on, and its pointers made
// again on the copies when it is handed on.
#pragma once

#include <cstdint>
#include <vector>

#include "StreamAnalzyer/FrameInfo.h"

namespace Kavro {
namespace StreamParser {

struct CKeptFrame {
    FrameInfo frame;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> body; // a body that lay apart from the frame's bytes
    int64_t nBodyAt = 0;

    // Copies f when its bytes fit in nRoom; false, and nothing kept, else.
    bool Take(const FrameInfo& f, int64_t nRoom)
    {
        if (f.nFrameLen < 0 || f.nFrameLen > nRoom || (f.nFrameLen > 0 && f.pFrame == nullptr))
            return false;
        const bool bBodyInside = f.pFrameBody != nullptr && f.pFrame != nullptr &&
                                 f.pFrameBody >= f.pFrame && f.nFrameBodyLen >= 0 &&
                                 f.pFrameBody - f.pFrame <= f.nFrameLen - f.nFrameBodyLen;
        const bool bBodyApart = !bBodyInside && f.pFrameBody != nullptr && f.nFrameBodyLen > 0;
        if (bBodyApart && f.nFrameBodyLen > nRoom - f.nFrameLen)
            return false;
        frame = f;
        if (f.nFrameLen > 0)
            bytes.assign(f.pFrame, f.pFrame + f.nFrameLen);
        nBodyAt = bBodyInside ? f.pFrameBody - f.pFrame : 0;
        if (bBodyApart)
            body.assign(f.pFrameBody, f.pFrameBody + f.nFrameBodyLen);
        return true;
    }
    int64_t Size() const { return static_cast<int64_t>(bytes.size() + body.size()); }

    // The frame, its pointers on the copies.
    FrameInfo* Restore()
    {
        frame.pFrame = bytes.empty() ? nullptr : bytes.data();
        if (!body.empty())
            frame.pFrameBody = body.data();
        else if (frame.pFrameBody != nullptr)
            frame.pFrameBody = frame.pFrame == nullptr ? nullptr : frame.pFrame + nBodyAt;
        return &frame;
    }
    // The copies go to handed, which keeps them while the frame is in use.
    void HandOver(std::vector<std::vector<uint8_t>>& handed)
    {
        handed.push_back(std::move(bytes));
        if (!body.empty())
            handed.push_back(std::move(body));
    }
};

} // namespace StreamParser
} // namespace Kavro
