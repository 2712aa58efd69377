// The two parser factories of CStreamTypeDetector: tables from stream type to
// a maker function. A row whose maker is null belongs to a parser that is not
// part of the build yet; such a type makes nothing, like a type without a row.

#include <new>

#include "FileAnalzyer/ASFFile.h"
#include "FileAnalzyer/IFileAnalzyer.h"
#include "FileAnalzyer/MKVFile.h"
#include "FileAnalzyer/MP4/MP4File.h"
#include "FileAnalzyer/RawESFile.h"
#include "StreamAnalzyer/AVIStream/AVIFile.h"
#include "StreamAnalzyer/AVIStream/AVIStream.h"
#include "StreamAnalzyer/FLV/FLVFile.h"
#include "StreamAnalzyer/FLV/FlvStream.h"
#include "StreamAnalzyer/MPEG-2/PSStream.h"
#include "StreamAnalzyer/MPEG-2/QJPSFile.h"
#include "StreamAnalzyer/MPEG-2/TSStream.h"
#include "StreamAnalzyer/QJAV/QJAVFile.h"
#include "StreamAnalzyer/QJAV/QJAVStream.h"
#include "StreamAnalzyer/QJOld/QJOldFile.h"
#include "StreamAnalzyer/QJOld/QJOldStream.h"
#include "StreamAnalzyer/RM/RMStream.h"
#include "StreamAnalzyer/RTP/RTPStream.h"
#include "StreamAnalzyer/RawH264Stream.h"
#include "StreamAnalzyer/RawH265Stream.h"
#include "StreamAnalzyer/RawMPEG2Stream.h"
#include "StreamAnalzyer/RawMPEG4Stream.h"
#include "StreamAnalzyer/RawSvacStream.h"
#include "StreamAnalzyer/StreamParseBase.h"
#include "StreamAnalzyer/StreamTypeDetector.h"
#include "StreamAnalzyer/VOBStream.h"
#include "StreamAnalzyer/WAV/WavFile.h"
#include "StreamAnalzyer/WAV/WavStream.h"
#include "StreamAnalzyer/WXAV/WXAVFile.h"
#include "StreamAnalzyer/WXAV/WXAVStream.h"
#include "vendor/DaliStream.h"
#include "vendor/DvrStream.h"
#include "vendor/H3cStream.h"
#include "vendor/HengYiStream.h"
#include "vendor/HikPrivateStream.h"
#include "vendor/HikPsStream.h"
#include "vendor/HuangHeStream.h"
#include "vendor/IfvStream.h"
#include "vendor/KaerStream.h"
#include "vendor/LangChiStream.h"
#include "vendor/LiyuanStream.h"
#include "vendor/LvffStream.h"
#include "vendor/MdvrxStream.h"
#include "vendor/Pu8000Stream.h"
#include "vendor/SanliStream.h"
#include "vendor/SsavStream.h"
#include "vendor/StarStream.h"
#include "vendor/TdwyStream.h"
#include "vendor/ZwsjStream.h"

namespace Kavro {
namespace StreamParser {

namespace {

// Makes a T with its default constructor and hands it back as a TBase pointer, so T must derive
// from TBase. The caller owns the raw pointer. Running out of memory gives null; any other
// exception a constructor throws passes through to the caller.
template <class T, class TBase>
TBase* MakeParser()
{
    try {
        // Plain new inside the try also covers a bad_alloc thrown by T's own constructor while it
        // allocates members, which a nothrow new would let escape. The language frees the object's
        // storage in that case, so nothing leaks.
        return new T();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Fixes the base type, so that the instantiation has exactly the signature pfnMake holds in a
// stream row. A class that does not derive from IStreamAnalzyer fails to compile as soon as a row
// names it.
template <class T>
IStreamAnalzyer* MakeStream()
{
    return MakeParser<T, IStreamAnalzyer>();
}

// The same for file rows. The return type differs from MakeStream's, so a maker put in the wrong
// table is a compile error and not a wrong cast at run time.
template <class T>
IFileAnalzyer* MakeFile()
{
    return MakeParser<T, IFileAnalzyer>();
}

// One stream type and the function that makes its parser. The maker takes no arguments, so the
// object made is not told which type it was chosen for.
struct StreamParserRow {
    int nType;
    IStreamAnalzyer* (*pfnMake)();
};

// The member names must match those of StreamParserRow, since MakeByType reads nType and pfnMake
// from either kind of row.
struct FileParserRow {
    int nType;
    IFileAnalzyer* (*pfnMake)();
};

// Two types may share a class: STREAM_TYPE_PS and STREAM_TYPE_QJPS both make a CPSStream, and both
// raw MPEG-4 types make a CRawMPEG4Stream. ASF, MP4 and MKV have no row here, so they can be
// opened only through the file table.
const StreamParserRow kStreamParsers[] = {
    {STREAM_TYPE_RAW_MPEG4_SET, &MakeStream<CRawMPEG4Stream>},
    {STREAM_TYPE_PS, &MakeStream<CPSStream>},
    {STREAM_TYPE_QJAV, MakeStream<CQJAVStream>},
    {STREAM_TYPE_TS, &MakeStream<CTSStream>},
    {STREAM_TYPE_AVI, &MakeStream<CAVIStream>},
    {STREAM_TYPE_WAV, &MakeStream<CWavStream>},
    {STREAM_TYPE_FLV, &MakeStream<CFlvStream>},
    {STREAM_TYPE_RTP, &MakeStream<CRTPStream>},
    {STREAM_TYPE_RAW_MPEG4, &MakeStream<CRawMPEG4Stream>},
    {STREAM_TYPE_RAW_H264, &MakeStream<CRawH264Stream>},
    {STREAM_TYPE_RAW_H265, &MakeStream<CRawH265Stream>},
    {STREAM_TYPE_RAW_MPEG2, &MakeStream<CRawMPEG2Stream>},
    {STREAM_TYPE_RAW_SVAC, &MakeStream<CRawSvacStream>},
    {STREAM_TYPE_VOB, &MakeStream<CVOBStream>},
    {STREAM_TYPE_RM, &MakeStream<CRMStream>},
    {STREAM_TYPE_QJPS, &MakeStream<CPSStream>},
    {STREAM_TYPE_HENGYI, &MakeStream<CHengYiStream>},
    {STREAM_TYPE_HUANGHE, &MakeStream<CHuangHeStream>},
    {STREAM_TYPE_LANGCHI, &MakeStream<CLangChiStream>},
    {STREAM_TYPE_TDWY, &MakeStream<CTdwyStream>},
    {STREAM_TYPE_DALI, &MakeStream<CDaliStream>},
    {STREAM_TYPE_LVFF, &MakeStream<CLvffStream>},
    {STREAM_TYPE_H3C, &MakeStream<CH3cStream>},
    {STREAM_TYPE_MDVRX, &MakeStream<CMdvrxStream>},
    {STREAM_TYPE_PU8000, &MakeStream<CPu8000Stream>},
    {STREAM_TYPE_DVR, &MakeStream<CDvrStream>},
    {STREAM_TYPE_IFV, &MakeStream<CIfvStream>},
    {STREAM_TYPE_ZWSJ, &MakeStream<CZwsjStream>},
    {STREAM_TYPE_SANLI, &MakeStream<CSanliStream>},
    {STREAM_TYPE_HIK_PRIVATE, &MakeStream<CHikPrivateStream>},
    {STREAM_TYPE_HIK_PS, &MakeStream<CHikPsStream>},
    {STREAM_TYPE_STAR, &MakeStream<CStarStream>},
    {STREAM_TYPE_LIYUAN, &MakeStream<CLiyuanStream>},
    {STREAM_TYPE_KAER, &MakeStream<CKaerStream>},
    {STREAM_TYPE_SSAV, &MakeStream<CSsavStream>},
    {STREAM_TYPE_WXAV, MakeStream<CWXAVStream>},
    {STREAM_TYPE_QJOLD, MakeStream<CQJOldStream>},
};

// Not a mirror of the stream table: PS, TS, RTP, VOB, RM, H3C, HIK_PS, LIYUAN and SSAV have no row
// here and make no file parser. STREAM_TYPE_QJPS has its own CQJPSFile, although its stream parser
// is the common CPSStream.
const FileParserRow kFileParsers[] = {
    {STREAM_TYPE_RAW_MPEG4_SET, &MakeFile<CRawMPEG4File>},
    {STREAM_TYPE_QJAV, MakeFile<CQJAVFile>},
    {STREAM_TYPE_ASF, &MakeFile<CASFFile>},
    {STREAM_TYPE_AVI, &MakeFile<CAVIFile>},
    {STREAM_TYPE_MP4, &MakeFile<CMP4File>},
    {STREAM_TYPE_WAV, &MakeFile<CWavFile>},
    {STREAM_TYPE_FLV, &MakeFile<CFLVFile>},
    {STREAM_TYPE_MKV, &MakeFile<CMKVFile>},
    {STREAM_TYPE_RAW_MPEG4, &MakeFile<CRawMPEG4File>},
    {STREAM_TYPE_RAW_H264, &MakeFile<CRawH264File>},
    {STREAM_TYPE_RAW_H265, &MakeFile<CRawH265File>},
    {STREAM_TYPE_RAW_MPEG2, &MakeFile<CRawMPEG2File>},
    {STREAM_TYPE_RAW_SVAC, &MakeFile<CRawSvacFile>},
    {STREAM_TYPE_QJPS, &MakeFile<CQJPSFile>},
    {STREAM_TYPE_HENGYI, &MakeFile<CHengYiFile>},
    {STREAM_TYPE_HUANGHE, &MakeFile<CHuangHeFile>},
    {STREAM_TYPE_LANGCHI, &MakeFile<CLangChiFile>},
    {STREAM_TYPE_TDWY, &MakeFile<CTdwyFile>},
    {STREAM_TYPE_DALI, &MakeFile<CDaliFile>},
    {STREAM_TYPE_LVFF, &MakeFile<CLvffFile>},
    {STREAM_TYPE_MDVRX, &MakeFile<CMdvrxFile>},
    {STREAM_TYPE_PU8000, &MakeFile<CPu8000File>},
    {STREAM_TYPE_DVR, &MakeFile<CDvrFile>},
    {STREAM_TYPE_IFV, &MakeFile<CIfvFile>},
    {STREAM_TYPE_ZWSJ, &MakeFile<CZwsjFile>},
    {STREAM_TYPE_SANLI, &MakeFile<CSanliFile>},
    {STREAM_TYPE_HIK_PRIVATE, &MakeFile<CHikPrivateFile>},
    {STREAM_TYPE_STAR, &MakeFile<CStarFile>},
    {STREAM_TYPE_KAER, &MakeFile<CKaerFile>},
    {STREAM_TYPE_WXAV, MakeFile<CWXAVFile>},
    {STREAM_TYPE_QJOLD, MakeFile<CQJOldFile>},
};

// Searches either table from the top. Taking the array by reference lets the compiler deduce N, so
// a new row needs no count changed, and the return type follows from the row's maker.
template <class TRow, size_t N>
auto MakeByType(const TRow (&rows)[N], int nStreamType) -> decltype(rows[0].pfnMake())
{
    for (const TRow& row : rows) {
        // The first matching row decides, even when its maker is null: a later row of the same
        // type is never reached.
        if (row.nType == nStreamType)
            return row.pfnMake != nullptr ? row.pfnMake() : nullptr;
    }
    return nullptr;
}

} // namespace

// Null can mean that the type has no row, that its maker is null or that memory ran out; the
// caller cannot tell these apart.
IStreamAnalzyer* CStreamTypeDetector::CreateStreamParser(int nStreamType)
{
    return MakeByType(kStreamParsers, nStreamType);
}

// Looks only in the file table, so a type that makes a stream parser may still give null here, as
// STREAM_TYPE_TS does.
IFileAnalzyer* CStreamTypeDetector::CreateFileParser(int nStreamType)
{
    return MakeByType(kFileParsers, nStreamType);
}

} // namespace StreamParser
} // namespace Kavro
