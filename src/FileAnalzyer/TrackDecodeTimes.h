// DeriveTrackDecodeTimes: decode times for the pictures of a whole indexed
// track that is stored in decode order with presentation times only
// (Matroska), set in the index beside their presentation times.
#pragma once

#include <functional>

#include "FileAnalzyer/IndexList.h"

namespace Kavro {
namespace StreamParser {

// A converter that learns decode times from the first pictures it is given
// cannot place a picture shown before its predecessor once reordering starts
// later (B-frames from the middle of a file on): a reader that has indexed
// the whole track derives them from all of it instead. The reorder depth is
// the deepest the track's presentation times show (CQJAVDecodeClock, whose
// single steps back are damaged stamps, not reordering), at least
// nStatedDepth (what the track's sequence parameter sets state, -1 for
// none, by which decoders hold pictures back); with it the n-th decode time
// is the (n - depth)-th presentation time in display order, and the first
// pictures decode a picture step apart before the lowest presentation time.
// A new clock (a jump of the stamps) starts the order afresh.
//
// The times are set only where every picture of the track then decodes after
// the one before it (or more than a second before it: a new clock) and not
// after its own presentation; otherwise (stamps that collide or step back
// alone) the entries stay as they are, for the converter to judge. Memory is
// bounded (the clock and a look-ahead of its depth limit); the index is read
// three times.
//
// bPicture selects the track's entries (entry number, its records). Returns
// 0 (also when the times were left as they are), or the index's error.
int DeriveTrackDecodeTimes(CIndexList* pIndex,
                           const std::function<bool(const IndexInfo&, const FrameInfo&)>& bPicture,
                           int nStatedDepth);

} // namespace StreamParser
} // namespace Kavro
