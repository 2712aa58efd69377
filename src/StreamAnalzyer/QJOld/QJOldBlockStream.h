// CQJOldBlockStream: the base of the parsers of the maker's older block
// streams (QJPT pictures, 0x1FA-0x1FD frames, HB blocks): every block must be
// followed by a sync code, and at the end of data the last one is taken
// without it.
#pragma once

#include <cstdint>

#include "StreamAnalzyer/StreamParseBase.h"

namespace Kavro {
namespace StreamParser {

class CQJOldBlockStream : public CStreamParseBase {
public:
    CQJOldBlockStream();
    ~CQJOldBlockStream() override;

    // End of data: the kept bytes become the data of one last pass in which
    // the last block is taken without a code behind it; nothing is kept after
    // it. 6 for a null argument, else 0.
    int Flush(CLogicData* pData, IFrameCallBack* pSink) override;

    // The layout's block codes; the code is recorded.
    bool IsStartCode(uint32_t nCode) override;
    // The block codes and 0xFFFFFFFF.
    bool IsSyncCode(uint32_t nCode) override;
    // The four bytes behind the block must be a sync code, else state 2.
    void CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    // A damaged block runs to the next sync code or, at the end of data, to
    // the end of the bytes; its body is the whole block.
    bool FindFrameEnd(CLogicData* pData, int nStart, FrameInfo* pFrame) override;

protected:
    // The codes that start a block of the layout.
    virtual bool IsBlockCode(uint32_t nCode) const = 0;
    // The block of pFrame at nStart is followed by a sync code (or ends the
    // data in the last pass).
    bool IsFollowedBySync(CLogicData* pData, int nStart, const FrameInfo* pFrame);
    // A block cut short by the end of the data: state 2, runs to the end.
    // False (wait for more data) before the last pass.
    bool Truncated(FrameInfo* pFrame);

    bool m_bEndOfData; // inside Flush

private:
    uint8_t m_byNoInput; // the empty piece of the final pass
};

} // namespace StreamParser
} // namespace Kavro
