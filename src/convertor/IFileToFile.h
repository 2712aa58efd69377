// IFileToFile: a recording file is converted into a container file (or pieces
// handed to a callback) by a worker thread of the component, with progress.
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

class IFileToFile : public Component::IUnknown {
public:
    class IFactory : public Component::IFactoryUnknown {
    public:
        // A component for the two type names (the source name is not used);
        // null only when memory runs out.
        virtual Component::IUnknown* create(const Infra::flex_string& source,
                                            const Infra::flex_string& dest) = 0;
    };
    static const char* iid() { return "FileToFile"; }

    virtual bool openToCallback(const char* srcPath, const ConvertDataProc& dataProc)
    {
        return notSupported(srcPath, &dataProc);
    }
    // The output is never the source, a file that holds data or another
    // conversion's output.
    virtual bool openToFile(const char* srcPath, const char* dstPath)
    {
        return notSupported(srcPath, dstPath);
    }
    // Starts the worker; an empty statusProc is allowed.
    virtual bool start(const ConvertStatusProc& statusProc) { return notSupported(&statusProc); }
    // 0 to 100; 100 only once the output is complete. False (with the last
    // error) once the run failed: a write or read failure, a source cut short.
    virtual bool getProgress(int32_t& percent) { return notSupported(&percent); }
    // Ends the worker, finishes the output and drops the conversion. False
    // with the last error when the run failed or no frame reached the output
    // (16; the file is removed then).
    virtual bool stop() { return ComponentNotSupported(); }
    virtual bool setOption(const char* name, int64_t value) { return notSupported(name, value); }
    virtual bool getIndexBlock(Memory::TSharedPtr<IStreamConvertorData>& block,
                               ConvertPropertyMap& info)
    {
        return notSupported(&block, &info);
    }
    // "encryptkey_aes"; "reference" (a UTF-8 path, no terminator needed): a
    // whole MP4/MOV recording whose parameter sets and sound configuration
    // serve a source cut before its index, in place of the nearest fitting
    // recording beside it (one of another codec or picture size is refused:
    // "recoverymissing" 4). Before start; kept for later opens, an empty
    // one clears it.
    virtual bool setOptionData(const char* name, const uint8_t* data, int32_t length)
    {
        return notSupported(name, data, length);
    }
    // The counts of IStreamToFile::getProperty, and "recovered" (1 when the
    // source's frames were found without its index: an MP4/MOV cut before
    // it), "recoverymissing" (what that recovery lacked: 1 the pictures'
    // parameter sets, the run then failing with 23; 2 the sound's
    // configuration, the sound being left out; 4 the reference given was
    // refused), "recoverytaken" (what it took from the reference: 1 the
    // parameter sets, 2 the sound's configuration, 4 the pictures' timing,
    // 8 their turn). Readable during the conversion and after stop.
    virtual bool getProperty(const char* name, int64_t& value)
    {
        return notSupported(name, &value);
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

private:
    template <class... A>
    static bool notSupported(A...)
    {
        return ComponentNotSupported();
    }
};

} // namespace StreamConvertor
} // namespace Kavro
