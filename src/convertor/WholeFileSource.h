// Whole-file sources: recordings (MP4/MOV, Matroska, ASF) that the parser
// reads only in file mode, through their index, and never as a stream of
// blocks. A conversion of one reads its frames by index entry instead.
#pragma once

namespace Kavro {
namespace StreamConvertor {

// The stream type of the file at the path when only the parser's file mode
// reads it; 0 for a source of another type, one not recognised from its
// first megabyte, or one that cannot be read.
int WholeFileSourceType(const char* pszPath);

// The stream type the parser recognises from the file's first megabyte; 0 for
// a file it does not recognise or that cannot be read. The answer for a
// regular file is remembered while it stays the same file (device, inode,
// size, modification time): a batch asks once per file, not once per step.
int DetectedStreamType(const char* pszPath);

} // namespace StreamConvertor
} // namespace Kavro
