// CSvacESParser: reads SVAC sequence and picture headers to report picture
// kind, size and rate; plus the small SVAC bit reader it uses.
#pragma once

#include <cstdint>

#include "ESParse/ESParser.h"

namespace Kavro {
namespace StreamParser {

// A bounded MSB-first bit reader over nBitLen bits.
struct SvacBitReader {
    const uint8_t* pData;
    int32_t nBitLen;
    int32_t nBitPos;
};

void SvacBitReaderInit(SvacBitReader* pReader, const uint8_t* pData, int nLen);
// n bits (1..8); -1 when they pass the bit length (the position stays).
int SvacReadBits(SvacBitReader* pReader, int n);
// ue(v); -1 when the code passes the bit length or is longer than 31 zeros.
int SvacReadUE(SvacBitReader* pReader);

// Kind of the first picture NAL unit: 1 I (types 2, 4), 2 P (types 1, 3), 0
// none. *pSeqPos receives the position of the last sequence header's NAL
// header byte met before it (-1 when none).
int SvacFindPicture(const uint8_t* pData, int nLen, int* pSeqPos);
// Width, height and rate from the sequence header at pData (its NAL header
// byte). Reads that pass the data end the step, keeping what was written.
void SvacParseSequenceHeader(const uint8_t* pData, int nLen, FrameInfo* pFrame);

struct SvacSequenceInfo {
    int32_t nWidth;
    int32_t nHeight;
    int32_t nFrameRate;
    int32_t nFieldFlag; // the header's field flag (read before the sequence is used)
};

struct SvacPictureInfo {
    int32_t nKind;    // 0 I, 1 P, 2 B, -1 other
    int32_t nFirstMb; // 0 for the first slice of a picture
    int32_t nPictureType;
    int32_t nFrameNum;
    int32_t nPictureStructure; // 1 top field, 2 bottom field, 3 frame
};

// Keeps the field flag of the last ParseSequenceHeader and the size and rate
// of the last sequence header Parse met (so a picture without a sequence
// header is described with them; zeros before the first).
class CSvacESParser : public CESParser {
public:
    enum { kHeaderCopyLen = 256 };

    CSvacESParser();
    ~CSvacESParser() override;

    // Kind (0 I, 1 P, -1 none), width, height and rate (0 becomes 25). 0.
    int Parse(const uint8_t* pData, uint32_t nLen, FrameInfo* pFrame) override;
    // 0 for an I picture, 1 otherwise.
    int GetSubType(const uint8_t* pData, uint32_t nLen) override;
    int GetEncodeType() override; // 11
    // A NAL unit of type 1 to 4.
    bool HasPicture(const uint8_t* pData, uint32_t nLen) override;
    // A NAL unit of type 1 to 9.
    bool IsFrameStart(const uint8_t* pData, uint32_t nLen) override;

    // pNal points at the unit's start code. Both read a cleaned copy of at
    // most 256 bytes (emulation prevention undone). 0, or -1 for null data or
    // a header that runs out of its bytes (the output is then not to be used;
    // the stored field flag keeps its value).
    virtual int ParseSequenceHeader(const uint8_t* pNal, int nLen, SvacSequenceInfo* pInfo);
    virtual int ParsePictureHeader(const uint8_t* pNal, int nLen, SvacPictureInfo* pInfo);

    // Copies at most 256 bytes of the unit without its start code (and
    // without the NAL header byte when bDropHeader) and without the 03 of
    // every 00 00 03; returns the length. pDst holds kHeaderCopyLen bytes.
    static int CopyHeader(const uint8_t* pNal, int nLen, bool bDropHeader, uint8_t* pDst);

    int32_t GetFieldFlag() const { return m_nFieldFlag; }

private:
    int32_t m_nFieldFlag;
    int32_t m_nWidth;
    int32_t m_nHeight;
    int32_t m_nFrameRate;
};

} // namespace StreamParser
} // namespace Kavro
