// A client implementation and its factory for the client tests: login and
// broken detection are switched by the test, lives and logouts are counted.
#pragma once

#include <atomic>
#include <string>

#include "Component/Client.h"
#include "Component/ClientFactory.h"
#include "ComponentTestSupport.h"

namespace ComponentTest {

// The counters are atomic because the list's timer can destroy a client while the test thread
// reads them.
struct ClientCounters {
    std::atomic<int> alive{0};
    std::atomic<int> logouts{0};
};

inline ClientCounters& clientCounters()
{
    // One static inside an inline function gives the test sources that include this header the
    // same counters.
    static ClientCounters counters;
    return counters;
}

class CTestClient : public IClient {
public:
    explicit CTestClient(int tag) : m_nTag(tag) { ++clientCounters().alive; }
    ~CTestClient() override { --clientCounters().alive; }

    // Deletes the object itself, so a client has to be created with new.
    void destroy() override { delete this; }
    Kavro::Infra::CModuleVersion getVersion() override
    {
        return Kavro::Infra::CModuleVersion("TestClient", 1, 0, 0, "1", "Jan  1 2024");
    }
    bool detectBroken() override { return m_bBroken; }
    bool login() override
    {
        // Counts attempts, refused ones included.
        ++m_nLogins;
        return m_bLoginOk;
    }
    bool logout() override
    {
        ++clientCounters().logouts;
        return m_bLogoutResult;
    }
    void getClientTag(int& tag) override { tag = m_nTag; }

    std::atomic<bool> m_bLoginOk{true};
    std::atomic<bool> m_bBroken{false};
    std::atomic<int> m_nLogins{0};
    bool m_bLogoutResult = true;
    int m_nTag;
};

// Registered under "Client" with its class name for its life.
class CTestClientFactory : public IClient::IFactory {
public:
    explicit CTestClientFactory(const char* className) : m_className(className)
    {
        // Runs after m_className is set, so className() can already answer when the registry
        // learns of the factory.
        addToRegistry(IClient::iid());
    }
    ~CTestClientFactory() override { removeFromRegistry(IClient::iid()); }

    const char* className() override { return m_className.c_str(); }
    IClient* create(const ServerInfo*) override
    {
        if (!m_bMake)
            return nullptr;
        // Tags count up from 100, so clients of one factory can be told apart.
        CTestClient* client = new CTestClient(m_nNextTag++);
        // Copied once: a later change of the factory's switch does not reach clients already made.
        client->m_bLoginOk = m_bLoginOk.load();
        m_pLast = client;
        return client;
    }

    std::atomic<bool> m_bMake{true};
    std::atomic<bool> m_bLoginOk{true};
    int m_nNextTag = 100;
    // Not owned, and left dangling once that client is destroyed.
    CTestClient* m_pLast = nullptr;

private:
    std::string m_className;
};

inline ServerInfo serverInfo(const char* field1, int field2, const char* userName)
{
    ServerInfo info = {};
    // The pointers are stored as they are, so the texts must outlive the returned struct.
    info.pszField1 = field1;
    info.nField2 = field2;
    info.pszUserName = userName;
    return info;
}

} // namespace ComponentTest
