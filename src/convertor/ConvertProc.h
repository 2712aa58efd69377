// What the convertor's components hand their callers: the property map that
// travels with index blocks and output pieces, and the two callback records.
#pragma once
#include <cstdint>
#include <map>

#include "Infra3/FlexString.h"
#include "Infra3/Function.h"
#include "convertor/StreamConvertorData.h"

namespace Kavro {
namespace StreamConvertor {

// Keys: "seekpos", "seektype" (index block), "fileoffset", "offsettype"
// (output piece), "filecount" (getProperty).
typedef std::map<Infra::flex_string, int64_t> ConvertPropertyMap;

// One piece of output: where it belongs and its bytes, both valid only during
// the call.
typedef Infra::TFunction2<void, const ConvertPropertyMap&, IStreamConvertorData&> ConvertDataProc;
// A status code of the conversion (14: the decryption key does not match).
typedef Infra::TFunction1<void, int> ConvertStatusProc;
// Stream output handed on while it is made: true when all of it was written.
typedef Infra::TFunction1<bool, IStreamConvertorData&> ConvertWriteProc;

} // namespace StreamConvertor
} // namespace Kavro
