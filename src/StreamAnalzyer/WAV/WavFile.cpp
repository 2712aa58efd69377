/*
 * Gives the file parse base a CWavStream, or null when its allocation fails.
 */
#include "StreamAnalzyer/WAV/WavFile.h"

#include <new>

#include "StreamAnalzyer/WAV/WavStream.h"

namespace Kavro {
namespace StreamParser {

CWavFile::CWavFile()
{
    m_pStreamParser = new (std::nothrow) CWavStream();
}

CWavFile::~CWavFile() = default;

} // namespace StreamParser
} // namespace Kavro
