/*
 * Unpacks ADTS header bit fields and repacks three of them as the AAC configuration.
 */
#include "package/AdtsHeader.h"

namespace Kavro {
namespace StreamPackage {

bool ReadAdtsHeader(const uint8_t* pData, size_t nLen, AdtsHeader* pHeader)
{
    if (!pData || !pHeader || nLen < 7)
        return false;
    // The mask keeps the last four sync bits and the two layer bits, so 0xF1 and 0xF9 both pass.
    if (pData[0] != 0xFF || (pData[1] & 0xF6) != 0xF0)
        return false;
    static const int kRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                   16000, 12000, 11025, 8000,  7350,  0,     0,     0};
    pHeader->nProfile = pData[2] >> 6;
    pHeader->nSampleIndex = (pData[2] >> 2) & 0x0F;
    pHeader->nSampleRate = kRates[pHeader->nSampleIndex];
    pHeader->nChannelConfig = (pData[2] & 1) << 2 | pData[3] >> 6;
    pHeader->nHeaderLen = (pData[1] & 1) ? 7 : 9;
    // Thirteen bits from three bytes (2 + 8 + 3): 0, 0x20 and 0x1F give 256.
    pHeader->nFrameLen = static_cast<size_t>(pData[3] & 3) << 11 |
                         static_cast<size_t>(pData[4]) << 3 | pData[5] >> 5;
    return pHeader->nFrameLen >= pHeader->nHeaderLen && pHeader->nFrameLen <= nLen;
}

void AdtsToAudioSpecificConfig(const AdtsHeader& header, uint8_t abyConfig[2])
{
    int nObjectType = header.nProfile + 1;
    // Profile 1, index 4 and two channels give 0x12 0x10.
    abyConfig[0] = static_cast<uint8_t>(nObjectType << 3 | header.nSampleIndex >> 1);
    abyConfig[1] =
        static_cast<uint8_t>((header.nSampleIndex & 1) << 7 | (header.nChannelConfig & 0x0F) << 3);
}

} // namespace StreamPackage
} // namespace Kavro
