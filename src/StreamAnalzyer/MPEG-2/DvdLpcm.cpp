#include "StreamAnalzyer/MPEG-2/DvdLpcm.h"

namespace Kavro {
namespace StreamParser {

namespace {
// The rate codes of the header's second format byte.
const int kRates[4] = {48000, 96000, 44100, 32000};
} // namespace

bool CDvdLpcm::IsLpcm(const uint8_t* pPayload, int nLen)
{
    return pPayload != nullptr && nLen >= kHeaderLen && (pPayload[0] & 0xF8) == 0xA0;
}

bool CDvdLpcm::ReadFormat(const uint8_t* pPayload, int nLen, Format* pFormat)
{
    if (!IsLpcm(pPayload, nLen))
        return false;
    const uint8_t byFormat = pPayload[5];
    const int nQuant = byFormat >> 6;
    if (nQuant == 3)
        return false; // reserved
    pFormat->nBits = 16 + 4 * nQuant;
    pFormat->nSampleRate = kRates[(byFormat >> 4) & 3];
    pFormat->nChannels = (byFormat & 7) + 1;
    return true;
}

int CDvdLpcm::GroupBytes(const Format& format)
{
    // 16-bit: one sample a channel; wider: two a channel, 5 or 6 bytes a pair.
    if (format.nBits == 16)
        return 2 * format.nChannels;
    return (format.nBits == 20 ? 5 : 6) * format.nChannels;
}

int CDvdLpcm::Unpack(const uint8_t* pPayload, int nLen, std::vector<uint8_t>* pOut, Format* pFormat)
{
    pOut->clear();
    Format format;
    if (!ReadFormat(pPayload, nLen, &format))
        return -1;
    if (format.nBits != m_format.nBits || format.nChannels != m_format.nChannels ||
        format.nSampleRate != m_format.nSampleRate)
        m_rest.clear();
    m_format = format;
    *pFormat = format;

    const int nGroup = GroupBytes(format);
    const int nSamplesPerGroup = format.nBits == 16 ? 1 : 2;
    const int nCarried = static_cast<int>(m_rest.size());
    // The carried part and this packet's samples as one run of groups, in
    // the buffer kept from packet to packet.
    std::vector<uint8_t>& run = m_rest;
    run.insert(run.end(), pPayload + kHeaderLen, pPayload + nLen);
    const size_t nWhole = run.size() / static_cast<size_t>(nGroup) * static_cast<size_t>(nGroup);

    pOut->reserve(nWhole / static_cast<size_t>(nGroup) * 2 * format.nChannels * nSamplesPerGroup);
    for (size_t g = 0; g < nWhole; g += static_cast<size_t>(nGroup)) {
        // The upper 16 bits of each sample of the group lead it, in order.
        const int nWords = format.nChannels * nSamplesPerGroup;
        for (int w = 0; w < nWords; ++w) {
            pOut->push_back(run[g + 2 * w + 1]);
            pOut->push_back(run[g + 2 * w]);
        }
    }
    // What is left begins a group the next packet ends.
    run.erase(run.begin(), run.begin() + static_cast<std::ptrdiff_t>(nWhole));
    // The group the carried bytes began: its samples come before this
    // packet's stamp.
    return nCarried > 0 && nWhole > 0 ? nSamplesPerGroup : 0;
}

} // namespace StreamParser
} // namespace Kavro
