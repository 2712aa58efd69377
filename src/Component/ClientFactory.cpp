/*
 * Keeps one process-wide list of component clients, creates clients through wrapped factories and
 * hands listed ones out again. createClientObject looks up the registered factory's wrap, whose
 * make() searches the list, creates a client when needed and lists it. Reference counts decide how
 * long a client lives: when the last reference goes, or the timer finds it idle, it is unlisted
 * first, then logged out and destroyed. The create lock is taken before the list lock, and the
 * list lock is let go before logout and destroy.
 */
#include "Component/ClientFactory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "Component/ComponentFactory.h"
#include "Component/LockGuard.h"
#include "Infra3/Assert.h"
#include "Infra3/Error.h"
#include "Infra3/LazyInstance.h"
#include "Infra3/Print.h"
#include "Infra3/Timer.h"
#include "platform/Platform.h"

namespace Kavro {
namespace Component {

namespace {

// The source path the diagnostic lines name, with their fixed line numbers.
const char* const kSourceFile = ".\\Src\\Component\\ClientFactory.cpp";

typedef Detail::TLockGuard<Infra::CMutex> MutexGuard;
typedef Detail::TLockGuard<Infra::CReentrantMutex> ReentrantGuard;

std::atomic<CClientInstanceList*> s_instance{nullptr};

// Process-wide locks, never destroyed so that exit-time releases still work.
Infra::CMutex& instanceMutex()
{
    static Infra::CMutex* mutex = new Infra::CMutex;
    return *mutex;
}

Infra::CReentrantMutex& wrapCreateMutex()
{
    // One lock for all wraps, so that searching and creating in make() form one step. Being
    // reentrant, it lets an original factory ask for another client from inside its own create.
    static Infra::CReentrantMutex* mutex = new Infra::CReentrantMutex;
    return *mutex;
}

struct WrapMap {
    Infra::CMutex mutex;
    std::map<IFactoryUnknown*, std::unique_ptr<IClientFactoryWrap>> wraps;
};

WrapMap& wrapMap()
{
    static WrapMap* map = new WrapMap;
    return *map;
}

bool isLocalClass(const char* name)
{
    return std::strcmp(name ? name : "", ClassID::local.name) == 0;
}

} // namespace

CClientInstanceList::CClientInstanceList() : m_pTimer(new Infra::CTimer("ClientCheck"))
{
    m_pTimer->Start(Infra::TimerProc(&CClientInstanceList::onCheckTimer, this), 0, 60, 0, 60000);
}

CClientInstanceList::~CClientInstanceList()
{
    // The timer calls back into this object, so it is stopped before it is deleted and before the
    // list and its lock go away.
    m_pTimer->Stop();
    delete m_pTimer;
    m_pTimer = nullptr;
}

CClientInstanceList* CClientInstanceList::instance()
{
    return Infra::lazyInstance(
        s_instance, instanceMutex, [] { return new CClientInstanceList; },
        &CClientInstanceList::destroyInstance, kSourceFile,
        "Kavro::Component::CClientInstanceList::instance", 443);
}

void CClientInstanceList::destroyInstance()
{
    MutexGuard guard(instanceMutex());
    delete s_instance.exchange(nullptr);
}

void CClientInstanceList::onCheckTimer(int param)
{
    removeIdleClientInstance(static_cast<unsigned long>(param));
}

IClient* CClientInstanceList::findByServer(const ClassID& classId, const ServerInfo& info)
{
    ReentrantGuard guard(m_mutex);
    for (IClient* client : m_clients) {
        if (!clientIsBroken(client) && clientIsSameAs(client, classId, info))
            return client;
    }
    return nullptr;
}

IClient* CClientInstanceList::findByTag(const ClassID& classId, int tag)
{
    ReentrantGuard guard(m_mutex);
    for (IClient* client : m_clients) {
        if (clientIsSameAs(client, classId, tag))
            return client;
    }
    return nullptr;
}

IClient* CClientInstanceList::getClient(const ClassID& classId, const ServerInfo& info)
{
    ReentrantGuard guard(m_mutex);
    for (IClient* client : m_clients) {
        // The reference is taken under the list lock, so releaseClientInstance cannot bring the
        // count to 0 between the match and the hand-out.
        if (clientIsSameAs(client, classId, info))
            return static_cast<IClient*>(initExistingObject(client));
    }
    return nullptr;
}

IClient* CClientInstanceList::getClient(const ClassID& classId, int tag)
{
    ReentrantGuard guard(m_mutex);
    for (IClient* client : m_clients) {
        if (clientIsSameAs(client, classId, tag))
            return static_cast<IClient*>(initExistingObject(client));
    }
    return nullptr;
}

void CClientInstanceList::insertClient(IClient* client)
{
    if (!client)
        return;
    ReentrantGuard guard(m_mutex);
    m_clients.push_back(client);
}

int CClientInstanceList::releaseClientInstance(IClient* client)
{
    KAVRO_ASSERT(client != NULL);
    ReentrantGuard guard(m_mutex);
    // Count and unlisting change under one lock, so a lookup meets the client either with a
    // reference left or not at all. From 2 the count goes to 1 and the client stays listed; from 1
    // it goes to 0 and the client leaves.
    const int count = decreaseRefCount(client);
    if (count == 0) {
        m_clients.remove(client);
        // logout and destroy run after this hold is given up, so other threads can use the list
        // meanwhile.
        guard.unlock();
        client->logout();
        client->destroy();
    }
    return count;
}

void CClientInstanceList::removeIdleClientInstance(unsigned long)
{
    std::list<IClient*> idle;
    {
        ReentrantGuard guard(m_mutex);
        std::list<IClient*>::iterator it = m_clients.begin();
        while (it != m_clients.end()) {
            // Below 2 there is at most one reference, the one dropped in the loop further down; at
            // 2 somebody else holds the client and it stays.
            if (clientIsIdle(*it) && getRefCount(*it) < 2) {
                idle.push_back(*it);
                it = m_clients.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (IClient* client : idle) {
        KAVRO_ASSERT(client != NULL);
        if (decreaseRefCount(client) == 0) {
            client->logout();
            client->destroy();
        }
    }
}

IClientFactoryWrap::IClientFactoryWrap(IFactoryUnknown* original)
    : m_original(dynamic_cast<IClient::IFactory*>(original))
{
    KAVRO_ASSERT(m_original != NULL);
}

const char* IClientFactoryWrap::className()
{
    return m_original->className();
}

IClient* IClientFactoryWrap::create(const ServerInfo* info)
{
    return make(info, true);
}

IClient* IClientFactoryWrap::createListed(const ServerInfo* info)
{
    return make(info, false);
}

IClient* IClientFactoryWrap::findClient(int tag)
{
    const ClassID classId = {className()};
    return CClientInstanceList::instance()->findByTag(classId, tag);
}

IClient* IClientFactoryWrap::make(const ServerInfo* info, bool permanent)
{
    ReentrantGuard guard(wrapCreateMutex());
    const std::string name = className() ? className() : "";
    const ClassID classId = {name.c_str()};
    // Without info the search uses the local server, while the original factory still gets the
    // null itself.
    const ServerInfo& server = info ? *info : ServerInfo::local;
    const bool remote = !isLocalClass(name.c_str());
    CClientInstanceList* list = CClientInstanceList::instance();
    if (remote) {
        IClient* found = list->findByServer(classId, server);
        if (found) {
            found->addRef();
            return found;
        }
    }
    IClient* client = m_original->create(info);
    if (!client)
        return nullptr;
    clientCreateInternal(client, classId, server, permanent);
    if (permanent) {
        // Setting the in-use mark now keeps a later markClientUsing from taking this for the first
        // use and giving a reference back.
        clientGetAndMarkUsing(client);
    } else {
        // A new client starts at count 1, which initCreatedObject leaves alone; addRefObject makes
        // it 2, one for the list and one for the caller.
        initCreatedObject(client);
        addRefObject(client);
    }
    if (remote) {
        // The original factory's create may have listed a client for the same server. That is only
        // reported; the new client is listed as well.
        IClient* found = list->findByServer(classId, server);
        if (found) {
            Infra::printError("[%s:%d] this:%p tid:%d, remote client instance %p has been in "
                              "CClientInstanceList already.\n",
                              kSourceFile, 280, static_cast<void*>(this),
                              Platform::currentThreadId(), static_cast<void*>(found));
        }
    }
    list->insertClient(client);
    setThreadClientTag(client);
    return client;
}

namespace ClientFactory {

IClient* findClientObject(const ClassID& classId, const ServerInfo& info)
{
    return CClientInstanceList::instance()->getClient(classId, info);
}

IClient* findClientObject(const ClassID& classId, int tag)
{
    return CClientInstanceList::instance()->getClient(classId, tag);
}

IClient* createClientObject(const ClassID& classId, const ServerInfo& info)
{
    const char* name = classId.name ? classId.name : "";
    // The part before the first dot selects the factory: "Abc.1" gives "Abc", and a name without a
    // dot is used whole.
    const std::string className(name, std::strcspn(name, "."));
    const ClassID clientClass = {className.c_str()};
    IClient* unused = nullptr;
    // Asking for the "Client" interface needs no client, so this lookup does not lead back here.
    // It returns a wrap, which is why the cast fits; null becomes errClientNotFound, replacing the
    // error the lookup set.
    IClientFactoryWrap* factory = dynamic_cast<IClientFactoryWrap*>(
        getComponentFactory(IClient::iid(), clientClass, ServerInfo::local, &unused));
    if (!factory) {
        Infra::setLastError(errClientNotFound);
        return nullptr;
    }
    IClient* client = factory->createListed(&info);
    if (!client) {
        Infra::setLastError(errClientNotExist);
        return nullptr;
    }
    return client;
}

int releaseClientObject(IClient* client)
{
    KAVRO_ASSERT(client != NULL);
    return CClientInstanceList::instance()->releaseClientInstance(client);
}

IFactoryUnknown* getFactoryWrap(IFactoryUnknown* factory)
{
    WrapMap& map = wrapMap();
    MutexGuard guard(map.mutex);
    std::unique_ptr<IClientFactoryWrap>& wrap = map.wraps[factory];
    // A new factory gets an empty slot that is filled under the same lock, so two threads receive
    // the same wrap.
    if (!wrap)
        wrap.reset(new IClientFactoryWrap(factory));
    return wrap.get();
}

void markClientUsing(IClient* client)
{
    // A result of 0 means first use: a new listed client goes from 2 to 1 here, and later calls
    // leave the count alone.
    if (client && clientGetAndMarkUsing(client) == 0)
        releaseObject(client);
}

} // namespace ClientFactory

} // namespace Component
} // namespace Kavro
