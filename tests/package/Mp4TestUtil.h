// Reader of the box tree of an MP4/MOV file for the MP4 writer tests, and the
// packing loop with the MP4 packer's own settings.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace PackageTest {

struct BoxView {
    std::string type;
    size_t nOffset = 0; // of the box header
    uint64_t nSize = 0; // whole box
    size_t nHeader = 0; // 8, or 16 for a 64-bit size
    bool bValid = false;
};

// The boxes lying one after another in [nFrom, nTo); stops at a malformed one.
std::vector<BoxView> ReadBoxes(const std::vector<uint8_t>& bytes, size_t nFrom, size_t nTo);
std::vector<BoxView> TopBoxes(const std::vector<uint8_t>& bytes);
// The children of a box, skipping the fields that come before them in the
// sample description, the sample entries and dref.
std::vector<BoxView> ChildBoxes(const std::vector<uint8_t>& bytes, const BoxView& box);
// Follows a path such as "moov/trak#2/mdia/minf/stbl/stts" (#n: the n-th box of
// that type, from 1); bValid is false when it is not there.
BoxView FindBox(const std::vector<uint8_t>& bytes, const std::string& path);
// The payload of a box (after its header).
std::vector<uint8_t> Payload(const std::vector<uint8_t>& bytes, const BoxView& box);

uint32_t Be32(const uint8_t* p);
uint64_t Be64(const uint8_t* p);

} // namespace PackageTest
