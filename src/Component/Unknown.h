// Base of every component interface (reference counted, destroyed at its last
// release) and of every component factory, with the reference and creator helpers.
#pragma once

#include <cstdint>

#include "Infra3/ModuleVersion.h"

namespace Kavro {
namespace Component {

class IClient;
struct ServerInfo;

namespace Detail {
class CObjectTable;
}

// Names an implementation: the class name, optionally followed by "." and a
// part only the client machinery looks at.
struct ClassID {
    const char* name;

    static const ClassID local; // "Local"
};

class IUnknown {
public:
    IUnknown();
    virtual ~IUnknown();

    IUnknown(const IUnknown&) = delete;
    IUnknown& operator=(const IUnknown&) = delete;

    // The implementation deletes the object.
    virtual void destroy() = 0;
    virtual Infra::CModuleVersion getVersion() = 0;
    // Marks the object handed out and adds a reference; the new count.
    virtual int addRef();
    // Drops a reference; at 0 the object leaves its table or creator entry and
    // destroys itself. The new count.
    virtual int release();

    struct Internal;
    Internal* m_internal;
};

class IFactoryUnknown {
public:
    IFactoryUnknown() {}
    virtual ~IFactoryUnknown() {}

    IFactoryUnknown(const IFactoryUnknown&) = delete;
    IFactoryUnknown& operator=(const IFactoryUnknown&) = delete;

    // The class name the factory registers under.
    virtual const char* className() = 0;

    // Called by a concrete factory's constructor and destructor with its
    // interface id; both return true.
    bool addToRegistry(const char* iid);
    bool removeFromRegistry(const char* iid);
};

// Creates a component for a server (null = local); null when it cannot.
typedef IUnknown* (*ComponentCreator)(const ServerInfo* info);

bool registerComponentCreator(const char* name, ComponentCreator creator);
// Loads lib<name>.so from the program folder (once) and finds create<name>Object
// in it. The caller holds the creator map's lock.
ComponentCreator getDynamicCreator(const char* name);
IUnknown* createNamedComponent(const char* name, const ServerInfo* info);
// One instance per name and server fields, shared by every caller.
IUnknown* getSharedComponent(const char* name, const ServerInfo* info);
bool destroyComponent(IUnknown* object, const char* name, bool shared);

int addRefObject(IUnknown* object);
// Clients go back to the client list; any other object is released.
int releaseObject(IUnknown* object);
// For an object fresh from a factory: marks it handed out without a reference.
IUnknown* initCreatedObject(IUnknown* object);
// For an object handed out again: adds the reference of the new holder.
IUnknown* initExistingObject(IUnknown* object);
int decreaseRefCount(IUnknown* object);
int getRefCount(IUnknown* object);
void setObjectTable(IUnknown* object, Detail::CObjectTable* table);
void makeInstanceForTable(IUnknown* object);

// The client whose objects the calling thread is about to use.
bool setThreadClientTag(IClient* client);
int getThreadClientTag();

} // namespace Component
} // namespace Kavro
