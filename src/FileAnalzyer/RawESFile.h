// The file parsers of raw elementary streams (H.264, H.265, SVAC, MPEG-2,
// MPEG-4): each is a CFileParseBase that runs the matching stream parser.
#pragma once

#include "FileAnalzyer/FileParseBase.h"

namespace Kavro {
namespace StreamParser {

class CRawH264File : public CFileParseBase {
public:
    CRawH264File();
    ~CRawH264File() override;
};

class CRawH265File : public CFileParseBase {
public:
    CRawH265File();
    ~CRawH265File() override;
};

class CRawSvacFile : public CFileParseBase {
public:
    CRawSvacFile();
    ~CRawSvacFile() override;
};

class CRawMPEG2File : public CFileParseBase {
public:
    CRawMPEG2File();
    ~CRawMPEG2File() override;
};

class CRawMPEG4File : public CFileParseBase {
public:
    CRawMPEG4File();
    ~CRawMPEG4File() override;
};

} // namespace StreamParser
} // namespace Kavro
