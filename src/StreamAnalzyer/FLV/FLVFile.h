// CFLVFile: file mode of FLV input. A CFlvStream indexes the file; a frame
// read back by index is converted again from the tag's bytes (H.264 to start
// codes with the parameter sets in front of key frames, AAC to ADTS).
#pragma once

#include <mutex>
#include <vector>

#include "FileAnalzyer/FileParseBase.h"
#include "StreamAnalzyer/DynamicBuffer.h"
#include "StreamAnalzyer/FLV/FlvStream.h"

namespace Kavro {
namespace StreamParser {

class CFLVFile : public CFileParseBase {
public:
    CFLVFile();
    ~CFLVFile() override;

    // Indexes complete frames that have a body; the entry's nFrameLen is the
    // whole tag in the file (header and PreviousTagSize included), so that
    // a read gets every byte the conversion needs.
    int OnFrame(FrameInfo* pFrame) override;
    // The tag read back and converted; nFrameLen and nFrameBodyLen are then
    // those of the converted bytes.
    int ReadFrame(IndexInfo* pIndex, FrameInfo* pFrame) override;

    enum { kMaxConfigs = 256 }; // configurations kept for reading back

private:
    // The parameter sets and AAC configuration in force from a file offset
    // on: a frame is read back with those it was indexed with, not with the
    // last ones of the file.
    struct Config {
        uint64_t nFrom; // frame offset of the first entry converted with it
        CDynamicBuffer sps;
        CDynamicBuffer pps;
        AacConfigBits aac;
    };
    // The configuration the entry at nFrameOffset was converted with; null
    // before any was noted.
    const Config* FindConfig(uint64_t nFrameOffset) const;

    CFlvStream* m_pFlv;      // the base's m_pStreamParser, typed
    CDynamicBuffer m_output; // the converted frame
    std::mutex m_configLock; // the pass adds while reads look up
    std::vector<Config> m_configs;
    uint32_t m_nConfigVersion; // of the last entry in m_configs
    bool m_bConfigCapLogged;
};

} // namespace StreamParser
} // namespace Kavro
