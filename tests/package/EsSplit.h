// Cuts ffmpeg-made elementary streams into frames for the packer tests:
// H.264 at its access unit delimiters, ADTS frames, and JPEG pictures.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace PackageTest {

// Access units starting at each AUD (00 00 00 01 09), with "holds an IDR slice".
std::vector<std::pair<std::vector<uint8_t>, bool>> SplitAudUnits(const std::vector<uint8_t>& es);
std::vector<std::vector<uint8_t>> SplitAdtsFrames(const std::vector<uint8_t>& es);
// Pictures of an MJPEG stream, each from its SOI.
std::vector<std::vector<uint8_t>> SplitJpegPictures(const std::vector<uint8_t>& es);

} // namespace PackageTest
