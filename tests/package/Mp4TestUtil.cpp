/*
 * Takes apart the box tree of an MP4 file held in memory. ReadBoxes lists the boxes of one byte
 * range, ChildBoxes finds where a box's children begin and lists them through it, and FindBox
 * alternates the two to descend a path. The views hold offsets into the byte vector, so later
 * calls need that same vector unchanged.
 */
#include "Mp4TestUtil.h"

#include <cstdlib>
#include <cstring>

namespace PackageTest {

uint32_t Be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint64_t Be64(const uint8_t* p)
{
    return uint64_t(Be32(p)) << 32 | Be32(p + 4);
}

std::vector<BoxView> ReadBoxes(const std::vector<uint8_t>& bytes, size_t nFrom, size_t nTo)
{
    std::vector<BoxView> out;
    size_t pos = nFrom;
    while (pos + 8 <= nTo) {
        BoxView b;
        b.nOffset = pos;
        b.nSize = Be32(&bytes[pos]);
        b.type.assign(reinterpret_cast<const char*>(&bytes[pos + 4]), 4);
        b.nHeader = 8;
        if (b.nSize == 1) {
            if (pos + 16 > nTo)
                break;
            b.nSize = Be64(&bytes[pos + 8]);
            b.nHeader = 16;
        }
        // Comparing with the bytes left, rather than adding to pos, keeps a huge 64-bit size from
        // overflowing. A size of 0 also ends the walk, being below the header's 8.
        if (b.nSize < b.nHeader || b.nSize > nTo - pos)
            break;
        b.bValid = true;
        out.push_back(b);
        pos += static_cast<size_t>(b.nSize);
    }
    return out;
}

std::vector<BoxView> TopBoxes(const std::vector<uint8_t>& bytes)
{
    return ReadBoxes(bytes, 0, bytes.size());
}

std::vector<BoxView> ChildBoxes(const std::vector<uint8_t>& bytes, const BoxView& box)
{
    size_t nSkip = 0;
    if (box.type == "stsd" || box.type == "dref")
        nSkip = 8;
    if (box.type == "avc1" || box.type == "hev1" || box.type == "mp4v" || box.type == "jpeg")
        nSkip = 78;
    if (box.type == "mp4a") {
        if (box.nSize == 12)
            return {}; // the inner entry of wave
        // The top 16 bits of this word are the sound entry's version; version 1 has 16 more bytes
        // before the children, 28 + 16 = 44.
        nSkip = Be32(&bytes[box.nOffset + 16]) >> 16 == 1 ? 44 : 28;
    }
    size_t nFrom = box.nOffset + box.nHeader + nSkip;
    return ReadBoxes(bytes, nFrom, box.nOffset + static_cast<size_t>(box.nSize));
}

BoxView FindBox(const std::vector<uint8_t>& bytes, const std::string& path)
{
    std::vector<BoxView> level = TopBoxes(bytes);
    BoxView found;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos)
            end = path.size();
        std::string name = path.substr(pos, end - pos);
        int nWanted = 1;
        size_t hash = name.find('#');
        if (hash != std::string::npos) {
            nWanted = std::atoi(name.c_str() + hash + 1);
            name.resize(hash);
        }
        found = BoxView();
        // Only boxes of the wanted type lower the count: for "trak#2" the first trak takes it to
        // 1, the second to 0.
        for (const auto& b : level)
            if (b.type == name && --nWanted == 0) {
                found = b;
                break;
            }
        if (!found.bValid)
            return found;
        pos = end + 1;
        if (end == path.size())
            break;
        level = ChildBoxes(bytes, found);
    }
    return found;
}

std::vector<uint8_t> Payload(const std::vector<uint8_t>& bytes, const BoxView& box)
{
    if (!box.bValid)
        return {};
    return std::vector<uint8_t>(bytes.begin() + static_cast<long>(box.nOffset + box.nHeader),
                                bytes.begin() + static_cast<long>(box.nOffset + box.nSize));
}

} // namespace PackageTest
