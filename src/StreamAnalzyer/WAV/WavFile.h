// CWavFile: file mode of WAV input, the file parse base over a CWavStream.
#pragma once

#include "FileAnalzyer/FileParseBase.h"

namespace Kavro {
namespace StreamParser {

class CWavFile : public CFileParseBase {
public:
    CWavFile();
    ~CWavFile() override;
};

} // namespace StreamParser
} // namespace Kavro
