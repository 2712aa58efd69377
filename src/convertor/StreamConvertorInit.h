// Start-up of the convertor library: registers the factories of the
// "StreamToStream", "StreamToFile" and "FileToFile" components (class name
// "Local") and the convertor's error texts.
#pragma once

#include "Infra3/ModuleVersion.h"

namespace Kavro {
namespace StreamConvertor {

// Called once before any factory lookup; a second call creates no second
// factory and registers the same texts again.
void StreamConvertorInit();

// The version record every convertor component reports.
Infra::CModuleVersion StreamConvertorVersion();

} // namespace StreamConvertor
} // namespace Kavro
