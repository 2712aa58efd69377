// The process-wide list of component clients with its idle check, the wrap that
// lets a registered client factory reuse listed clients, and the client lookups.
#pragma once

#include <list>

#include "Component/Client.h"
#include "Infra3/Mutex.h"

namespace Kavro {
namespace Infra {
class CTimer;
}

namespace Component {

class CClientInstanceList {
public:
    // The one list, made on first use; it starts the "ClientCheck" timer.
    static CClientInstanceList* instance();

    // First listed client that is not broken and matches; no reference added.
    IClient* findByServer(const ClassID& classId, const ServerInfo& info);
    // First listed client with that class name and tag; no reference added.
    IClient* findByTag(const ClassID& classId, int tag);
    // First matching listed client (broken ones too), with a reference for the
    // caller; null when none.
    IClient* getClient(const ClassID& classId, const ServerInfo& info);
    IClient* getClient(const ClassID& classId, int tag);
    void insertClient(IClient* client);
    // Drops a reference; at 0 the client is unlisted, logged out and destroyed.
    int releaseClientInstance(IClient* client);
    // Destroys the listed clients that are idle and held by the list alone.
    void removeIdleClientInstance(unsigned long unused);

    CClientInstanceList(const CClientInstanceList&) = delete;
    CClientInstanceList& operator=(const CClientInstanceList&) = delete;

private:
    CClientInstanceList();
    ~CClientInstanceList();
    static void destroyInstance();
    void onCheckTimer(int param);

    Infra::CReentrantMutex m_mutex;
    std::list<IClient*> m_clients;
    Infra::CTimer* m_pTimer;
};

// A registered client factory as getComponentFactory("Client", ...) hands it out.
class IClientFactoryWrap : public IClient::IFactory {
public:
    explicit IClientFactoryWrap(IFactoryUnknown* original);

    const char* className() override;
    // A permanent client; a remote class reuses a listed client of the server.
    IClient* create(const ServerInfo* info) override;
    // A listed client that the idle check may reclaim, with a reference for the
    // caller on top of the list's.
    IClient* createListed(const ServerInfo* info);
    IClient* findClient(int tag);

private:
    IClient* make(const ServerInfo* info, bool permanent);

    IClient::IFactory* m_original;
};

namespace ClientFactory {

IClient* findClientObject(const ClassID& classId, const ServerInfo& info);
IClient* findClientObject(const ClassID& classId, int tag);
// A listed client made by the factory registered under "Client" and the class
// id's name before its first "."; null with errClientNotFound / errClientNotExist.
IClient* createClientObject(const ClassID& classId, const ServerInfo& info);
int releaseClientObject(IClient* client);
// One wrap per factory, kept for the life of the process.
IFactoryUnknown* getFactoryWrap(IFactoryUnknown* factory);
// On the client's first use the creation reference goes back.
void markClientUsing(IClient* client);

} // namespace ClientFactory

} // namespace Component
} // namespace Kavro
