/*
 * Turns raw stream bytes into packaged output with a parser, a converter and a packager held in
 * one context. FeedData only collects bytes in the context's input buffer; GetFrameInfo hands them
 * to the parser, draws out the frames that are ready and passes the usable ones to the packager.
 * Audio of component types other than 33 and 38 goes through the converter first.
 * CreateComponentHandle has to come before both, and ReleaseComponentHandle ends the context.
 */
#include "convertor/SCComponentPath.h"

#include <cstring>
#include <new>
#include <vector>

#include "Component/Client.h"
#include "Component/ComponentFactory.h"
#include "StreamAnalzyer/FrameInfo.h"
#include "convertor/StreamConvManager.h"

namespace Kavro {
namespace StreamConvertor {

namespace {

const int64_t kFrameTypeAudio = 65;
const int64_t kComponentAac = 33;
const int64_t kComponentMpegAudio = 38;
// What the path announces for audio it converted.
const int64_t kConvertedSampleRate = 16000;

// Without a factory the result is an empty pointer, and the client is released here because no
// TComPtr takes it over. Otherwise the returned pointer is built from the object and its client
// together.
template <class I>
Component::TComPtr<I> CreateComponent(const char* pszClassName)
{
    Component::IClient* pClient = nullptr;
    typename I::IFactory* pFactory = Component::getComponentFactory<I>(
        Component::ClassID::local, Component::ServerInfo::local, &pClient);
    if (!pFactory) {
        Component::releaseObject(pClient);
        return Component::TComPtr<I>();
    }
    Infra::flex_string className(pszClassName);
    return Component::TComPtr<I>(pFactory->create(className), pClient);
}

// An absent key reads as 0, so a frame without "headerlen" is taken to start with its body.
int64_t Property(const StreamFrameProperties& properties, const char* pszKey)
{
    auto it = properties.find(Infra::flex_string(pszKey));
    return it == properties.end() ? 0 : it->second;
}

} // namespace

// Maps the component's type numbers to the parser's encode types by table: 27 gives 13 and 33
// gives 26. An unlisted type gives 0.
int32_t CSCComponentPath::MapEncodeType(int64_t nComponentType)
{
    static const struct {
        int64_t nComponent;
        int32_t nFrame;
    } kMap[] = {
        {1, 1},   {2, 2},   {3, 3},   {21, 7},  {27, 13}, {28, 14},
        {30, 16}, {31, 22}, {33, 26}, {38, 31}, {39, 32}, {40, 33},
    };
    for (const auto& entry : kMap)
        if (entry.nComponent == nComponentType)
            return entry.nFrame;
    return 0;
}

// When a part cannot be had, the context is deleted together with the parts made so far;
// *ppContext is written only on success.
int CSCComponentPath::CreateComponentHandle(int nCode, CSCComponentContext** ppContext)
{
    if (!ppContext)
        return SC_ERR_ARGUMENT;
    CSCComponentContext* pContext = new (std::nothrow) CSCComponentContext;
    if (!pContext)
        return SC_ERR_NO_MEMORY;
    pContext->nCode = nCode;

    pContext->parser = CreateComponent<IStreamParser>("UNKNOWN");
    if (!pContext->parser) {
        delete pContext;
        return SC_ERR_ARGUMENT;
    }
    IStreamConv* pConverter = CStreamConvManager::CreateStreamConv(nCode);
    if (!pConverter) {
        delete pContext;
        return SC_ERR_ARGUMENT;
    }
    pContext->converter.reset(pConverter);
    // Codes other than SC_TYPE_TS_NEW get the "ps" packager, including those for which
    // GetFrameInfo packages nothing.
    pContext->packager = CreateComponent<IStreamPackage>(nCode == SC_TYPE_TS_NEW ? "ts" : "ps");
    if (!pContext->packager) {
        delete pContext;
        return SC_ERR_ARGUMENT;
    }
    pContext->input.reset(new (std::nothrow) Memory::CBuffer);
    if (!pContext->input) {
        delete pContext;
        return SC_ERR_ARGUMENT;
    }
    pContext->nState = CSCComponentContext::StateComplete;
    *ppContext = pContext;
    return SC_OK;
}

int CSCComponentPath::FeedData(CSCComponentContext* pContext, const uint8_t* pData, int nLength)
{
    if (!pContext || !pData || nLength <= 0)
        return SC_ERR_ARGUMENT;
    if (pContext->nState != CSCComponentContext::StateComplete)
        return SC_ERR_NOT_READY;
    if (pContext->input->putbuffer(pData, uint32_t(nLength)) != uint32_t(nLength))
        return SC_ERR_ARGUMENT;
    return SC_OK;
}

int CSCComponentPath::GetFrameInfo(CSCComponentContext* pContext, Memory::CPacket& packet)
{
    if (!pContext)
        return SC_ERR_ARGUMENT;
    if (pContext->nState != CSCComponentContext::StateComplete)
        return SC_ERR_NOT_READY;

    // Each byte reaches the parser component once: it keeps what it has not
    // yet cut into frames.
    Memory::CBuffer& input = *pContext->input;
    if (input.size() > 0)
        pContext->parser->input(input.getBuffer(), int32_t(input.size()));
    input.clear();

    // With other codes the loop still draws the frames out of the parser, but drops them.
    bool bConvertible = pContext->nCode == SC_TYPE_TS_NEW || pContext->nCode == SC_TYPE_PS_NEW;
    StreamFrameProperties properties;
    Memory::TSharedPtr<IStreamFrame> frame;
    std::vector<uint8_t> work;
    for (;;) {
        // A frame's properties are its own: nothing carries over from the last one.
        properties.clear();
        if (!pContext->parser->getFrame(properties, frame))
            break;
        if (!frame || !bConvertible)
            continue;
        int64_t nHeaderLen = Property(properties, "headerlen");
        int64_t nBodyLen = Property(properties, "framebodylen");
        uint8_t* pData = frame->getData();
        // The lengths come from the component; refuse ones no frame can have.
        if (!pData || nHeaderLen < 0 || nBodyLen < 0 || nHeaderLen > INT32_MAX ||
            nBodyLen > INT32_MAX)
            continue;
        // The packager and the converter both get the body without the header in front of it.
        uint8_t* pBody = pData + nHeaderLen;
        int64_t nEncode = Property(properties, "encodetype");
        bool bAudioToConvert = Property(properties, "frametype") == kFrameTypeAudio &&
                               nEncode != kComponentMpegAudio && nEncode != kComponentAac;
        if (!bAudioToConvert) {
            pContext->packager->package(pBody, int32_t(nBodyLen), properties, packet);
            continue;
        }

        StreamParser::FrameInfo info;
        // Fields not set below stay 0 for the converter.
        memset(&info, 0, sizeof(info));
        info.nFrameType = StreamParser::FRAME_TYPE_AUDIO;
        info.nFrameSubType = int32_t(Property(properties, "framesubtype"));
        info.pFrameBody = pBody;
        info.nFrameBodyLen = int32_t(nBodyLen);
        info.nSampleRate = int32_t(Property(properties, "samplespersec"));
        info.nBitsPerSample = int32_t(Property(properties, "bitspersample"));
        info.nChannels = int32_t(Property(properties, "channels"));
        info.nEncodeType = MapEncodeType(nEncode);
        // Zeroed, so a converter that writes nothing here hands on no stale bytes.
        size_t nRoom = packet.size() > size_t(INT32_MAX) ? size_t(INT32_MAX) : packet.size();
        // The packet's present size sets the room for converted audio, capped at INT32_MAX because
        // Convert takes the length as an int. An empty packet leaves no room.
        work.assign(nRoom, 0);
        // Goes in as the room available and comes back as the length the converter reports, which
        // is checked against that room before use.
        int nOutLen = int(nRoom);
        int nResult = pContext->converter->Convert(work.data(), &nOutLen, &info);
        if (nResult != 0 || nOutLen < 0 || size_t(nOutLen) > nRoom) {
            packet.setSize(0);
            continue;
        }
        // From here the properties describe the converted bytes instead of the source frame:
        // announced as type 38, with a header length of 0 because work starts with the audio
        // itself, and nOutLen bytes long.
        properties[Infra::flex_string("encodetype")] = kComponentMpegAudio;
        properties[Infra::flex_string("headerlen")] = 0;
        properties[Infra::flex_string("framedatalen")] = nOutLen;
        properties[Infra::flex_string("samplespersec")] = kConvertedSampleRate;
        pContext->packager->package(work.data(), nOutLen, properties, packet);
    }
    return SC_OK;
}

int CSCComponentPath::ReleaseComponentHandle(CSCComponentContext* pContext)
{
    if (!pContext)
        return SC_ERR_HANDLE;
    // The parts go in the reverse of the order in which CreateComponentHandle made them. The
    // caller's pointer must not be used afterwards.
    pContext->input.reset();
    pContext->packager = Component::TComPtr<IStreamPackage>();
    pContext->converter.reset();
    pContext->parser = Component::TComPtr<IStreamParser>();
    delete pContext;
    return SC_OK;
}

} // namespace StreamConvertor
} // namespace Kavro
