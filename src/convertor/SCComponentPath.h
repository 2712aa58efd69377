// The "ts_new" / "ps_new" path: a parser component and a packager component
// from the component registry (registered by another module under
// "StreamParser" and "StreamPackage") joined by a converter for audio.
#pragma once
#include <cstdint>

#include "Component/ComPtr.h"
#include "Component/Unknown.h"
#include "Infra3/FlexString.h"
#include "Memory/Buffer.h"
#include "Memory/Packet.h"
#include "Memory/SharedPtr.h"
#include "convertor/ConvertProc.h"
#include "convertor/IStreamConv.h"

namespace Kavro {
namespace StreamConvertor {

// One frame handed out by a parser component.
class IStreamFrame {
public:
    virtual ~IStreamFrame() {}
    // The frame's bytes, container header ("headerlen") included.
    virtual uint8_t* getData() = 0;
};

// Frame properties the path reads: "headerlen", "framebodylen", "frametype"
// (65 audio), "encodetype" (33 AAC, 38 MPEG audio), "framesubtype",
// "samplespersec", "bitspersample", "channels".
typedef ConvertPropertyMap StreamFrameProperties;

class IStreamParser : public Component::IUnknown {
public:
    class IFactory : public Component::IFactoryUnknown {
    public:
        virtual Component::IUnknown* create(const Infra::flex_string& className) = 0;
    };
    static const char* iid() { return "StreamParser"; }

    virtual void input(const uint8_t* data, int32_t length) = 0;
    // True while a frame was delivered into properties and frame.
    virtual bool getFrame(StreamFrameProperties& properties,
                          Memory::TSharedPtr<IStreamFrame>& frame) = 0;
};

class IStreamPackage : public Component::IUnknown {
public:
    class IFactory : public Component::IFactoryUnknown {
    public:
        // The class name is the output format: "ts" or "ps".
        virtual Component::IUnknown* create(const Infra::flex_string& className) = 0;
    };
    static const char* iid() { return "StreamPackage"; }

    // Operations this path does not call; they keep package in the third place.
    virtual bool unusedSlot1() { return false; }
    virtual bool unusedSlot2() { return false; }
    // Packs one frame into packet.
    virtual void package(const uint8_t* data, int32_t length,
                         const StreamFrameProperties& properties, Memory::CPacket& packet) = 0;
};

struct CSCComponentContext {
    enum { StateBuilding = 0, StateComplete = 2 };

    Component::TComPtr<IStreamParser> parser;
    Memory::TSharedPtr<IStreamConv> converter;
    Component::TComPtr<IStreamPackage> packager;
    int32_t nCode = 0;
    Memory::TSharedPtr<Memory::CBuffer> input;
    int32_t nState = StateBuilding;
};

// Operations on a component context. They take no lock: one context is used
// from one thread at a time. Results are the manager's codes.
class CSCComponentPath {
public:
    // 0; 4 when an argument is missing or a part cannot be made; 9 when the
    // context cannot be allocated.
    static int CreateComponentHandle(int nCode, CSCComponentContext** ppContext);
    // 0; 4 for null context, null data or length 0 (or no memory); 13 when
    // the context is not complete.
    static int FeedData(CSCComponentContext* pContext, const uint8_t* pData, int nLength);
    // Runs the parser component over the bytes fed, converts audio on the way
    // and lets the packager component write into packet. 0; 4; 13.
    static int GetFrameInfo(CSCComponentContext* pContext, Memory::CPacket& packet);
    // 0; 1 for a null context.
    static int ReleaseComponentHandle(CSCComponentContext* pContext);

    // Encode type of a parser component's "encodetype" as a FrameInfo
    // encode type; 0 for values it does not know.
    static int32_t MapEncodeType(int64_t nComponentType);
};

} // namespace StreamConvertor
} // namespace Kavro
