/*
 * Collects images as palette indices and writes them as one looping animated GIF. The constructor
 * fixes the canvas size and palette, AddFrame scales and maps each picture, and Save builds the
 * whole file in memory, running each frame through Compress. Index 0 stands for transparent
 * throughout: NearestIndex gives it only to pixels that are mostly see-through, and Save declares
 * it in every frame.
 */
#include "GifWriter.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

CGifWriter::CGifWriter(int nWidth, int nHeight, std::vector<QRgb> palette)
    : m_nWidth(nWidth), m_nHeight(nHeight), m_palette(std::move(palette))
{
    // Entry 0 is the transparent one, so callers put their real colours from index 1 on.
    if (m_palette.empty())
        m_palette.push_back(qRgba(0, 0, 0, 0));
    if (m_palette.size() > 256)
        m_palette.resize(256);
    // The colour table holds a power of two entries.
    size_t size = 2;
    while (size < m_palette.size())
        size *= 2;
    // Five colours become eight entries. The black filler takes part in NearestIndex, so dark
    // pixels may land on it.
    m_palette.resize(size, qRgb(0, 0, 0));
}

uint8_t CGifWriter::NearestIndex(QRgb p) const
{
    if (qAlpha(p) < 128)
        return 0;
    // The search starts at 1, so no opaque pixel turns transparent; the constructor's minimum of
    // two entries makes index 1 exist. On a tie the lower index wins.
    int best = 1, bestDistance = 1 << 30;
    for (size_t i = 1; i < m_palette.size(); ++i) {
        const int dr = qRed(p) - qRed(m_palette[i]), dg = qGreen(p) - qGreen(m_palette[i]),
                  db = qBlue(p) - qBlue(m_palette[i]);
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<int>(i);
        }
    }
    return static_cast<uint8_t>(best);
}

void CGifWriter::AddFrame(const QImage& frame, int nDelay)
{
    // Stretches to the canvas without keeping proportions, so each frame has exactly width times
    // height indices.
    const QImage img = frame.convertToFormat(QImage::Format_ARGB32).scaled(m_nWidth, m_nHeight);
    Frame f;
    f.delay = nDelay;
    f.indices.reserve(static_cast<size_t>(m_nWidth) * m_nHeight);
    for (int y = 0; y < m_nHeight; ++y)
        for (int x = 0; x < m_nWidth; ++x)
            f.indices.push_back(NearestIndex(img.pixel(x, y)));
    m_frames.push_back(std::move(f));
}

// GIF's LZW coding; each index must be below 1 << nMinCodeSize. With size 2, clear is 4, end is 5
// and new codes start at 6, so the indices 1, 1, 1 become the codes 4, 1, 6, 5.
std::vector<uint8_t> CGifWriter::Compress(const std::vector<uint8_t>& indices, int nMinCodeSize)
{
    const int clear = 1 << nMinCodeSize, end = clear + 1;
    std::vector<uint8_t> bytes;
    uint32_t bitBuffer = 0;
    int bitCount = 0;
    int codeSize = nMinCodeSize + 1;
    auto putCode = [&](int code) {
        // Codes are packed from the lowest bit up. At most 7 bits wait here and a code has at most
        // 12, so 32 bits are enough.
        bitBuffer |= static_cast<uint32_t>(code) << bitCount;
        bitCount += codeSize;
        while (bitCount >= 8) {
            bytes.push_back(static_cast<uint8_t>(bitBuffer & 0xFF));
            bitBuffer >>= 8;
            bitCount -= 8;
        }
    };
    // Dictionary: (prefix code << 8 | next index) -> code.
    std::unordered_map<uint32_t, int> dict;
    int next = end + 1;
    putCode(clear);
    int prefix = -1;
    for (uint8_t idx : indices) {
        if (prefix < 0) {
            prefix = idx;
            continue;
        }
        // A prefix stays below 4096 and an index below 256, so the two never overlap in the key.
        const uint32_t key = (static_cast<uint32_t>(prefix) << 8) | idx;
        auto it = dict.find(key);
        if (it != dict.end()) {
            prefix = it->second;
            continue;
        }
        putCode(prefix);
        // Code 4095 is never assigned: the table starts over before it.
        if (next < 4095) {
            dict[key] = next++;
            // The decoder widens its codes once the next code no longer fits.
            if (next > (1 << codeSize) && codeSize < 12)
                ++codeSize;
        } else {
            // Sent at the old width, which the decoder still uses; only then do both sides fall
            // back to the starting width.
            putCode(clear);
            dict.clear();
            next = end + 1;
            codeSize = nMinCodeSize + 1;
        }
        prefix = idx;
    }
    if (prefix >= 0)
        putCode(prefix);
    putCode(end);
    if (bitCount > 0)
        bytes.push_back(static_cast<uint8_t>(bitBuffer & 0xFF));

    std::vector<uint8_t> out;
    out.push_back(static_cast<uint8_t>(nMinCodeSize));
    // Data goes out in blocks of up to 255 bytes, each led by its length: 600 bytes make 255, 255
    // and 90. The zero after them ends the list.
    for (size_t i = 0; i < bytes.size(); i += 255) {
        const size_t n = std::min<size_t>(255, bytes.size() - i);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), bytes.begin() + static_cast<long>(i),
                   bytes.begin() + static_cast<long>(i + n));
    }
    out.push_back(0);
    return out;
}

bool CGifWriter::Save(const std::string& path) const
{
    std::vector<uint8_t> d;
    auto put16 = [&](int v) {
        d.push_back(static_cast<uint8_t>(v & 0xFF));
        d.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    };
    int bits = 1;
    while ((1u << bits) < m_palette.size())
        ++bits;
    const char* header = "GIF89a";
    d.insert(d.end(), header, header + 6);
    put16(m_nWidth);
    put16(m_nHeight);
    d.push_back(
        static_cast<uint8_t>(0x80 | ((bits - 1) << 4) | (bits - 1))); // global table follows
    d.push_back(0);                                                   // background index
    d.push_back(0);                                                   // square pixels
    for (QRgb c : m_palette) {
        d.push_back(static_cast<uint8_t>(qRed(c)));
        d.push_back(static_cast<uint8_t>(qGreen(c)));
        d.push_back(static_cast<uint8_t>(qBlue(c)));
    }
    // Loop for ever.
    const uint8_t loop[] = {0x21, 0xFF, 0x0B, 'N', 'E',  'T',  'S', 'C', 'A', 'P',
                            'E',  '2',  '.',  '0', 0x03, 0x01, 0,   0,   0};
    d.insert(d.end(), loop, loop + sizeof loop);
    // GIF allows no code size below 2, even for a two-colour palette.
    const int minCodeSize = std::max(2, bits);
    for (const Frame& f : m_frames) {
        // Graphic control: restore to background, transparent index 0.
        d.push_back(0x21);
        d.push_back(0xF9);
        d.push_back(4);
        // Disposal method 2 contributes 0x08 and the transparency flag 0x01.
        d.push_back(0x09);
        // The delay is in hundredths of a second, and only its low 16 bits are stored.
        put16(f.delay);
        d.push_back(0);
        d.push_back(0);
        d.push_back(0x2C);
        put16(0);
        put16(0);
        put16(m_nWidth);
        put16(m_nHeight);
        d.push_back(0);
        const std::vector<uint8_t> lzw = Compress(f.indices, minCodeSize);
        d.insert(d.end(), lzw.begin(), lzw.end());
    }
    d.push_back(0x3B);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool ok = std::fwrite(d.data(), 1, d.size(), file) == d.size();
    // fclose runs first so that the file is closed even after a short write; its result counts
    // because buffered data may fail only then.
    return std::fclose(file) == 0 && ok;
}
