/*
 * Maps an interface id and a class name to a factory and, for lookups that name a server or a
 * client tag, first settles which client the factory is reached through. A lookup by server finds
 * a listed client or creates one and gets it logged in, while a lookup by tag only finds one; both
 * end in lookupFactory. The client's reference travels along: a step that fails releases it, and
 * lookupFactory hands it to the caller or gives it back.
 */
#include "Component/ComponentFactory.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Component/ClientFactory.h"
#include "Component/LockGuard.h"
#include "Infra3/Assert.h"
#include "Infra3/Error.h"
#include "Infra3/Mutex.h"
#include "Infra3/Print.h"
#include "platform/Platform.h"

namespace Kavro {
namespace Component {

const ClassID ClassID::local = {"Local"};
// Lookups recognise this object by its address, so an equal copy is treated as a remote server.
const ServerInfo ServerInfo::local = {};

namespace {

// The source path the diagnostic lines name, with their fixed line numbers.
const char* const kSourceFile = ".\\Src\\Component\\ComponentFactory.cpp";

typedef Detail::TLockGuard<Infra::CReentrantMutex> RegistryGuard;
typedef std::map<std::string, IFactoryUnknown*> ClassMap;

struct Registry {
    Infra::CReentrantMutex mutex;
    // Interface id, then class name, then factory. The factories are not owned here, and a null
    // pointer marks a removed one.
    std::map<std::string, ClassMap> interfaces;
};

// Never destroyed, so factories that unregister at exit always find it.
Registry& registry()
{
    static Registry* instance = new Registry;
    return *instance;
}

std::string textOf(const char* text)
{
    return text ? std::string(text) : std::string();
}

bool isClientInterface(const char* iid)
{
    return iid && std::strcmp(iid, IClient::iid()) == 0;
}

// The client when it is logged in; otherwise released, with a debug line
// naming the step that failed.
bool keepIfLoggedIn(IClient* client, bool loggedIn, const char* iid, const char* step, int line)
{
    if (loggedIn)
        return true;
    releaseObject(client);
    Infra::printDebug("[%s:%d] tid:%d, iid=%s could not been got because %s failed.\n", kSourceFile,
                      line, Platform::currentThreadId(), iid, step);
    return false;
}

// Brings a listed client to the logged-in state; false (client released) when
// it cannot be.
bool loginFoundClient(IClient* client, const char* iid)
{
    // The client's state picks the step. A new client and a broken one both log in; any state
    // other than created, logged in or broken is reported as an error.
    if (clientIsCreated(client))
        return keepIfLoggedIn(client, clientLogin(client), iid, "log", 67);
    // clientLogin runs only when clientUpdateBroken returns true, because || stops at the first
    // true operand. A connection that still works is therefore kept without a second login.
    if (clientIsLogined(client))
        return keepIfLoggedIn(client, !clientUpdateBroken(client) || clientLogin(client), iid,
                              "re-log", 78);
    if (clientIsBroken(client))
        return keepIfLoggedIn(client, clientLogin(client), iid, "log", 89);
    Infra::printError("[%s:%d] tid:%d, Infra.getComponentFactory(): client state is unknown!\n",
                      kSourceFile, 95, Platform::currentThreadId());
    releaseObject(client);
    return false;
}

// Steps shared by both lookups once the client (or none) is known.
IFactoryUnknown* lookupFactory(const char* iid, const ClassID& classId, IClient* client,
                               IClient** clientOut)
{
    // Takes over the client's reference, so each way out either releases it or puts it in
    // *clientOut. The registry lock is held throughout; being reentrant, it lets a client that
    // releaseObject destroys use the registry on this thread.
    Registry& reg = registry();
    RegistryGuard guard(reg.mutex);
    std::map<std::string, ClassMap>::iterator found = reg.interfaces.find(textOf(iid));
    if (found == reg.interfaces.end()) {
        releaseObject(client);
        Infra::setLastError(errInterfaceNotFound);
        return nullptr;
    }
    ClassMap::iterator entry = found->second.find(textOf(classId.name));
    if (entry == found->second.end()) {
        releaseObject(client);
        Infra::setLastError(errClassNotFound);
        return nullptr;
    }
    // A removed factory is still found here, as null. The result is then null without
    // errClassNotFound, and *clientOut may still receive a client that the caller has to release.
    IFactoryUnknown* factory = entry->second;
    if (client)
        setThreadClientTag(client);
    if (clientOut)
        *clientOut = client;
    else
        releaseObject(client); // nobody to hand the client's reference to
    if (isClientInterface(iid)) {
        // A removed client factory has nothing to wrap.
        return factory ? ClientFactory::getFactoryWrap(factory) : nullptr;
    }
    // Done only when the client is handed out: without clientOut its reference has already gone
    // back and the pointer may be dead. markClientUsing ignores a null client.
    if (clientOut)
        ClientFactory::markClientUsing(client);
    return factory;
}

} // namespace

namespace Detail {

void registerComponentErrors()
{
    static std::once_flag once;
    std::call_once(once, [] {
        static const struct {
            int code;
            const char* text;
        } texts[] = {
            {errInterfaceNotFound, "Component error: interface not found!"},
            {errClassNotFound, "Component error: class not found!"},
            {errClientNotFound, "Component error: client not found!"},
            {errClientNotExist, "Component error: client not exist!"},
            {errNotLogin, "Component error: not login yet!"},
            {errTryingLogin, "Component error: tring login!"},
            {errUserNameInvalid, "Component error: user's name not valid!"},
            {errPasswordInvalid, "Component error: password not valid!"},
            {errPeerBlocked, "Component error: peer has been blocked!"},
            {errPeerInBlacklist, "Component error: peer in blacklist!"},
            {errUserNameUsed, "Component error: user's name has been used!"},
            {errTooManyConnections, "Component error: too many connections!"},
            {errNoAuthority, "Component error: no authority!"},
            {errCreateObjectFailed, "Component error: creating object failed!"},
            {errGetInstanceFailed, "Component error: getting instance failed!"},
            {errLoginChallenge, "Component error: login challenge!"},
            {errUserOrPasswordInvalid, "Component error: User or password not valid!"},
        };
        for (const auto& entry : texts)
            Infra::registerErrorMessage(entry.code, entry.text);
    });
}

} // namespace Detail

bool IFactoryUnknown::addToRegistry(const char* iid)
{
    Detail::registerComponentErrors();
    Registry& reg = registry();
    RegistryGuard guard(reg.mutex);
    // A second factory with the same interface id and class name replaces the first.
    reg.interfaces[textOf(iid)][textOf(className())] = this;
    return true;
}

bool IFactoryUnknown::removeFromRegistry(const char* iid)
{
    Registry& reg = registry();
    RegistryGuard guard(reg.mutex);
    // The key stays with a null value, so the class name remains known and lookups find a null
    // factory.
    reg.interfaces[textOf(iid)][textOf(className())] = nullptr;
    return true;
}

IFactoryUnknown* getComponentFactory(const char* iid, const ClassID& classId,
                                     const ServerInfo& serverInfo, IClient** clientOut)
{
    if (clientOut)
        *clientOut = nullptr;
    IClient* client = nullptr;
    // Client factories are looked up without a client: createClientObject asks for one from inside
    // this function, and needing a client there would recurse.
    if (!isClientInterface(iid) && &serverInfo != &ServerInfo::local) {
        client = ClientFactory::findClientObject(classId, serverInfo);
        if (client) {
            if (!loginFoundClient(client, iid))
                return nullptr;
        } else {
            // Another thread may have created the same client since the search; for a remote class
            // make() searches again under its create lock and returns that one.
            client = ClientFactory::createClientObject(classId, serverInfo);
            if (!client) {
                Infra::printError("[%s:%d] tid:%d, iid (%s) could not been got because "
                                  "clientInstance could not be created.\n",
                                  kSourceFile, 107, Platform::currentThreadId(), iid);
                return nullptr;
            }
            if (!clientLogin(client)) {
                // This drops the caller's share only. The list keeps its own, so the next lookup
                // can find the client and try the login again.
                releaseObject(client);
                Infra::printDebug(
                    "[%s:%d] tid:%d, iid=%s could not been generated because log failed.\n",
                    kSourceFile, 115, Platform::currentThreadId(), iid);
                return nullptr;
            }
        }
    }
    return lookupFactory(iid, classId, client, clientOut);
}

IFactoryUnknown* getComponentFactory(const char* iid, const ClassID& classId, int clientTag,
                                     IClient** clientOut)
{
    if (clientOut)
        *clientOut = nullptr;
    IClient* client = nullptr;
    // -1 is the local case. For another tag the client must already be listed: nothing is created
    // and no login is tried.
    if (!isClientInterface(iid) && clientTag != -1) {
        client = ClientFactory::findClientObject(classId, clientTag);
        if (!client)
            return nullptr;
    }
    return lookupFactory(iid, classId, client, clientOut);
}

struct ClassIDList::Internal {
    std::vector<Infra::flex_string> ids;
};

// Takes a snapshot under the registry lock: the names are copied, and later registrations do not
// show. An unknown interface id gives an empty list.
ClassIDList::ClassIDList(const char* iid) : m_internal(new Internal)
{
    m_internal->ids.reserve(8);
    Registry& reg = registry();
    RegistryGuard guard(reg.mutex);
    std::map<std::string, ClassMap>::const_iterator found = reg.interfaces.find(textOf(iid));
    if (found == reg.interfaces.end())
        return;
    m_internal->ids.reserve(found->second.size());
    for (const ClassMap::value_type& entry : found->second)
        m_internal->ids.push_back(Infra::flex_string(entry.first.c_str()));
}

ClassIDList::~ClassIDList()
{
    delete m_internal;
    m_internal = nullptr;
}

size_t ClassIDList::size() const
{
    return m_internal->ids.size();
}

Infra::flex_string ClassIDList::operator[](int index) const
{
    // The cast turns a negative index into a huge one, so -1 fails the same test as an index past
    // the end.
    KAVRO_ASSERT((size_t)index < m_internal->ids.size());
    return m_internal->ids[index];
}

} // namespace Component
} // namespace Kavro
