// The convertor's destination codes and the callbacks through which converted
// bytes and status reports leave a conversion.
#pragma once
#include <cstdint>

namespace Kavro {
namespace StreamConvertor {

enum StreamConvType {
    SC_TYPE_NONE = -1,
    SC_TYPE_TS = 0,
    SC_TYPE_PS = 1,
    SC_TYPE_RTP = 2,
    SC_TYPE_MP4 = 3,
    SC_TYPE_GDPS = 4,
    SC_TYPE_GAYSPS = 5,
    SC_TYPE_FLV_FILE = 6,
    SC_TYPE_ASF_FILE = 7,
    SC_TYPE_ASF_STREAM = 8,
    SC_TYPE_FLV_STREAM = 9,
    SC_TYPE_MP4_NOSEEK = 10,
    SC_TYPE_JQV_FILE = 11,
    SC_TYPE_JQV_STREAM = 12,
    SC_TYPE_AVI = 13,
    SC_TYPE_AVI_STREAM = 14,
    SC_TYPE_TS_NEW = 15,
    SC_TYPE_PS_NEW = 16,
    SC_TYPE_MOV = 17,
    SC_TYPE_MP4_64 = 18,
    SC_TYPE_MOV_64 = 19,
    SC_TYPE_WAV = 20,
    SC_TYPE_QJPS_FILE = 21,
    SC_TYPE_QJPS_STREAM = 22,
    SC_TYPE_COUNT = 23,
};

// One block of a stream handle's output.
typedef void (*ConvertStreamCallback)(const uint8_t* pData, int nLength, void* pUser);
// Room for nNeed bytes at the end of a stream handle's output buffer (their
// number in *pnRoom), or null: a block the packer writes there and then hands
// to the stream callback is kept in place, not copied.
typedef uint8_t* (*ConvertRoomCallback)(int nNeed, int* pnRoom, void* pUser);
// One block of a callback handle's output and where it belongs in the file.
typedef void (*ConvertDataCallback)(const uint8_t* pData, int nLength, int64_t nPosition,
                                    int64_t nOrigin, void* pUser);
// 14 key mismatch, 7 output not writable, 2 codec not supported.
typedef void (*ConvertStatusCallback)(int nStatus, void* pUser);

} // namespace StreamConvertor
} // namespace Kavro
