// CWXAVFile: the file parser of WXAV recordings (stream type 150).
#pragma once

#include "StreamAnalzyer/QJAV/QJAVFile.h"

namespace Kavro {
namespace StreamParser {

class CWXAVFile : public CQJAVFrameFile {
public:
    CWXAVFile();
    ~CWXAVFile() override;
};

} // namespace StreamParser
} // namespace Kavro
