// What an MP4 file carries outside the samples, read from the elementary
// streams: H.265 parameter sets and the decoder configuration fields of its
// SPS, H.265 pictures with 4-byte NAL lengths, the MPEG-4 Visual
// configuration headers and the AAC AudioSpecificConfig.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Kavro {
namespace StreamPackage {

// The fixed fields of an hvcC record that the SPS fills.
struct HevcConfigHeader {
    uint8_t nProfileByte = 0; // profile space, tier flag, profile idc
    uint32_t nCompatibility = 0;
    uint16_t anConstraint[3] = {0, 0, 0};
    uint8_t nLevel = 0;
    uint8_t nChromaFormat = 0xFD; // 0xFC | chroma_format_idc
    uint8_t nLumaDepth = 0xF8;    // 0xF8 | bit_depth_luma_minus8
    uint8_t nChromaDepth = 0xF8;  // 0xF8 | bit_depth_chroma_minus8
};

// Every NAL unit as a 4-byte big-endian length and the unit; stops before the
// first unit that does not fit. Bytes written; -1 for a null output or a
// capacity of 0.
int HevcToLengthPrefixed(const uint8_t* pData, size_t nLen, uint8_t* pOut, size_t nCapacity);

// The first VPS, SPS or PPS as a 16-bit big-endian length and the unit:
// length + 2, 0 when there is none or it does not fit, -1 for a null output
// or a capacity of 0.
int HevcExtractVps(const uint8_t* pData, size_t nLen, uint8_t* pOut, size_t nCapacity);
int HevcExtractSps(const uint8_t* pData, size_t nLen, uint8_t* pOut, size_t nCapacity);
int HevcExtractPps(const uint8_t* pData, size_t nLen, uint8_t* pOut, size_t nCapacity);

// Reads an SPS NAL unit (header included) into the header fields: 0, or -1
// when the data is null, empty or not an SPS, or ends before the bit depths
// (the fields are then left as they were).
int ParseHevcSps(const uint8_t* pNal, size_t nLen, HevcConfigHeader* pHeader);

// What the start of an H.264 or H.265 NAL unit says about the parameter
// sets: the set it is and its id, or the picture slice it is, and the id of
// the set it names.
enum NalIdKind { NAL_ID_VPS = 0, NAL_ID_SPS = 1, NAL_ID_PPS = 2, NAL_ID_SLICE = 3 };
struct NalIds {
    int nKind = -1;    // a NalIdKind
    uint32_t nId = 0;  // a set's own id (0 for a slice)
    int64_t nRef = -1; // the id named: an H.265 SPS its VPS, a PPS its SPS, a
                       // slice its PPS; -1 for none (an H.264 SPS, a VPS)
};
// Reads the ids of a VPS, SPS, PPS or slice NAL unit (header included,
// emulation prevention bytes in place): true with *pIds filled, false for
// other units, null data, an H.265 unit of a layer above the base layer, or
// a unit that ends before its ids. An id code too long for any id gives a
// value out of every range (0xFFFFFFFF).
bool ReadNalIds(bool bHevc, const uint8_t* pNal, size_t nLen, NalIds* pIds);

// Whether decoders take a VPS, SPS or PPS NAL unit (header included,
// emulation prevention bytes in place), as the base library's set readers
// judge it: an H.264 SPS needs every field before its VUI (a VUI that runs
// out is read as far as it goes), an H.265 SPS its VUI too (read again in
// the older layout when it runs out), the other sets every field before
// their stop bit. nChromaFormat is the chroma_format_idc of the SPS an H.264
// PPS names (the count of its scaling lists hangs on it; 1 when not known);
// *pnChromaFormat, when not null, gets an H.264 SPS's own. Extensions the
// readers do not know are taken as they are. False for other units and null
// data.
bool ParamSetIsWhole(bool bHevc, const uint8_t* pNal, size_t nLen, int nChromaFormat = 1,
                     int* pnChromaFormat = nullptr);

// An H.264 SPS NAL unit (header included, emulation prevention bytes in
// place) whose VUI runs out, with the VUI ended where its whole parts end:
// the parts behind them marked absent, as decoders that take the set read
// it (some decoders refuse such a set in a stream, and take it only from a
// decoder configuration). True with *pOut filled; false, *pOut untouched,
// for a set that is whole, damaged or no H.264 SPS.
bool AvcSpsWithWholeVui(const uint8_t* pNal, size_t nLen, std::vector<uint8_t>* pOut);

// An H.264 SPS NAL unit (header included, emulation prevention bytes in
// place) that codes whole macroblocks past the picture a container shows
// (1088 lines shown 1080), with frame cropping that takes the padding off, so
// that every decoder shows nShownWidth x nShownHeight. Only a padding crop:
// the shown size at most the coded size and less than one macroblock (a
// field-coded set: one macroblock pair) smaller in each direction, smaller
// in one, the difference a whole number of the chroma format's crop units,
// and a set that crops nothing yet. True with *pOut filled; false, *pOut
// untouched, otherwise (also for a set decoders would not take).
bool AvcSpsWithPaddingCrop(const uint8_t* pNal, size_t nLen, int nShownWidth, int nShownHeight,
                           std::vector<uint8_t>* pOut);

// Where a NAL unit lies in an Annex-B buffer: its header byte and its length.
struct NalSpan {
    size_t nOffset = 0;
    size_t nLen = 0; // 0: none
};
// The parameter sets a decoder configuration record made from an Annex-B
// access unit carries, by kind (NAL_ID_VPS, NAL_ID_SPS, NAL_ID_PPS): the PPS
// the unit's first slice names, the SPS that PPS names and, in H.265, the
// VPS of that SPS, each the last of its id before the slice. Where the unit
// does not hold all of them (or no slice's ids can be read), the first set
// of each kind.
void FindConfigParamSets(bool bHevc, const uint8_t* pData, size_t nLen, NalSpan aSets[3]);
// Copies the unit the span gives out of pData into a vector sized to it;
// its length, 0 (the vector empty) for no unit or one longer than nMax bytes.
uint32_t CopyNalSpan(const uint8_t* pData, const NalSpan& span, std::vector<uint8_t>* pOut,
                     size_t nMax);
// The longest set a configuration record's 16-bit length field can give.
enum : size_t { kMaxConfigParamSet = 65535 };

// Two bytes of AAC-LC configuration: 2, or 0 when the rate is not one of the
// sampling-frequency table.
int MakeAacAudioSpecificConfig(int nSampleRate, int nChannels, uint8_t* pOut);

// The MPEG-4 Visual configuration headers: *pnStart is the first video
// object, layer, sequence, user data, group or visual object start code,
// *pnLength runs from there to the first VOP (left unchanged when there is
// none). Returns start + length, or -1 when no such start code is found.
int FindMpeg4VisualConfig(const uint8_t* pData, size_t nLen, int* pnStart, int* pnLength);

// The MPEG-2 video sequence header with the extensions that follow it (what a
// decoder needs before the first group or picture): *pnStart at the sequence
// header, *pnLength up to the next start code that is neither an extension
// nor user data. Returns false when the data holds no sequence header.
bool FindMpeg2SequenceConfig(const uint8_t* pData, size_t nLen, size_t* pnStart, size_t* pnLength);

// The low_delay flag of the first MPEG-2 sequence extension in the data: 1 or
// 0, -1 when there is none (MPEG-1, or a picture without the headers).
int Mpeg2LowDelay(const uint8_t* pData, size_t nLen);

} // namespace StreamPackage
} // namespace Kavro
