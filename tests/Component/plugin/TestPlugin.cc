// A component library for the dynamic-creator tests. It is built against the
// base library exported by the test program, which loads it at run time.
#include "Component/Unknown.h"
#include "Infra3/ModuleVersion.h"

namespace {

class CPluginThing : public Kavro::Component::IUnknown {
public:
    void destroy() override { delete this; }
    Kavro::Infra::CModuleVersion getVersion() override
    {
        return Kavro::Infra::CModuleVersion("PluginThing", 1, 0, 0, "1", "Jan  1 2024");
    }
};

Kavro::Component::IUnknown* createPluginThing(const Kavro::Component::ServerInfo*)
{
    return new CPluginThing;
}

}  // namespace

#define KAVRO_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

// The creator under its regular name, under the name a copy of this library
// placed outside the program folder would need, and under the 31-character cut
// of a long component name.
KAVRO_PLUGIN_EXPORT Kavro::Component::IUnknown* createKavroTestPluginObject(const Kavro::Component::ServerInfo* info)
{
    return createPluginThing(info);
}

KAVRO_PLUGIN_EXPORT Kavro::Component::IUnknown* createKavroOutsideObject(const Kavro::Component::ServerInfo* info)
{
    return createPluginThing(info);
}

KAVRO_PLUGIN_EXPORT Kavro::Component::IUnknown* createKavroLongName_0123456789a(const Kavro::Component::ServerInfo* info)
{
    return createPluginThing(info);
}
