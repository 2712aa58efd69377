// CJqvPacket (packager types 3 and 19): writes every frame as one
// self-contained QJAV frame (header, tagged extension, payload, trailer) and
// hands it to the output callback at once; payload ranges may be AES-encrypted.
#pragma once
#include <cstdint>
#include <memory>

#include "package/PackAes.h"
#include "package/PackBuffer.h"
#include "package/Package.h"

namespace Kavro {
namespace StreamPackage {

class CJqvPacket : public CPackage {
public:
    enum { kExtensionLimit = 255, kHeaderSize = 24, kTrailerSize = 8, kCheckCrc32 = 2 };

    CJqvPacket(int nType, const PackageCreateParam* pParam);
    ~CJqvPacket() override;

    int Open() override { return PACKAGE_OK; }
    int Close() override { return PACKAGE_OK; }
    int Start(const PackageStreamInfo*, int) override { return PACKAGE_OK; }
    int Finish(int, int) override { return PACKAGE_OK; }
    // Writes the frame into the caller's packet, which must hold it whole
    // (3 otherwise); the packet's size becomes the frame's length.
    int InputFramePacket(const PackageFrame* pFrame, Memory::CPacket& packet) override;
    int InputFrame(const PackageFrame* pFrame, int nFlag) override;
    // Kind 0 with a 16-, 24- or 32-byte key turns encryption on; a null key
    // or length 0 turns it off; another kind gives 3.
    int SetEncrypt(int nKind, const uint8_t* pKey, int nKeyLen) override;
    bool IsFrameSupported(const PackageFrame* pFrame) override;
    int GetCodecList(int nKind, const PackageCodecEntry** ppList, int* pnCount) override;
    int GetEncodeTypeList(int nKind, const PackageCodecEntry** ppList, int* pnCount) override;

private:
    struct VideoInfo {
        bool bLatched = false;
        int nEncodeType = 0, nScanMode = 0, nWidth = 0, nHeight = 0, nFrameRate = 0;
    };
    struct AudioInfo {
        bool bLatched = false;
        int nEncodeType = 0, nChannels = 0, nSamplesPerSec = 0, nBitsPerSample = 0, nBitRate = 0;
    };

    int Pack(const PackageFrame* pFrame, Memory::CPacket* pPacket);
    // Encrypts the frame's range into a copy of the payload; false (and the
    // payload left plain) when there is no cipher or no whole block.
    bool EncryptPayload(const PackageFrame* pFrame, const uint8_t** ppPayload);
    void BuildExtension(const PackageFrame* pFrame, bool bVideoKey, bool bAudio,
                        const uint8_t* pPayload, bool bEncrypted);
    void AddItem(const uint8_t* pItem, size_t nLen);

    CPackBuffer m_output;
    CPackBuffer m_cipherCopy; // the payload with its range encrypted
    int64_t m_nStartTime;
    int64_t m_nCurrentTime;
    uint16_t m_wLastVideoMs = 0;
    VideoInfo m_video;
    AudioInfo m_audio;
    uint32_t m_nVideoSeq = 1;
    uint32_t m_nOtherSeq = 1; // audio and data frames
    uint8_t m_abyExt[256];
    size_t m_nExtLen = 0;
    std::unique_ptr<IEncrypt> m_pCipher;
    uint8_t m_byEncryptKind = 0;
};

} // namespace StreamPackage
} // namespace Kavro
