// IStreamToFile: recording bytes go in, a finished container file (MP4, MOV,
// AVI, ASF, FLV, JQV, WAV, PS) is written to a path or handed to a callback.
#pragma once
#include <cstdint>

#include "Component/Unknown.h"
#include "Infra3/FlexString.h"
#include "Memory/SharedPtr.h"
#include "convertor/ConvertProc.h"
#include "convertor/IStreamToStream.h"
#include "convertor/StreamConvertorData.h"

namespace Kavro {
namespace StreamConvertor {

class IStreamToFile : public Component::IUnknown {
public:
    class IFactory : public Component::IFactoryUnknown {
    public:
        // A component for the two type names (the source name is not used);
        // null only when memory runs out.
        virtual Component::IUnknown* create(const Infra::flex_string& source,
                                            const Infra::flex_string& dest) = 0;
    };
    static const char* iid() { return "StreamToFile"; }

    // Output goes to the data callback, piece by piece with its position.
    virtual bool openToCallback(const ConvertDataProc& dataProc) { return notSupported(&dataProc); }
    // A new file, or an empty one the caller reserved; never a file that
    // holds data nor another conversion's output (false, last error 4).
    virtual bool openToFile(const char* dstPath) { return notSupported(dstPath); }
    // False with last error 17 once the source shows a format stream mode
    // cannot convert, 7 when the output cannot be written.
    virtual bool input(uint8_t* data, int32_t length) { return notSupported(data, length); }
    // Finishes the output (index, trailer) and drops the conversion. False
    // when not a single frame reached the output (last error 16, or 17 for
    // a source stream mode cannot convert: the file is removed then) or the
    // output could not be written (7).
    virtual bool close() { return ComponentNotSupported(); }
    // "convertmode" (0 or 1), "preheaderlen" (for the next open); "stopped"
    // 1 when the source will not be fed to its end: close then finishes the
    // output on the last whole frame of each stream. "dropped" 1: the output
    // is given up where it stands (its file was moved or replaced): the
    // conversion ends at once, unfinished, and nothing more is written to
    // its file, not even bytes collected to be written.
    virtual bool setOption(const char* name, int64_t value) { return notSupported(name, value); }
    // The index block built so far and where it belongs ("seekpos", "seektype").
    virtual bool getIndexBlock(Memory::TSharedPtr<IStreamConvertorData>& block,
                               ConvertPropertyMap& info)
    {
        return notSupported(&block, &info);
    }
    // "encryptkey_aes".
    virtual bool setOptionData(const char* name, const uint8_t* data, int32_t length)
    {
        return notSupported(name, data, length);
    }
    // "filecount"; "videoframes", "audioframes" (frames written); "leftout"
    // (streams of the source of which no frame reached the output: 1 video,
    // 2 audio, 4 with 2 when the sound's coding cannot be converted, 8 and 16
    // when the source holds more video and audio tracks than the one of each
    // kind converted); "othervideotracks", "otheraudiotracks" (how many
    // more); "videocodec" (the encode type of the source's video, 0
    // without video); "turnlost" (the clockwise turn the source's pictures
    // are shown at, where the format has no place for it; else 0);
    // "mirrorlost" (1 where they are shown mirrored and the format has no
    // place for it); "ratechanged" (1 where their rate changed after the
    // format chose its one rate, and the pictures before moved with it);
    // "recovered", "recoverymissing" (IFileToFile::getProperty: of the source
    // info noted). Readable during the conversion and after close.
    // "outputdevice", "outputinode": which file the open output is (its
    // descriptor's, as bits of the unsigned numbers); false when no file is open.
    virtual bool getProperty(const char* name, int64_t& value)
    {
        return notSupported(name, &value);
    }
    virtual bool setStatusCallback(const ConvertStatusProc& statusProc)
    {
        return notSupported(&statusProc);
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
    // "reference": the whole recording (UTF-8 path) whose parameter sets or
    // sound configuration were used to recover a source cut before its index
    // ("recovered" 1), "" none. The text is cut to capacity with its
    // terminator; false for other names or without room.
    virtual bool getPropertyText(const char* name, char* text, int32_t capacity)
    {
        return notSupported(name, text, capacity);
    }

    // Feeds one frame the parser read from a whole-file source in file mode
    // (frames in decode order), converted as a frame cut from input bytes
    // would be; false on error (last error = manager code). Ended by close.
    virtual bool inputFrame(const StreamParser::FrameInfo* frame) { return notSupported(frame); }
    // Tracks of that source the parser gives no frames of (a codec it does
    // not know), by kind: the output misses them, and pictures missing from
    // all of it make the conversion fail. Before close.
    virtual bool noteUndeliveredStreams(int nVideo, int nAudio)
    {
        return notSupported(nVideo, nAudio);
    }
    // What that source states about itself (StreamParser::SourceInfo): the
    // output keeps what its format has a place for; a recovered source's
    // reference is kept for getPropertyText (the caller picks it when it
    // opens the parser: ParserCreateFileWithReference). Before close.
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
