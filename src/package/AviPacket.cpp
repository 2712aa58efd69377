#include "package/AviPacket.h"

#include <new>

#include "package/AudioFrame.h"
#include "package/PackUtils.h"

namespace Kavro {
namespace StreamPackage {

namespace {

const PackageCodecEntry kVideoCodecs[] = {{4, 0, 0, 0, {0, 0, 0, 0}},
                                          {1, 0, 0, 0, {0, 0, 0, 0}},
                                          {12, 0, 0, 0, {0, 0, 0, 0}},
                                          {3, 0, 0, 0, {0, 0, 0, 0}}};
const PackageCodecEntry kAudioCodecs[] = {{14, 0, 0, 0, {0, 0, 0, 0}},
                                          {22, 0, 0, 0, {0, 0, 0, 0}},
                                          {26, 0, 0, 0, {0, 0, 0, 0}},
                                          {16, 0, 0, 0, {0, 0, 0, 0}},
                                          {10, 0, 0, 0, {0, 0, 0, 0}}};
const PackageCodecEntry kVideoEncodeTypes[] = {{2, 0, 0, 0, {0, 0, 0, 0}},
                                               {1, 0, 0, 0, {0, 0, 0, 0}},
                                               {5, 0, 0, 0, {0, 0, 0, 0}},
                                               {3, 0, 0, 0, {0, 0, 0, 0}}};
const PackageCodecEntry kAudioEncodeTypes[] = {{28, 0, 0, 0, {0, 0, 0, 0}},
                                               {31, 0, 0, 0, {0, 0, 0, 0}},
                                               {33, 0, 0, 0, {0, 0, 0, 0}},
                                               {30, 0, 0, 0, {0, 0, 0, 0}},
                                               {24, 0, 0, 0, {0, 0, 0, 0}}};

// A chunk size is 32-bit and a RIFF must stay below 4 GiB after its last frame.
const uint32_t kMaxFrameLen = 0x20000000;

} // namespace

CAviPacket::CAviPacket(int nType, const PackageCreateParam* pParam)
    : CPackage(nType, pParam), m_writer(*this)
{
}

CAviPacket::~CAviPacket() = default;

int CAviPacket::Open()
{
    return PACKAGE_OK;
}

int CAviPacket::Close()
{
    return PACKAGE_OK;
}

void CAviPacket::WriteAt(const uint8_t* pData, uint32_t nLen, uint64_t nPosition)
{
    Emit(pData, nLen, nPosition);
}

bool CAviPacket::IsFrameSupported(const PackageFrame* pFrame)
{
    if (!pFrame)
        return false;
    switch (pFrame->nFrameType) {
    case PACKAGE_FRAME_VIDEO: {
        int t = pFrame->nEncodeType;
        return t == 4 || t == 2 || t == 1 || t == 12 || t == 3;
    }
    case PACKAGE_FRAME_AUDIO: {
        int t = pFrame->nEncodeType;
        return t == 14 || t == 22 || t == 26 || t == 16 || t == 10;
    }
    default:
        return false;
    }
}

int CAviPacket::GetCodecList(int nKind, const PackageCodecEntry** ppList, int* pnCount)
{
    return AnswerCodecList(nKind, kVideoCodecs, 4, kAudioCodecs, 5, ppList, pnCount);
}

int CAviPacket::GetEncodeTypeList(int nKind, const PackageCodecEntry** ppList, int* pnCount)
{
    return AnswerCodecList(nKind, kVideoEncodeTypes, 4, kAudioEncodeTypes, 5, ppList, pnCount);
}

int CAviPacket::Start(const PackageStreamInfo* pInfo, int)
{
    if (m_bStarted)
        return PACKAGE_ERR_ARGUMENT;
    m_writer.Start(pInfo);
    m_bStarted = true;
    return PACKAGE_OK;
}

bool CAviPacket::NeedsNewRiff(const CAviRiffBase& riff) const
{
    return riff.Occupied() > m_nRiffLimit || riff.IndexFull();
}

void CAviPacket::StartNextRiff(const CAviRiffBase& closed)
{
    CAviHeaderList& header = m_writer.HeaderList();
    for (int s = 0; s < 2; ++s)
        if (closed.IndexLength(s) > 0)
            header.AddIndex(s, closed.IndexPosition(s), closed.IndexLength(s),
                            closed.IndexEntries(s));
    m_nNextRiffPos = closed.Base() + closed.Occupied();
    m_bAvixStarted = true;
    m_pAvix.reset();
    // The super indexes hold 62 RIFFs (about 62 GiB): a RIFF beyond them could
    // not be found, so later frames are refused.
    if (header.SuperIndexFull()) {
        m_bFull = true;
        return;
    }
    m_pAvix.reset(new (std::nothrow) CAvixWriter(*this, m_nNextRiffPos));
    if (m_pAvix)
        m_pAvix->Start();
}

int CAviPacket::InputFrame(const PackageFrame* pFrame, int)
{
    if (!IsFrameSupported(pFrame))
        return PACKAGE_ERR_FRAME;
    if (!m_bStarted)
        return PACKAGE_ERR_ARGUMENT;
    if (!pFrame->pData || pFrame->nDataLen == 0)
        return PACKAGE_OK;
    if (pFrame->nDataLen > kMaxFrameLen || m_bFull)
        return PACKAGE_ERR_FRAME;
    const bool bAudio = pFrame->nFrameType == PACKAGE_FRAME_AUDIO;
    if (bAudio && m_bLeadingAudio) {
        // Sound that ends before the first picture (it may come after that
        // picture in the source) is left out; the first frame kept ends it.
        if (m_bFirstVideoTimed && (pFrame->nTimeFlags & PACKAGE_TIME_PTS) &&
            pFrame->nPts < m_nFirstVideoPts &&
            uint64_t(m_nFirstVideoPts) - uint64_t(pFrame->nPts) >=
                uint64_t(GetAudioFrameTicks(pFrame)))
            return PACKAGE_OK;
    }
    const int nResult = WriteFrame(pFrame);
    if (nResult == PACKAGE_OK) {
        if (bAudio) {
            m_bLeadingAudio = false;
        } else if (pFrame->nFrameType == PACKAGE_FRAME_VIDEO && !m_bFirstVideoTimed &&
                   (pFrame->nTimeFlags & PACKAGE_TIME_PTS)) {
            m_bFirstVideoTimed = true;
            m_nFirstVideoPts = pFrame->nPts;
        }
    }
    return nResult;
}

int CAviPacket::WriteFrame(const PackageFrame* pFrame)
{
    if (!m_bAvixStarted) {
        int nResult = m_writer.InputFrame(pFrame);
        if (nResult != PACKAGE_OK)
            return nResult;
        if (NeedsNewRiff(m_writer)) {
            m_writer.Close(true);
            StartNextRiff(m_writer);
        }
        return PACKAGE_OK;
    }
    if (!m_pAvix)
        return 6; // no continuation RIFF could be made
    int nResult = m_pAvix->InputFrame(pFrame, m_writer.HeaderList());
    if (nResult != PACKAGE_OK)
        return nResult;
    if (NeedsNewRiff(*m_pAvix)) {
        m_pAvix->Close();
        std::unique_ptr<CAvixWriter> pClosed = std::move(m_pAvix);
        StartNextRiff(*pClosed);
    }
    return PACKAGE_OK;
}

int CAviPacket::Finish(int, int)
{
    if (!m_bStarted)
        return PACKAGE_ERR_ARGUMENT;
    if (!m_bAvixStarted) {
        m_writer.Close(false);
    } else if (m_pAvix && !m_pAvix->IsClosed()) {
        m_pAvix->Close();
        CAviHeaderList& header = m_writer.HeaderList();
        for (int s = 0; s < 2; ++s)
            if (m_pAvix->IndexLength(s) > 0)
                header.AddIndex(s, m_pAvix->IndexPosition(s), m_pAvix->IndexLength(s),
                                m_pAvix->IndexEntries(s));
    }
    m_writer.WriteHeaderList();
    return PACKAGE_OK;
}

} // namespace StreamPackage
} // namespace Kavro
