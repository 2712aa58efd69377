// Codec probe over a parse buffer, declared in MediaHelper.h.
#include "StreamAnalzyer/LogicData.h"
#include "StreamAnalzyer/MediaHelper.h"

namespace Kavro {
namespace StreamParser {

int ProbeVideoCodecInBuffer(CLogicData* pData)
{
    if (!pData)
        return -1;
    int nSize = pData->GetSize();
    if (nSize <= 3)
        return -1;
    return ProbeVideoCodec(pData->GetData(0, nSize), nSize);
}

} // namespace StreamParser
} // namespace Kavro
