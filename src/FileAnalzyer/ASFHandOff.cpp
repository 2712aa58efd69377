/*
 * Rebuilds H.264 NAL units from a frame whose unit lengths are stored in front of its start codes,
 * and answers PARSER_ERR_PARAM for the two stream parsers without touching their arguments. The
 * copy appends to the caller's buffer and never clears it.
 */
#include "FileAnalzyer/ASFHandOff.h"

namespace Kavro {
namespace StreamParser {
namespace AsfHandOff {

int CHikPsStream::ParseIndexFrame(IndexInfo*, FrameInfo*, IIndexCallBack*) { return PARSER_ERR_PARAM; }

int CHikPrivateStream::ParseOneFrame(IndexInfo*, FrameInfo*) { return PARSER_ERR_PARAM; }

int CopyLiyuanNalUnits(const uint8_t* pData, int nLen, CDynamicBuffer* pBuffer)
{
    if (pData == nullptr || pBuffer == nullptr || nLen < 0)
        return -1;
    static const uint8_t kStartCode[4] = {0, 0, 0, 1};
    // The bound keeps the NAL header at i + 4 inside the frame.
    for (int i = 0; i + 4 < nLen; ++i) {
        if (pData[i] != 0 || pData[i + 1] != 0 || pData[i + 2] != 0 || pData[i + 3] != 1)
            continue;
        const int nNal = i + 4;  // the NAL header
        const int nType = pData[nNal] & 0x1F;
        int nUnit = -1;
        if (nType == 7) {
            nUnit = 16;
        } else if (nType == 8 && i >= 4) {
            // The length is little-endian, four bytes ahead of the start code: 0x34 0x12 gives
            // 0x1234.
            nUnit = pData[i - 4] | pData[i - 3] << 8;
        } else if ((nType == 1 || nType == 5) && nNal + 1 < nLen) {
            // The byte behind the NAL header tells where a slice's length lies. Up to 0x80 it is
            // three bytes ahead and one short, so 0x10 0x00 gives 17.
            if (pData[nNal + 1] > 0x80 && i >= 4)
                nUnit = pData[i - 4] | pData[i - 3] << 8;
            else if (pData[nNal + 1] <= 0x80 && i >= 3)
                nUnit = (pData[i - 3] | pData[i - 2] << 8) + 1;
        }
        if (nUnit <= 0)
            continue;
        // A stored length never takes bytes the frame does not have.
        if (nUnit > nLen - nNal)
            nUnit = nLen - nNal;
        if (pBuffer->Append(kStartCode, 4) != 0 || pBuffer->Append(pData + nNal, nUnit) != 0)
            return PARSER_ERR_NO_MEMORY;
        // With the loop's own step the scan resumes at the NAL header, not behind the unit.
        i += 3;
    }
    return 0;
}

}  // namespace AsfHandOff
}  // namespace StreamParser
}  // namespace Kavro
