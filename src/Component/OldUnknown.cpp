/*
 * Holds the reference count behind component objects, the map of named creators with their shared
 * instances, and the client tag kept per thread. A named object comes from a registered creator or
 * from one found in a library; the name stored in it makes release() at count 0 go through
 * destroyComponent, which also takes shared objects off the instance list. An object starts with
 * one creation reference, and a flag decides whether a caller receives that one or an added one.
 * The map lock is let go while creators and destroy run.
 */
#include "Component/Unknown.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <string>

#include "Component/Client.h"
#include "Component/ClientFactory.h"
#include "Component/ComponentFactory.h"
#include "Component/LockGuard.h"
#include "Component/SingletonFactory.h"
#include "Infra3/Assert.h"
#include "Infra3/Error.h"
#include "Infra3/Mutex.h"
#include "Infra3/Print.h"
#include "Infra3/ThreadLocalSlot.h"
#include "platform/Platform.h"

namespace Kavro {
namespace Component {

struct IUnknown::Internal {
    std::atomic<int32_t> refCount{1};
    // 0 until the creation reference is claimed; from then on a further hand-out needs a reference
    // of its own.
    std::atomic<int32_t> handedOut{0};
    bool shared = false;
    std::string componentName;
    Detail::CObjectTable* objectTable = nullptr;
};

namespace {

typedef Detail::TLockGuard<Infra::CMutex> MutexGuard;

// A shared instance and the server fields it was made for.
struct InstanceEntry {
    // Not counted as a reference, so the entry does not keep the object alive; destroyComponent
    // removes the entry before the object goes.
    IUnknown* object;
    bool hasServer;
    std::string field1;
    int32_t field2;
    std::string userName;
    std::string field4;
    int32_t field6;
};

struct CreatorEntry {
    // Stays null for a creator found in a library; only the module is kept, so a creator
    // registered later takes precedence.
    ComponentCreator creator = nullptr;
    std::list<InstanceEntry> instances;
    void* module = nullptr; // never unloaded
};

struct ComponentMap {
    Infra::CMutex mutex;
    std::map<std::string, CreatorEntry> entries;
};

// Never destroyed, so objects released by exit-time code still find it.
ComponentMap& componentMap()
{
    static ComponentMap* map = new ComponentMap;
    return *map;
}

Infra::CThreadLocalSlot& clientTagSlot()
{
    static Infra::CThreadLocalSlot* slot = new Infra::CThreadLocalSlot;
    return *slot;
}

std::string textOf(const char* text)
{
    return text ? std::string(text) : std::string();
}

bool sameServer(const InstanceEntry& entry, const ServerInfo* info)
{
    // Null matches only null. Otherwise these five fields decide, with null text equal to empty
    // text; servers that differ elsewhere share one instance.
    if (!info)
        return !entry.hasServer;
    return entry.hasServer && entry.field1 == textOf(info->pszField1) &&
           entry.field2 == info->nField2 && entry.userName == textOf(info->pszUserName) &&
           entry.field4 == textOf(info->pszField4) &&
           entry.field6 == static_cast<int32_t>(info->byField6);
}

// A library name must stay inside the program folder.
bool isPlainLibraryName(const char* name)
{
    return std::strchr(name, '/') == nullptr && std::strchr(name, '\\') == nullptr &&
           std::strstr(name, "..") == nullptr;
}

// The creator registered for the name, else one from its library. The caller
// holds the map lock.
ComponentCreator findCreator(const char* name)
{
    ComponentCreator creator = componentMap().entries[name].creator;
    if (!creator)
        creator = getDynamicCreator(name);
    return creator;
}

// Makes an object with the name's creator; the map lock is let go while the
// creator runs, so that it may make other components. Null without a creator.
IUnknown* runCreator(MutexGuard& guard, const char* name, const ServerInfo* info)
{
    // Must be entered with the lock held and leaves it held. Other threads can change the map in
    // between, so what was read from it before may be out of date.
    ComponentCreator creator = findCreator(name);
    if (!creator)
        return nullptr;
    guard.unlock();
    IUnknown* object = creator(info);
    guard.lock();
    return object;
}

// Adds a reference unless the count already reached 0 (the object is on its
// way out and must not be handed out again).
bool addRefIfAlive(IUnknown* object)
{
    std::atomic<int32_t>& count = object->m_internal->refCount;
    int32_t current = count.load();
    while (current > 0) {
        // Counts up only from the value just tested: 1 becomes 2, while a 0 set meanwhile by
        // another thread is reloaded into current and ends the loop. A plain increment could turn
        // that 0 back into 1.
        if (count.compare_exchange_weak(current, current + 1)) {
            object->m_internal->handedOut.exchange(1);
            return true;
        }
    }
    return false;
}

} // namespace

IUnknown::IUnknown() : m_internal(new Internal) {}

IUnknown::~IUnknown()
{
    delete m_internal;
    m_internal = nullptr;
}

int IUnknown::addRef()
{
    m_internal->handedOut.exchange(1);
    return ++m_internal->refCount;
}

int IUnknown::release()
{
    // Kept in a local because m_internal may be gone by the time of the unlock. The table is
    // locked before the decrement, so reaching 0 and leaving the table are one step for its users.
    Detail::CObjectTable* table = m_internal->objectTable;
    if (table)
        table->lock();
    const int count = --m_internal->refCount;
    if (count != 0) {
        if (table)
            table->unlock();
        return count;
    }
    // The table lock is held, so no table user can hand this object out again.
    if (table)
        table->erase(this);
    if (m_internal->componentName.empty()) {
        if (table)
            table->unlock();
        destroy();
        return 0;
    }
    // Copied because destroy() may free m_internal together with the stored name.
    const std::string name = m_internal->componentName;
    destroyComponent(this, name.c_str(), m_internal->shared);
    if (table)
        table->unlock();
    return 0;
}

bool registerComponentCreator(const char* name, ComponentCreator creator)
{
    ComponentMap& map = componentMap();
    MutexGuard guard(map.mutex);
    const std::string key = textOf(name);
    std::map<std::string, CreatorEntry>::iterator it = map.entries.find(key);
    if (it != map.entries.end()) {
        Infra::printWarn("registerComponentCreator creator for '%s' already exist!\n", key.c_str());
        it->second.creator = creator;
    } else {
        map.entries[key].creator = creator;
    }
    return true;
}

ComponentCreator getDynamicCreator(const char* name)
{
    if (!name)
        return nullptr;
    // File and procedure names are cut to 31 characters.
    char fileName[32] = {0};
    // "Net" gives libNet.so and createNetObject. Names of up to 19 characters fit both buffers;
    // with 20 the procedure name needs 32 characters and loses its last one.
    std::snprintf(fileName, sizeof(fileName), "lib%s.so", name);
    CreatorEntry& entry = componentMap().entries[name];
    // Loaded once per name; a failed load is not remembered, so the next call tries again.
    if (!entry.module) {
        if (!isPlainLibraryName(name))
            return nullptr;
        const std::string path = Platform::programFolder() + "/" + fileName;
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module)
            return nullptr;
        entry.module = module;
    }
    char procName[32] = {0};
    std::snprintf(procName, sizeof(procName), "create%sObject", name);
    void* proc = dlsym(entry.module, procName);
    if (!proc) {
        Infra::printError("getDynamicCreator get proc '%s' failed!\n", procName);
        return nullptr;
    }
    return reinterpret_cast<ComponentCreator>(proc);
}

IUnknown* createNamedComponent(const char* name, const ServerInfo* info)
{
    if (!name)
        return nullptr;
    ComponentMap& map = componentMap();
    MutexGuard guard(map.mutex);
    IUnknown* object = runCreator(guard, name, info);
    // The stored name sends release() through destroyComponent; shared stays false, so no instance
    // entry is looked for there.
    if (object)
        object->m_internal->componentName = name;
    return object;
}

IUnknown* getSharedComponent(const char* name, const ServerInfo* info)
{
    if (!name)
        return nullptr;
    ComponentMap& map = componentMap();
    MutexGuard guard(map.mutex);
    std::map<std::string, CreatorEntry>::iterator it = map.entries.find(name);
    if (it != map.entries.end()) {
        for (InstanceEntry& instance : it->second.instances) {
            // An instance whose count is already 0 is passed over and a new one is made, so two
            // entries for one server can exist until the old one is removed.
            if (sameServer(instance, info) && addRefIfAlive(instance.object))
                return instance.object;
        }
    }
    IUnknown* object = runCreator(guard, name, info);
    if (object) {
        InstanceEntry instance;
        instance.object = object;
        instance.hasServer = info != nullptr;
        instance.field2 = info ? info->nField2 : 0;
        instance.field6 = info ? info->byField6 : 0;
        if (info) {
            instance.field1 = textOf(info->pszField1);
            instance.userName = textOf(info->pszUserName);
            instance.field4 = textOf(info->pszField4);
        }
        // Looked up again by name, since the map was unlocked while the creator ran. The new
        // object goes out at count 1; a second call for the same server returns it at 2.
        map.entries[name].instances.push_back(instance);
        object->m_internal->shared = true;
        object->m_internal->componentName = name;
    }
    return object;
}

bool destroyComponent(IUnknown* object, const char* name, bool shared)
{
    ComponentMap& map = componentMap();
    MutexGuard guard(map.mutex);
    if (shared) {
        std::map<std::string, CreatorEntry>::iterator pi = map.entries.find(textOf(name));
        KAVRO_ASSERT(pi != map.entries.end());
        std::list<InstanceEntry>& instances = pi->second.instances;
        std::list<InstanceEntry>::iterator pj = instances.begin();
        while (pj != instances.end() && pj->object != object)
            ++pj;
        KAVRO_ASSERT(pj != instances.end());
        instances.erase(pj);
    }
    // The entry is gone before destroy() runs, so lookups no longer reach the object. The lock is
    // free by then, because a destructor may release other components that need it.
    guard.unlock();
    object->destroy();
    return true;
}

int addRefObject(IUnknown* object)
{
    return object ? object->addRef() : 0;
}

int releaseObject(IUnknown* object)
{
    if (!object)
        return 0;
    // Clients go through the client list, which also unlists them and logs them out at 0.
    if (IClient* client = dynamic_cast<IClient*>(object))
        return ClientFactory::releaseClientObject(client);
    return object->release();
}

IUnknown* initCreatedObject(IUnknown* object)
{
    if (!object) {
        Infra::setLastError(errCreateObjectFailed);
        return nullptr;
    }
    // The count does not change: the caller takes the creation reference and the flag records
    // that. Objects in a table are left to makeInstanceForTable.
    if (!object->m_internal->objectTable)
        object->m_internal->handedOut.exchange(1);
    return object;
}

IUnknown* initExistingObject(IUnknown* object)
{
    if (!object) {
        Infra::setLastError(errGetInstanceFailed);
        return nullptr;
    }
    // exchange returns the old flag. On the first hand-out it is 0 and the count stays 1; on the
    // second it is 1 and the count becomes 2. Of two threads arriving together, only one can get
    // the 0.
    if (!object->m_internal->objectTable && object->m_internal->handedOut.exchange(1) == 1)
        ++object->m_internal->refCount;
    return object;
}

int decreaseRefCount(IUnknown* object)
{
    KAVRO_ASSERT(object);
    // Only counts down; at 0 the cleanup is up to the caller, as in the client list.
    return --object->m_internal->refCount;
}

int getRefCount(IUnknown* object)
{
    return object ? object->m_internal->refCount.load() : 0;
}

void setObjectTable(IUnknown* object, Detail::CObjectTable* table)
{
    KAVRO_ASSERT(object);
    object->m_internal->objectTable = table;
}

void makeInstanceForTable(IUnknown* object)
{
    KAVRO_ASSERT(object);
    if (object->m_internal->handedOut.exchange(1) == 1)
        ++object->m_internal->refCount;
}

bool setThreadClientTag(IClient* client)
{
    if (!client)
        return false;
    // -1 is the tag that getComponentFactory takes as local.
    int tag = -1;
    client->getClientTag(tag);
    // The tag itself is stored as the pointer value; intptr_t widens it, so -1 comes back as -1.
    return clientTagSlot().set(reinterpret_cast<void*>(static_cast<intptr_t>(tag)));
}

int getThreadClientTag()
{
    void* value = nullptr;
    clientTagSlot().get(&value);
    return static_cast<int>(reinterpret_cast<intptr_t>(value));
}

} // namespace Component
} // namespace Kavro
