// A small animated-GIF writer for the skin generator (Qt reads GIF but cannot
// write it): frames of one size, a shared palette of up to 256 colours, LZW
// compression, endless looping.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <QColor>
#include <QImage>

class CGifWriter {
public:
    // Frames are mapped to the nearest palette entry; index 0 is transparent
    // where a pixel's alpha is below 128.
    CGifWriter(int nWidth, int nHeight, std::vector<QRgb> palette);

    void AddFrame(const QImage& frame, int nDelayCentiseconds);
    bool Save(const std::string& path) const;

    // LZW data of one image's indices, as the GIF image block carries it (sub-blocks included).
    static std::vector<uint8_t> Compress(const std::vector<uint8_t>& indices, int nMinCodeSize);

private:
    uint8_t NearestIndex(QRgb pixel) const;

    int m_nWidth;
    int m_nHeight;
    std::vector<QRgb> m_palette;
    struct Frame {
        std::vector<uint8_t> indices;
        int delay;
    };
    std::vector<Frame> m_frames;
};
