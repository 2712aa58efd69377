// What a container states about its recording beside the frames (the date it
// was made, the turn its pictures are shown at, the size they are shown at,
// the tracks' languages), read into a SourceInfo by the whole-file readers:
// the conversions of each container's own units.
#pragma once
#include <cstddef>
#include <cstdint>

#include "StreamAnalzyer/FrameInfo.h"

namespace Kavro {
namespace StreamParser {

// Microseconds since 1970-01-01 UTC of a container's own clock; 0 for 0 (the
// containers' "unknown") or a date before 1970.
int64_t Mp4DateToUs(uint64_t nSecondsSince1904);
int64_t MkvDateToUs(int64_t nNsSince2001);
int64_t AsfDateToUs(uint64_t nTicksSince1601); // 100 ns units

// The clockwise turn a 3x3 MP4 matrix (nine 32-bit big-endian values, as in
// tkhd) shows the pictures at: 0, 90, 180 or 270; -1 for a matrix that is no
// plain turn (a mirror, a scale): it is not kept.
int Mp4MatrixRotation(const uint8_t* pMatrix);
// The clockwise turn of a Matroska Projection (ProjectionType, the pose's
// yaw, pitch and roll in degrees), read as players read it: a rectangular
// picture rolled (counter-clockwise) by a multiple of 90 degrees, looked at
// from behind (a yaw of 180: mirrored left to right before the turn, which
// *pbMirror, where given, tells); -1 for anything else (another yaw or a
// pitch points the view: not kept).
int MkvProjectionRotation(uint64_t nType, double dYaw, double dPitch, double dRoll,
                          bool* pbMirror = nullptr);

// An ISO 639-2 code as the outputs write it: three lower-case letters, the
// bibliographic forms ("ger", "fre") turned into the terminology ones ("deu",
// "fra"). False, szOut empty, for anything else and for "und" (unknown).
bool NormaliseLanguage(const char* pText, size_t nLen, char szOut[4]);
// The packed ISO 639-2 code of an MP4 mdhd; false for a Macintosh language
// number (below 0x400), "und" and codes that are no letters.
bool Mp4PackedLanguage(uint16_t nPacked, char szOut[4]);
// A BCP 47 tag's language ("de-CH" -> "deu", "gsw" -> "gsw"); false where its
// primary subtag is no ISO 639 code this knows.
bool Bcp47Language(const char* pText, size_t nLen, char szOut[4]);

// Copies what a reader states about the recording (date, turn and mirror,
// shown size, languages) and leaves the other fields of *pTo as they are.
void CopyStatedInfo(const SourceInfo& from, SourceInfo* pTo);

} // namespace StreamParser
} // namespace Kavro
