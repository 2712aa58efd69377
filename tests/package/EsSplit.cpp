/*
 * Cuts a raw elementary stream held in memory into separately owned frames. The H.264 and JPEG
 * splitters first collect start offsets, then copy from each start to the next, so bytes ahead of
 * the first start are dropped and no start gives an empty result. The ADTS splitter instead walks
 * from byte 0 by the length in each header.
 */
#include "EsSplit.h"

namespace PackageTest {

std::vector<std::pair<std::vector<uint8_t>, bool>> SplitAudUnits(const std::vector<uint8_t>& es)
{
    std::vector<std::pair<std::vector<uint8_t>, bool>> out;
    std::vector<size_t> aud;
    // Adding to i rather than subtracting from size() keeps short input from wrapping the unsigned
    // bound.
    for (size_t i = 0; i + 4 < es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 0 && es[i + 3] == 1 &&
            (es[i + 4] & 0x1F) == 9)
            aud.push_back(i);
    for (size_t k = 0; k < aud.size(); ++k) {
        size_t e = k + 1 < aud.size() ? aud[k + 1] : es.size();
        std::vector<uint8_t> unit(es.begin() + long(aud[k]), es.begin() + long(e));
        bool bKey = false;
        // The three-byte start code also matches the tail of a four-byte one, so slices with
        // either are found.
        for (size_t i = 0; i + 4 < unit.size(); ++i)
            if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && (unit[i + 3] & 0x1F) == 5)
                bKey = true;
        out.emplace_back(unit, bKey);
    }
    return out;
}

std::vector<std::vector<uint8_t>> SplitAdtsFrames(const std::vector<uint8_t>& es)
{
    std::vector<std::vector<uint8_t>> out;
    size_t pos = 0;
    while (pos + 7 <= es.size() && es[pos] == 0xFF && (es[pos + 1] & 0xF0) == 0xF0) {
        // The 13-bit length counts the header too: bytes 3 to 5 of 00 0C 9F give 0 + 96 + 4 = 100.
        size_t n = size_t(es[pos + 3] & 3) << 11 | size_t(es[pos + 4]) << 3 | es[pos + 5] >> 5;
        // A length of 0 would never advance pos; a truncated last frame is dropped.
        if (n < 7 || pos + n > es.size())
            break;
        out.emplace_back(es.begin() + long(pos), es.begin() + long(pos + n));
        pos += n;
    }
    return out;
}

std::vector<std::vector<uint8_t>> SplitJpegPictures(const std::vector<uint8_t>& es)
{
    // FF D8 cannot occur inside entropy-coded data (FF is stuffed with 00 there).
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < es.size(); ++i)
        if (es[i] == 0xFF && es[i + 1] == 0xD8 && es[i + 2] == 0xFF)
            starts.push_back(i);
    std::vector<std::vector<uint8_t>> out;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t e = k + 1 < starts.size() ? starts[k + 1] : es.size();
        out.emplace_back(es.begin() + long(starts[k]), es.begin() + long(e));
    }
    return out;
}

} // namespace PackageTest
