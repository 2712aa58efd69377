// IStreamToStream: recording bytes go in, converted stream bytes (TS, PS, RTP,
// JQV, FLV or ASF stream) come back out packet by packet.
#pragma once
#include <cstdint>

#include "Component/ComponentFactory.h"
#include "Component/Unknown.h"
#include "Infra3/Error.h"
#include "Infra3/FlexString.h"
#include "Memory/Packet.h"
#include "Memory/SharedPtr.h"
#include "convertor/ConvertProc.h"
#include "convertor/StreamConvertorData.h"

namespace Kavro {
namespace StreamParser {
struct FrameInfo;
struct SourceInfo;
} // namespace StreamParser
namespace StreamConvertor {

// The body of every operation an implementation does not provide.
inline bool ComponentNotSupported()
{
    Infra::setLastError(Component::errNotSupported);
    return false;
}

class IStreamToStream : public Component::IUnknown {
public:
    class IFactory : public Component::IFactoryUnknown {
    public:
        // A component for the two type names (source, destination); null only
        // when memory runs out.
        virtual Component::IUnknown* create(const Infra::flex_string& source,
                                            const Infra::flex_string& dest) = 0;
    };
    static const char* iid() { return "StreamToStream"; }

    // Feeds recording bytes; false on error (last error = manager code: 17
    // once the source shows a format stream mode cannot convert).
    virtual bool input(uint8_t* data, int32_t length) { return notSupported(data, length); }
    // The output made since the last successful call, as one packet (RTP:
    // one packet per call); false when there is none. The bytes stay valid
    // until the next input or flush.
    virtual bool getPacket(Memory::TSharedPtr<IStreamConvertorData>& packet)
    {
        return notSupported(&packet);
    }
    virtual bool setOption(const char* name, int64_t value) { return notSupported(name, value); }
    virtual bool setOptionData(const char* name, const uint8_t* data, int32_t length)
    {
        return notSupported(name, data, length);
    }
    // Outside-component path ("ts_new", "ps_new") only.
    virtual bool feedData(uint8_t* data, int32_t length) { return notSupported(data, length); }
    virtual bool getFrameInfo(Memory::CPacket& packet) { return notSupported(&packet); }
    // Also "videoframes", "audioframes" (frames written), "leftout"
    // (streams of the source of which no frame reached the output: 1 video,
    // 2 audio, 4 with 2 when the sound's coding cannot be converted, 8 and 16
    // when the source holds more video and audio tracks than the one of each
    // kind converted), "othervideotracks", "otheraudiotracks" (how many more),
    // "videocodec" (the encode type of the source's video, 0 without video)
    // and "turnlost" (the clockwise turn the source's pictures are shown at,
    // where the format has no place for it; else 0), "mirrorlost" (1 where
    // they are shown mirrored and it has none for that), "ratechanged" (1
    // where their rate changed after the format chose its one rate, and the
    // pictures before moved with it); "recovered",
    // "recoverymissing" (IFileToFile::getProperty: of the source info noted).
    virtual bool getOption(const char* name, int64_t& value) { return notSupported(name, &value); }
    // length: in, the room at data; out, the bytes written.
    virtual bool getOptionData(const char* name, uint8_t* data, int32_t* length)
    {
        return notSupported(name, data, length);
    }

    // Reserved: false with the last error 0x10030010.
    virtual bool reserved1() { return ComponentNotSupported(); }
    virtual bool reserved2() { return ComponentNotSupported(); }
    virtual bool reserved3() { return ComponentNotSupported(); }
    virtual bool reserved4() { return ComponentNotSupported(); }
    virtual bool reserved5() { return ComponentNotSupported(); }
    virtual bool reserved6() { return ComponentNotSupported(); }
    virtual bool reserved7() { return ComponentNotSupported(); }
    virtual bool reserved8() { return ComponentNotSupported(); }
    virtual bool reserved9() { return ComponentNotSupported(); }
    virtual bool reserved10() { return ComponentNotSupported(); }
    virtual bool reserved11() { return ComponentNotSupported(); }
    virtual bool reserved12() { return ComponentNotSupported(); }
    virtual bool reserved13() { return ComponentNotSupported(); }
    virtual bool reserved14() { return ComponentNotSupported(); }
    virtual bool reserved15() { return ComponentNotSupported(); }
    virtual bool reserved16() { return ComponentNotSupported(); }
    virtual bool reserved17() { return ComponentNotSupported(); }
    virtual bool reserved18() { return ComponentNotSupported(); }
    virtual bool reserved19() { return ComponentNotSupported(); }
    virtual bool reserved20() { return ComponentNotSupported(); }
    virtual bool reserved21() { return ComponentNotSupported(); }
    virtual bool reserved22() { return ComponentNotSupported(); }
    virtual bool reserved23() { return ComponentNotSupported(); }
    // "reference": the whole recording (UTF-8 path) whose parameter sets or
    // sound configuration were used to recover a source cut before its index
    // ("recovered" 1), "" none. The text is cut to capacity with its
    // terminator; false for other names or without room.
    virtual bool getPropertyText(const char* name, char* text, int32_t capacity)
    {
        return notSupported(name, text, capacity);
    }

    // End of input: the parser releases the frames it still holds and the
    // converter ends its output; what that produces comes out through
    // getPacket. False on error (last error = manager code: 16 when no frame
    // reached the output, 17 for a source stream mode cannot convert).
    virtual bool flush() { return ComponentNotSupported(); }

    // Where the output goes while an input or flush runs, once more of it
    // has collected than a few hundred KB: handed on in pieces, in order, so
    // that what one input expands to is never held whole; getPacket hands out
    // the rest. The writer runs on a thread of the component, one piece at a
    // time, beside the conversion; every piece handed on has been written
    // when flush, getPacket or setWriter returns. A writer that fails makes
    // the input or flush fail that finds it (the next after the failure at
    // the latest; last error 7). An empty writer (the default) keeps all
    // output for getPacket.
    virtual bool setWriter(const ConvertWriteProc& writer) { return notSupported(&writer); }

    // Feeds one frame the parser read from a whole-file source in file mode
    // (frames in decode order), converted as a frame cut from input bytes
    // would be; false on error (last error = manager code). Ended by flush.
    virtual bool inputFrame(const StreamParser::FrameInfo* frame) { return notSupported(frame); }
    // Tracks of that source the parser gives no frames of (a codec it does
    // not know), by kind: the output misses them, and pictures missing from
    // all of it make the conversion fail. Before flush.
    virtual bool noteUndeliveredStreams(int nVideo, int nAudio)
    {
        return notSupported(nVideo, nAudio);
    }
    // What that source states about itself (StreamParser::SourceInfo): the
    // output keeps what its format has a place for. Before close.
    virtual bool noteSourceInfo(const StreamParser::SourceInfo* info) { return notSupported(info); }

private:
    template <class... A>
    static bool notSupported(A...)
    {
        return ComponentNotSupported();
    }
};

} // namespace StreamConvertor
} // namespace Kavro
