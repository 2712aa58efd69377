// The reason a conversion gives when the chosen format could not take what
// the source holds: the video's codec, or sound without pictures, with the
// formats that can take it; or the source's pictures, none of which could be
// written (its sound alone is no conversion of it). A reason line is a language key followed by its
// arguments, each after a tab; an argument made of several formats separates
// them with '|' and is joined in the interface language when shown.
#pragma once
#include <cstdint>
#include <string>

extern const char kReasonVideoNotCarried[];
extern const char kReasonNeedsVideo[];
extern const char kReasonVideoLost[];
// The source's sound has a coding no converter decodes: no format would help.
extern const char kReasonAudioCodingLeftOut[];
extern const char kReasonOtherVideoTracks[];
extern const char kReasonOtherAudioTracks[];
extern const char kReasonOtherTracks[];

// The reason for an output without frames or without the source's video,
// or empty when none applies.
// nLeftOut: streams of the source of which nothing was written (1 video,
// 2 audio, 4 with 2 when the sound's coding cannot be converted); nVideoCodec:
// the encode type of the source's video, 0 without.
std::string CarriageReason(const char* szFormat, int64_t nLeftOut, int64_t nVideoCodec);

// The line naming the video and sound tracks of a whole-file source beyond
// the one of each kind converted; empty when there are none.
std::string OtherTracksReason(int64_t nVideo, int64_t nAudio);

// One reason line in the interface language: its key translated, %1, %2, ...
// replaced by the arguments.
std::wstring TranslateReasonLine(const std::string& strLine);

// A whole reason, line by line, in the interface language: the lines joined
// with newlines, empty ones left out.
std::wstring TranslateReason(const std::string& strReason);
