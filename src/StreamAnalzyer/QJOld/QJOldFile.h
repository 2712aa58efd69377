// CQJOldFile: the file parser of the maker's older recording formats
// (type 194), a CQJOldStream run over the whole file.
#pragma once

#include "FileAnalzyer/FileParseBase.h"

namespace Kavro {
namespace StreamParser {

// Pictures rebuilt from HB blocks (StreamType 5) have no place in the file
// and end the pass; the dispatcher's own audio records are indexed by the
// offsets they carry.
class CQJOldFile : public CFileParseBase {
public:
    CQJOldFile();
    ~CQJOldFile() override;

    int OnFrame(FrameInfo* pFrame) override;
};

} // namespace StreamParser
} // namespace Kavro
