// CSCContext: one conversion handle's state: its stream parser, its
// converter and where the converted bytes go.
#pragma once
#include <cstdint>

#include "convertor/AudioStampCheck.h"
#include "convertor/SCConverter.h"
#include "convertor/SCFile.h"
#include "convertor/StreamConvType.h"

namespace Kavro {
namespace StreamConvertor {

class CSCContext {
public:
    enum { OutputModeFile = 1, OutputModeStream = 2 };
    static const int kWorkBufferSize = 1048576;

    CSCContext() = default;
    ~CSCContext() { Free(); }
    CSCContext(const CSCContext&) = delete;
    CSCContext& operator=(const CSCContext&) = delete;

    // Releases parser, converter, work buffer, key copy and output file.
    void Free();
    bool AllocWorkBuffer();
    // False when the copy could not be allocated (the old key is gone then).
    bool SetKey(const uint8_t* pKey, int nLength);

    int m_hParser = 0;
    uint8_t* m_pWorkBuffer = nullptr;
    CSCConverter* m_pConverter = nullptr;
    // The sound's stamps on their way to the converter.
    CAudioStampCheck m_stampCheck;
    ConvertStreamCallback m_pfnStream = nullptr;
    void* m_pStreamUser = nullptr;
    ConvertStatusCallback m_pfnStatus = nullptr;
    void* m_pStatusUser = nullptr;
    int m_nDestCode = -1;
    CSCFile m_file;
    int m_nOutputMode = OutputModeStream;
    uint8_t* m_pKey = nullptr;
    int m_nKeyLen = 0;
    // A key was asked for but its copy could not be made: nothing may pass
    // the key check.
    bool m_bKeyLost = false;
    // Video and audio frames the parser delivered (what the source holds).
    int64_t m_nSourceVideo = 0;
    int64_t m_nSourceAudio = 0;
    // The codec of the source's first video frame (0 before one came).
    int m_nSourceVideoCodec = 0;
    // The encode type of the source's first audio frame.
    int m_nSourceAudioCodec = 0;
    // Detection found a format that stream mode cannot convert.
    bool m_bUnsupportedSource = false;
    // While an input or flush runs: its handle, and the result of the frames
    // the parser handed over within it (the first failure stops the rest).
    int m_nPassHandle = 0;
    int m_nPassResult = 0;
};

} // namespace StreamConvertor
} // namespace Kavro
