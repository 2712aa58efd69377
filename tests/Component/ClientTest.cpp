// Component clients: lookups through a client, client state, the client list
// with its idle check, the client factory wrap and the client's own members.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "ClientTestSupport.h"
#include "Component/ClientRecord.h"
#include "Infra3/Error.h"
#include "Infra3/Time.h"

using namespace ComponentTest;

namespace {

const ClassID kRemote = {"Remote"};

// Makes a client look untouched for longer than the idle limit.
void ageClient(IClient* client)
{
    // Setting the stored time back by 300001 ms, just over five minutes, spares the tests the real
    // wait. A login attempt afterwards makes the client fresh again, so age it last.
    client->m_internal->lastActivity.store(Kavro::Infra::CTime::monotonicMilliseconds() - 300001);
}

// A client made outside any factory, released through releaseObject.
CTestClient* makeClient(const char* className, const ServerInfo& info, int tag = 1,
                        bool permanent = false)
{
    // The bare object gets its class, server and permanent mark from clientCreateInternal, so that
    // call has to come before the client helpers are used. The tests give such a client back with
    // a single releaseObject.
    CTestClient* client = new CTestClient(tag);
    const ClassID classId = {className};
    clientCreateInternal(client, classId, info, permanent);
    return client;
}

} // namespace

// A client factory under "Client" and a component factory under the same class.
class ClientPathTest : public ::testing::Test {
protected:
    // Both factories carry the class name "Remote": one makes the clients, the other is what a
    // lookup through such a client returns.
    ClientPathTest() : m_clients("Remote"), m_things("RemoteThing", "Remote") {}

    // The count is taken anew for each test, so clients left over by an earlier test do not upset
    // this one.
    void SetUp() override { m_nAliveBefore = clientCounters().alive; }
    void TearDown() override
    {
        // This runs while both factories still exist, so a test has to release its clients in its
        // own body and cannot leave that to the fixture's members.
        EXPECT_EQ(m_nAliveBefore, clientCounters().alive) << "a client was not released";
    }

    // A client handed out here comes with a reference that the caller must release. On failure the
    // pointer is reset to null and there is nothing to release.
    IFactoryUnknown* lookUp(const ServerInfo& info, IClient** client)
    {
        return getComponentFactory("RemoteThing", kRemote, info, client);
    }

    CTestClientFactory m_clients;
    CTestFactory m_things;
    int m_nAliveBefore = 0;
};

// Follows one client from the first lookup to the last release, with the reference count checked
// at each step. A second server and a smart pointer are brought in to show that neither disturbs
// the count wrongly.
TEST_F(ClientPathTest, LookupLogsInAClientAndReusesIt)
{
    const ServerInfo info = serverInfo("host-a", 7000, "admin");
    IClient* client = nullptr;
    EXPECT_EQ(&m_things, lookUp(info, &client));
    ASSERT_NE(nullptr, client);
    CTestClient* made = m_clients.m_pLast;
    EXPECT_EQ(made, client);
    EXPECT_TRUE(clientIsLogined(client));
    EXPECT_EQ(1, made->m_nLogins);
    // A new client starts with two references, the list's and the caller's. The first use gives
    // one back, which leaves the holder's.
    EXPECT_EQ(1, getRefCount(client));
    EXPECT_EQ(made->m_nTag, getThreadClientTag());

    // Equal server fields at other addresses find the same client, logged in
    // already, with a reference for the new holder.
    const std::string host = "host-a";
    // The std::string puts the host name at another address, so a match by pointer instead of by
    // text would fail here.
    const ServerInfo same = serverInfo(host.c_str(), 7000, "admin");
    IClient* again = nullptr;
    EXPECT_EQ(&m_things, lookUp(same, &again));
    EXPECT_EQ(client, again);
    EXPECT_EQ(1, made->m_nLogins);
    EXPECT_EQ(2, getRefCount(client));

    // Another server gets another client.
    IClient* other = nullptr;
    EXPECT_EQ(&m_things, lookUp(serverInfo("host-b", 7000, "admin"), &other));
    ASSERT_NE(nullptr, other);
    EXPECT_NE(client, other);

    {
        // The smart pointer takes over the lookup's client reference and tags
        // the thread with the client on each use.
        ITestThing::IFactory* factory = dynamic_cast<ITestThing::IFactory*>(&m_things);
        // The pointer adopts the reference from the second lookup, so the count stays at 2. The
        // copy below adds its own and makes it 3, and the end of the block drops both, back to 1.
        TComPtr<ITestThing> thing(factory->create(5), again);
        // The thread is moved to the other client on purpose. Without this the tag would already
        // be right and the check after the use of the object would prove nothing.
        setThreadClientTag(static_cast<IClient*>(other));
        EXPECT_EQ(5, thing->value());
        EXPECT_EQ(made->m_nTag, getThreadClientTag());
        TComPtr<ITestThing> copy(thing);
        EXPECT_EQ(3, getRefCount(client));
    }
    EXPECT_EQ(1, getRefCount(client));

    const int logouts = clientCounters().logouts;
    // The last release returns 0 and logs the client out, which is why the logout count is read
    // just before it.
    EXPECT_EQ(0, releaseObject(client));
    EXPECT_EQ(logouts + 1, clientCounters().logouts);
    EXPECT_EQ(0, releaseObject(other));
    // Gone from the list: the next lookup makes a new client.
    IClient* fresh = nullptr;
    EXPECT_EQ(&m_things, lookUp(info, &fresh));
    EXPECT_EQ(m_clients.m_pLast, fresh);
    releaseObject(fresh);
}

// A failed login must hand out no client and take no reference for the caller, yet the client
// stays in the list for a later attempt. The idle check is then what frees it.
TEST_F(ClientPathTest, FailedLoginGivesNothingAndLeavesAnIdleClient)
{
    // The factory copies this switch into a client when it makes one, so it has to be set before
    // the lookup.
    m_clients.m_bLoginOk = false;
    const ServerInfo info = serverInfo("host-a", 7001, "admin");
    // A non-null start value shows that the lookup itself resets the pointer. The 55 below shows
    // in the same way that a refused login leaves the last error as it was.
    IClient* client = reinterpret_cast<IClient*>(1);
    Kavro::Infra::setLastError(55);
    EXPECT_EQ(nullptr, lookUp(info, &client));
    EXPECT_EQ(nullptr, client);
    EXPECT_EQ(55, Kavro::Infra::getLastError());
    CTestClient* made = m_clients.m_pLast;
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(1, getRefCount(made)); // the list's reference
    EXPECT_TRUE(clientIsCreated(made));

    // The listed client is tried again, and still fails.
    EXPECT_EQ(nullptr, lookUp(info, &client));
    EXPECT_EQ(2, made->m_nLogins);
    // The factory's last client is unchanged, so the second lookup retried the listed one and made
    // no new one.
    EXPECT_EQ(made, m_clients.m_pLast);
    EXPECT_EQ(1, getRefCount(made));

    // The failed attempts counted as activity, so without this the idle check would leave the
    // client alone.
    ageClient(made);
    CClientInstanceList::instance()->removeIdleClientInstance(0);
    EXPECT_EQ(m_nAliveBefore, clientCounters().alive);
}

// Drives one client through broken and logged-in states by lookups alone. The login count tells
// the steps apart: 1 for the first lookup, 2 after the repair, 4 after two refused attempts.
TEST_F(ClientPathTest, BrokenClientIsLoggedInAgain)
{
    const ServerInfo info = serverInfo("host-a", 7002, "admin");
    IClient* client = nullptr;
    ASSERT_EQ(&m_things, lookUp(info, &client));
    CTestClient* made = m_clients.m_pLast;

    // The login does not clear this switch, so the next lookup finds the connection broken once
    // more and has to log in again.
    made->m_bBroken = true;
    IClient* again = nullptr;
    EXPECT_EQ(&m_things, lookUp(info, &again));
    EXPECT_EQ(client, again);
    EXPECT_EQ(2, made->m_nLogins);
    EXPECT_TRUE(clientIsLogined(client));
    releaseObject(again);

    // Re-login fails: nothing handed out, the client stays broken and listed.
    made->m_bLoginOk = false;
    EXPECT_EQ(nullptr, lookUp(info, &again));
    EXPECT_TRUE(clientIsBroken(client));
    // The refused lookup gave back whatever it had taken, so just the reference of the first
    // lookup is left.
    EXPECT_EQ(1, getRefCount(client));
    // A broken client is found again (and logged in straight away).
    made->m_bBroken = false;
    EXPECT_EQ(nullptr, lookUp(info, &again));
    EXPECT_EQ(4, made->m_nLogins);
    made->m_bLoginOk = true;
    EXPECT_EQ(&m_things, lookUp(info, &again));
    EXPECT_EQ(client, again);
    EXPECT_TRUE(clientIsLogined(client));
    EXPECT_EQ(2, getRefCount(client));
    releaseObject(again);
    releaseObject(client);
}

// A lookup by tag can reach a client that is already listed but cannot make one, as a tag says
// nothing about the server.
TEST_F(ClientPathTest, TagLookupUsesAListedClientWithoutLogin)
{
    const ServerInfo info = serverInfo("host-a", 7003, "admin");
    IClient* client = nullptr;
    ASSERT_EQ(&m_things, lookUp(info, &client));
    CTestClient* made = m_clients.m_pLast;

    IClient* byTag = nullptr;
    // Clears the tag left on this thread by the first lookup, so the result rests on the tag
    // passed in.
    setThreadClientTag(nullptr);
    EXPECT_EQ(&m_things, getComponentFactory("RemoteThing", kRemote, made->m_nTag, &byTag));
    EXPECT_EQ(client, byTag);
    // The login count stays at 1 while the reference count rises to 2, so the caller of a tag
    // lookup owes a release just as after a server lookup.
    EXPECT_EQ(1, made->m_nLogins);
    EXPECT_EQ(2, getRefCount(client));
    releaseObject(byTag);

    // No client with that tag, or a class that is not the client's whole name:
    // nothing, no error, no print.
    CPrintRecorder prints;
    // A lookup by server cuts the class at the dot, but a lookup by tag compares it whole, so
    // "Remote.part" does not find the "Remote" client even with the right tag.
    const ClassID dotted = {"Remote.part"};
    Kavro::Infra::setLastError(66);
    EXPECT_EQ(nullptr, getComponentFactory("RemoteThing", kRemote, made->m_nTag + 1, &byTag));
    EXPECT_EQ(nullptr, getComponentFactory("RemoteThing", dotted, made->m_nTag, &byTag));
    EXPECT_EQ(nullptr, byTag);
    EXPECT_EQ(66, Kavro::Infra::getLastError());
    EXPECT_EQ("", prints.all());

    // Tag -1 is the local path.
    EXPECT_EQ(&m_things, getComponentFactory("RemoteThing", kRemote, -1, &byTag));
    EXPECT_EQ(nullptr, byTag);
    EXPECT_EQ(1, getRefCount(client));
    releaseObject(client);
}

// Asking for the client interface itself returns a wrap around the registered factory. Clients
// made through the wrap enter the shared list, which a direct call to the factory would bypass.
TEST_F(ClientPathTest, ClientLookupReturnsTheWrapWithoutAClient)
{
    const ServerInfo info = serverInfo("host-a", 7004, "admin");
    IClient* client = reinterpret_cast<IClient*>(1);
    IFactoryUnknown* found = getComponentFactory(IClient::iid(), kRemote, info, &client);
    IClientFactoryWrap* wrap = dynamic_cast<IClientFactoryWrap*>(found);
    ASSERT_NE(nullptr, wrap);
    EXPECT_NE(static_cast<IFactoryUnknown*>(&m_clients), found);
    EXPECT_EQ(nullptr, client);
    EXPECT_STREQ("Remote", wrap->className());
    // The server makes no difference here: the local one gives the same wrap as a remote one.
    EXPECT_EQ(found, getComponentFactory(IClient::iid(), kRemote, ServerInfo::local, &client));
    EXPECT_EQ(nullptr, m_clients.m_pLast); // no client was made

    // The wrap's permanent clients of a remote class are shared per server.
    IClient* first = wrap->create(&info);
    IClient* second = wrap->create(&info);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, second);
    EXPECT_EQ(2, getRefCount(first));
    // findClient takes no reference: the count was 2 before it, and the two releases at the end
    // still return 1 and 0.
    EXPECT_EQ(first, wrap->findClient(m_clients.m_pLast->m_nTag));
    EXPECT_EQ(nullptr, wrap->findClient(-5));
    // Being permanent is what keeps this client, since it is old enough for the idle check and has
    // not been logged in.
    ageClient(first);
    CClientInstanceList::instance()->removeIdleClientInstance(0);
    EXPECT_EQ(1, releaseObject(first));
    EXPECT_EQ(0, releaseObject(second));
}

// The class name "Local" turns sharing off: two creates with the same server give two clients,
// where the class "Remote" would give one client twice.
TEST(ClientFactoryTest, LocalClassClientsAreNeverShared)
{
    const int before = clientCounters().alive;
    CTestClientFactory factory("Local");
    IClientFactoryWrap* wrap =
        dynamic_cast<IClientFactoryWrap*>(ClientFactory::getFactoryWrap(&factory));
    ASSERT_NE(nullptr, wrap);
    // Asking again for the same factory returns the same wrap, so callers need not keep it.
    EXPECT_EQ(wrap, ClientFactory::getFactoryWrap(&factory));
    const ServerInfo info = serverInfo("host-a", 1, "admin");
    IClient* first = wrap->create(&info);
    IClient* second = wrap->create(&info);
    EXPECT_NE(first, second);
    releaseObject(first);
    releaseObject(second);
    EXPECT_EQ(before, clientCounters().alive);
}

// Separates two failures: no factory for the class gives errClientNotFound, while a factory that
// returns null gives errClientNotExist.
TEST(ClientFactoryTest, CreateClientObjectReportsMissingFactoryOrClient)
{
    const ServerInfo info = serverInfo("host-a", 1, "admin");
    const ClassID nobody = {"NobodyClient.part"};
    Kavro::Infra::setLastError(0);
    EXPECT_EQ(nullptr, ClientFactory::createClientObject(nobody, info));
    EXPECT_EQ(errClientNotFound, Kavro::Infra::getLastError());

    CTestClientFactory factory("EmptyClient");
    // Makes the factory's create return null while it stays registered, which is the second of the
    // two failures.
    factory.m_bMake = false;
    const ClassID empty = {"EmptyClient.part"};
    EXPECT_EQ(nullptr, ClientFactory::createClientObject(empty, info));
    EXPECT_EQ(errClientNotExist, Kavro::Infra::getLastError());
    EXPECT_STREQ("Component error: client not exist!",
                 Kavro::Infra::lookupErrorMessage(errClientNotExist));

    // A factory lookup through such a client fails with a print and no client.
    CTestFactory things("EmptyThing", "EmptyClient");
    IClient* client = nullptr;
    // The component factory does exist, so the null result comes from the missing client.
    EXPECT_EQ(nullptr, getComponentFactory("EmptyThing", empty, info, &client));
    EXPECT_EQ(nullptr, client);

    // The dotted class id reaches the factory of the class before the ".".
    factory.m_bMake = true;
    IClient* made = ClientFactory::createClientObject(empty, info);
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(2, getRefCount(made)); // the list's and the caller's
    // The first use swaps the list's hold for the caller's, so the count falls from 2 to 1. Were
    // the second call to drop one too, the client would be destroyed under its holder.
    ClientFactory::markClientUsing(made);
    EXPECT_EQ(1, getRefCount(made));
    ClientFactory::markClientUsing(made); // only the first use gives one back
    EXPECT_EQ(1, getRefCount(made));
    releaseObject(made);
}

// The factory goes out of scope before the lookups. A direct lookup then returns null and leaves
// the error at 0, while creating a client reports errClientNotFound.
TEST(ClientFactoryTest, RemovedClientFactoryGivesNoWrap)
{
    {
        CTestClientFactory factory("GoneClient");
    }
    const ClassID gone = {"GoneClient"};
    IClient* client = nullptr;
    Kavro::Infra::setLastError(0);
    EXPECT_EQ(nullptr, getComponentFactory(IClient::iid(), gone, ServerInfo::local, &client));
    EXPECT_EQ(0, Kavro::Infra::getLastError());
    EXPECT_EQ(nullptr, ClientFactory::createClientObject(gone, serverInfo("h", 1, "u")));
    EXPECT_EQ(errClientNotFound, Kavro::Infra::getLastError());
}

// Five clients differ in one respect each, so the idle check has a separate reason to keep four of
// them: recent use, a login, a second reference and the permanent mark.
TEST(ClientListTest, IdleCheckReleasesOnlyUnusedNeverLoggedInClients)
{
    const int before = clientCounters().alive;
    CTestClientFactory factory("IdleClient");
    IClientFactoryWrap* wrap =
        dynamic_cast<IClientFactoryWrap*>(ClientFactory::getFactoryWrap(&factory));
    ASSERT_NE(nullptr, wrap);
    CClientInstanceList* list = CClientInstanceList::instance();
    const ClassID idleClass = {"IdleClient"};

    // Listed clients (count 2: the list's and the caller's), then the caller's
    // reference goes back as on a first use.
    // (one server each: clients of a remote class are shared per server).
    const ServerInfo servers[] = {serverInfo("idle", 1, "u"), serverInfo("recent", 1, "u"),
                                  serverInfo("logined", 1, "u"), serverInfo("held", 1, "u"),
                                  serverInfo("permanent", 1, "u")};
    IClient* idle = wrap->createListed(&servers[0]);
    IClient* recent = wrap->createListed(&servers[1]);
    IClient* logined = wrap->createListed(&servers[2]);
    IClient* held = wrap->createListed(&servers[3]);
    IClient* permanent = wrap->create(&servers[4]);
    // The held client is left out here, so it keeps a count of 2, and that second reference alone
    // protects it below.
    for (IClient* client : {idle, recent, logined}) {
        ClientFactory::markClientUsing(client);
    }
    ASSERT_TRUE(clientLogin(logined));
    // Ageing comes after the login, as a login counts as activity. The logged-in client is thus
    // old as well, and its state is what saves it.
    for (IClient* client : {idle, logined, held, permanent}) {
        ageClient(client);
    }
    EXPECT_TRUE(clientIsIdle(idle));
    EXPECT_FALSE(clientIsIdle(recent));
    EXPECT_FALSE(clientIsIdle(logined));
    // Idle by state and age is not enough for removal: this client is reported idle, yet the list
    // keeps it because of its second reference.
    EXPECT_TRUE(clientIsIdle(held));
    EXPECT_FALSE(clientIsIdle(permanent));

    list->removeIdleClientInstance(0);
    // Five clients were made and one was released, hence four above the starting count.
    EXPECT_EQ(before + 4, clientCounters().alive);
    for (IClient* client : {recent, logined, held, permanent}) {
        // findByTag adds no reference, as the releases below still count down from 1, or from 2
        // for the held client.
        EXPECT_EQ(client, list->findByTag(idleClass, dynamic_cast<CTestClient*>(client)->m_nTag));
    }

    EXPECT_EQ(0, releaseObject(recent));
    EXPECT_EQ(0, releaseObject(logined));
    EXPECT_EQ(1, releaseObject(held));
    EXPECT_EQ(0, releaseObject(held));
    EXPECT_EQ(0, releaseObject(permanent));
    EXPECT_EQ(before, clientCounters().alive);
}

// Nothing here calls the idle check, so the count can only return to its start if the list's own
// timer releases the client. The client pointer must not be used once the loop has ended.
TEST(ClientListTest, CheckTimerReclaimsIdleClientsOnItsOwn)
{
    const int before = clientCounters().alive;
    CTestClientFactory factory("TimerClient");
    IClientFactoryWrap* wrap =
        dynamic_cast<IClientFactoryWrap*>(ClientFactory::getFactoryWrap(&factory));
    IClient* client = wrap->createListed(&ServerInfo::local);
    ASSERT_NE(nullptr, client);
    ClientFactory::markClientUsing(client);
    ageClient(client);
    // Polls in steps of 10 ms for up to 60000 ms of sleep and stops as soon as the client is gone.
    // The check behind the loop reports a timeout.
    for (int waited = 0; waited < 60000 && clientCounters().alive != before; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(before, clientCounters().alive);
}

// A broken client is hidden from findByServer but still returned by getClient, which lets a lookup
// log it in again instead of making a second client for the same server.
TEST(ClientListTest, FindByServerSkipsBrokenClientsGetClientDoesNot)
{
    const int before = clientCounters().alive;
    CTestClientFactory factory("FindClient");
    IClientFactoryWrap* wrap =
        dynamic_cast<IClientFactoryWrap*>(ClientFactory::getFactoryWrap(&factory));
    const ServerInfo info = serverInfo("host-f", 9, "u");
    IClient* client = wrap->createListed(&info);
    ASSERT_NE(nullptr, client);
    const ClassID classId = {"FindClient"};
    CClientInstanceList* list = CClientInstanceList::instance();
    EXPECT_EQ(client, list->findByServer(classId, info));

    factory.m_pLast->m_bBroken = true;
    // Setting the switch alone does not change the client's state. This call queries it and
    // records the client as broken.
    ASSERT_TRUE(clientUpdateBroken(client));
    EXPECT_EQ(nullptr, list->findByServer(classId, info));
    EXPECT_EQ(client, list->getClient(classId, info));
    // Two references come from createListed and one from the lookups above, so three releases are
    // needed.
    EXPECT_EQ(3, getRefCount(client));
    EXPECT_EQ(nullptr, list->getClient(classId, serverInfo("host-g", 9, "u")));

    releaseObject(client);
    releaseObject(client);
    releaseObject(client);
    EXPECT_EQ(before, clientCounters().alive);
}

// With a server, the class id is cut at the dot and must be a prefix of the client's class:
// "Remote.more" becomes "Remote", which fits "Remote" and "RemoteX" but not "Rem".
TEST(ClientStateTest, SameAsComparesClassPrefixAndServerFields)
{
    ServerInfo info = serverInfo("host", 5, "user");
    info.pszField11 = "eleven";
    info.nField16 = 16;
    info.pszField19 = "nineteen";
    CTestClient* exact = makeClient("Remote", info, 9);
    CTestClient* longer = makeClient("RemoteX", info, 9);
    CTestClient* shorter = makeClient("Rem", info, 9);

    const ClassID dotted = {"Remote.more"};
    EXPECT_TRUE(clientIsSameAs(exact, dotted, info));
    EXPECT_TRUE(clientIsSameAs(longer, dotted, info));
    EXPECT_FALSE(clientIsSameAs(shorter, dotted, info));

    // Fields 11, 16 and 19 are not compared; the others are, a null text
    // counting as "".
    ServerInfo other = info;
    other.pszField11 = "x";
    other.nField16 = 0;
    other.pszField19 = nullptr;
    EXPECT_TRUE(clientIsSameAs(exact, kRemote, other));
    struct Case {
        const char* name;
        void (*change)(ServerInfo&);
    } const changes[] = {
        {"field 1", [](ServerInfo& s) { s.pszField1 = "other"; }},
        {"field 2", [](ServerInfo& s) { s.nField2 = 6; }},
        {"field 3", [](ServerInfo& s) { s.pszUserName = nullptr; }},
        {"field 5", [](ServerInfo& s) { s.pszField5 = "x"; }},
        {"field 7", [](ServerInfo& s) { s.byField7 = 1; }},
        {"field 12", [](ServerInfo& s) { s.nField12 = 1; }},
        {"field 14", [](ServerInfo& s) { s.byField14 = 1; }},
        {"field 15", [](ServerInfo& s) { s.nField15 = 1; }},
        {"field 18", [](ServerInfo& s) { s.pszField18 = "x"; }},
    };
    // Starting from a fresh copy each time keeps the cases apart, so a mismatch can come from the
    // one changed field alone.
    for (const Case& c : changes) {
        SCOPED_TRACE(c.name);
        ServerInfo changed = info;
        c.change(changed);
        EXPECT_FALSE(clientIsSameAs(exact, kRemote, changed));
    }
    ServerInfo empties = info;
    // Field 4 is null in the original, so this pairs "" with null and they must count as equal.
    empties.pszField4 = "";
    EXPECT_TRUE(clientIsSameAs(exact, kRemote, empties));

    // By tag the whole class name must match.
    EXPECT_TRUE(clientIsSameAs(exact, kRemote, 9));
    EXPECT_FALSE(clientIsSameAs(exact, kRemote, 8));
    EXPECT_FALSE(clientIsSameAs(longer, kRemote, 9));
    // The tag 9 is right, but the dotted name is not cut in this form, so it does not match.
    EXPECT_FALSE(clientIsSameAs(exact, dotted, 9));

    releaseObject(exact);
    releaseObject(longer);
    releaseObject(shorter);
}

// Walks a client made outside the list through its states, with no lookup involved.
TEST(ClientStateTest, LoginBrokenAndIdleFollowTheClient)
{
    CTestClient* client = makeClient("Remote", serverInfo("h", 1, "u"));
    EXPECT_TRUE(clientIsCreated(client));
    EXPECT_FALSE(clientIsIdle(client));
    ageClient(client);
    EXPECT_TRUE(clientIsIdle(client));

    client->m_bLoginOk = false;
    EXPECT_FALSE(clientLogin(client));
    EXPECT_TRUE(clientIsCreated(client));
    EXPECT_FALSE(clientIsIdle(client)); // the attempt counts as activity

    client->m_bLoginOk = true;
    // Taken before the login so that the recorded login time cannot lie earlier.
    const Kavro::Infra::CTime before = Kavro::Infra::CTime::currentLocalTime();
    EXPECT_TRUE(clientLogin(client));
    EXPECT_TRUE(clientIsLogined(client));
    Kavro::Infra::CTime loginTime;
    EXPECT_TRUE(client->getLoginTime(loginTime));
    EXPECT_LE(before, loginTime);

    // The detector reports no fault yet, so the call returns false and leaves the logged-in state
    // alone.
    EXPECT_FALSE(clientUpdateBroken(client));
    EXPECT_TRUE(clientIsLogined(client));
    client->m_bBroken = true;
    EXPECT_TRUE(clientUpdateBroken(client));
    EXPECT_TRUE(clientIsBroken(client));

    // Returns the mark as it stood before the call, so 0 tells the caller that this was the first
    // use.
    EXPECT_EQ(0, clientGetAndMarkUsing(client));
    EXPECT_EQ(1, clientGetAndMarkUsing(client));
    releaseObject(client);
}

TEST(ClientMembersTest, ServerInfoUserNameCustomDataAndReservedOperations)
{
    ServerInfo info = serverInfo("host", 5, nullptr);
    info.pszField13 = "thirteen";
    info.byField14 = 14;
    info.nField16 = 16;
    CTestClient* client = makeClient("Remote", info);

    // The recorder starts after the client has been made, so the message about the null user name
    // comes from a later call such as getServerInfo.
    CPrintRecorder prints;
    ServerInfo copy = {};
    EXPECT_TRUE(client->getServerInfo(copy));
    EXPECT_STREQ("host", copy.pszField1);
    EXPECT_EQ(5, copy.nField2);
    // Texts that were null when the client was made come back as "", so a reader of the copy needs
    // no null check for them.
    EXPECT_STREQ("", copy.pszUserName);
    EXPECT_STREQ("thirteen", copy.pszField13);
    EXPECT_EQ(14, copy.byField14);
    EXPECT_EQ(16, copy.nField16);
    EXPECT_STREQ("", copy.pszField19);
    EXPECT_NE(std::string::npos, prints.all().find("userName of client is a null string!"));

    EXPECT_TRUE(client->saveUserName("first"));
    // The second save also returns true, yet it prints a message and the first name stays.
    EXPECT_TRUE(client->saveUserName("second"));
    EXPECT_NE(std::string::npos, prints.all().find("username of client has already saved."));
    EXPECT_TRUE(client->getServerInfo(copy));
    EXPECT_STREQ("first", copy.pszUserName);

    int data = 3;
    EXPECT_EQ(nullptr, client->getCustomData());
    client->setCustomData(&data);
    EXPECT_EQ(&data, client->getCustomData());

    Kavro::Infra::setLastError(0);
    EXPECT_FALSE(client->reserved1(nullptr));
    EXPECT_EQ(errNotSupported, Kavro::Infra::getLastError());
    // Cleared again so that the error left by the first call cannot satisfy the check for the
    // second.
    Kavro::Infra::setLastError(0);
    EXPECT_FALSE(client->reserved5());
    EXPECT_EQ(errNotSupported, Kavro::Infra::getLastError());
    releaseObject(client);
}
