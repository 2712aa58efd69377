// IGetError: the last-error query shared by the objects behind parser handles
// (stream analyser, file analyser); the handle table deletes them through it.
#pragma once

namespace Kavro {
namespace StreamParser {

class IGetError {
public:
    virtual ~IGetError() {}
    // Code of the object's last failed operation (ParserError), 0 when none.
    virtual int GetLastError() = 0;
};

} // namespace StreamParser
} // namespace Kavro
