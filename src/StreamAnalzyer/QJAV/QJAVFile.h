// File parsers of QJAV-layout frames: CQJAVFrameFile runs a CQJAVFrameParser
// over the file and decrypts the frames it reads back; CQJAVFile is the one of
// the maker's QJAV recordings (stream type 8).
#pragma once

#include <cstdint>

#include "FileAnalzyer/FileParseBase.h"
#include "StreamAnalzyer/QJAV/QJAVFrameParser.h"
#include "StreamAnalzyer/SPAes.h"

namespace Kavro {
namespace StreamParser {

class CQJAVFrameFile : public CFileParseBase {
public:
    ~CQJAVFrameFile() override;

    // The base's read, then the item data pointers are set into the bytes
    // read back, and the frame's encrypted region is decrypted when the frame
    // is marked encrypted and a key is set.
    int ReadFrame(IndexInfo* pIndex, FrameInfo* pFrame) override;
    // Hands the key to the stream parser: its result (6 for a key the cipher
    // refuses), 13 when there is no stream parser.
    int SetKey(int nKeyType, const uint8_t* pKey, int nKeyLen) override;

protected:
    // Takes ownership of the stream parser (null when it could not be made).
    explicit CQJAVFrameFile(CQJAVFrameParser* pStreamParser);

private:
    CQJAVFrameParser* m_pFrameParser; // the base's m_pStreamParser, typed
    // Reads may run while the indexing thread decrypts with the stream
    // parser's cipher, whose block state is not shared safely: reads have
    // their own cipher with the same key.
    CSPAes m_readCipher;
};

class CQJAVFile : public CQJAVFrameFile {
public:
    CQJAVFile();
    ~CQJAVFile() override;
};

} // namespace StreamParser
} // namespace Kavro
