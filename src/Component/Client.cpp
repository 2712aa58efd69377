/*
 * Keeps the private record behind each component client and runs its state changes.
 * clientCreateInternal must come first: it copies the class name and server fields into the
 * record, which the free functions and most members assert exists. clientLogin and
 * clientUpdateBroken call the client's virtual functions and store the new state only when these
 * return true. The idle check and the two clientIsSameAs lookups read the same record, and the
 * client's destructor deletes it.
 */
#include "Component/Client.h"

#include <cstring>
#include <string>

#include "Component/ClientRecord.h"
#include "Component/ComPtr.h"
#include "Component/ComponentFactory.h"
#include "Infra3/Assert.h"
#include "Infra3/Error.h"
#include "Infra3/Print.h"
#include "Infra3/Time.h"
#include "platform/Platform.h"

namespace Kavro {
namespace Component {

namespace {

// The source path the diagnostic lines name, with their fixed line numbers.
const char* const kSourceFile = ".\\Src\\Component\\Client.cpp";

// A client that was never logged in is reclaimed after this long untouched.
const uint64_t kIdleMs = 300000;

// Building a std::string from a null pointer is undefined, so null text is stored as "".
std::string textOf(const char* text)
{
    return text ? std::string(text) : std::string();
}

// Null compares as "", matching what textOf stored, so a null and an empty text in a ServerInfo
// find the same client.
bool sameText(const std::string& stored, const char* text)
{
    return stored == (text ? text : "");
}

// Restarts the idle time that clientIsIdle measures.
void touch(IClient::Record* record)
{
    record->lastActivity.store(Infra::CTime::monotonicMilliseconds());
}

} // namespace

IClient::IClient() : m_internal(nullptr) {}

// A client destroyed before clientCreateInternal still holds null, which delete accepts.
IClient::~IClient()
{
    delete m_internal;
    m_internal = nullptr;
}

bool IClient::reserved1(void*)
{
    Infra::setLastError(errNotSupported);
    return false;
}

bool IClient::reserved2(void*, void*)
{
    Infra::setLastError(errNotSupported);
    return false;
}

bool IClient::reserved3(void*)
{
    Infra::setLastError(errNotSupported);
    return false;
}

bool IClient::reserved4(void*)
{
    Infra::setLastError(errNotSupported);
    return false;
}

bool IClient::reserved5()
{
    Infra::setLastError(errNotSupported);
    return false;
}

bool IClient::reserved6(void*)
{
    Infra::setLastError(errNotSupported);
    return false;
}

// A result of zero counts as failure here, while detachStatusProc takes zero as found.
bool IClient::attachStatusProc(const StatusProc& proc)
{
    KAVRO_ASSERT(m_internal);
    return m_internal->statusProcs.attach(proc, StatusProcList::posFirstFree) > 0;
}

// The false means no waiting: a callback may still be running when this returns, so whatever it
// uses must outlive that call.
bool IClient::detachStatusProc(const StatusProc& proc)
{
    KAVRO_ASSERT(m_internal);
    return m_internal->statusProcs.detach(proc, false) >= 0;
}

bool IClient::getServerInfo(ServerInfo& info)
{
    KAVRO_ASSERT(m_internal);
    // Must stay a reference: the c_str() pointers below aim into the record, and into a local copy
    // they would dangle on return. They last until the client is destroyed or the string changes;
    // saveUserName, for one, may invalidate pszUserName.
    const Record::ServerCopy& s = m_internal->server;
    info.pszField1 = s.field1.c_str();
    info.nField2 = s.field2;
    info.pszUserName = s.userName.c_str();
    info.pszField4 = s.field4.c_str();
    info.pszField5 = s.field5.c_str();
    info.byField6 = s.field6;
    info.byField7 = s.field7;
    info.pszField8 = s.field8.c_str();
    info.pszField9 = s.field9.c_str();
    info.pszField10 = s.field10.c_str();
    info.pszField11 = s.field11.c_str();
    info.nField12 = s.field12;
    info.pszField13 = s.field13.c_str();
    info.byField14 = s.field14;
    info.nField15 = s.field15;
    info.nField16 = s.field16;
    info.pszField17 = s.field17.c_str();
    info.pszField18 = s.field18.c_str();
    info.pszField19 = s.field19.c_str();
    if (s.userName.empty()) {
        Infra::printWarn("[%s:%d] this:%p tid:%d, userName of client is a null string!\n",
                         kSourceFile, 67, static_cast<void*>(this), Platform::currentThreadId());
    }
    return true;
}

// True does not prove that this name was stored, since a repeated call returns it too. The first
// call replaces the name given at creation, and clientIsSameAs compares against the new one from
// then on.
bool IClient::saveUserName(const char* userName)
{
    KAVRO_ASSERT(m_internal);
    if (m_internal->userNameSaved) {
        Infra::printWarn("[%s:%d] this:%p tid:%d, username of client has already saved.\n",
                         kSourceFile, 82, static_cast<void*>(this), Platform::currentThreadId());
        return true;
    }
    m_internal->server.userName = textOf(userName);
    m_internal->userNameSaved = true;
    return true;
}

// Only a successful clientLogin sets this time, yet the result is true before any login as well.
bool IClient::getLoginTime(Infra::CTime& time)
{
    KAVRO_ASSERT(m_internal);
    time = m_internal->loginTime;
    return true;
}

// The pointer is handed to the status callbacks as their first argument when abort fires them.
void IClient::setCustomData(void* data)
{
    KAVRO_ASSERT(m_internal);
    m_internal->customData = data;
}

void* IClient::getCustomData()
{
    KAVRO_ASSERT(m_internal);
    return m_internal->customData;
}

// Callbacks run before logout, so they still see the client as it was. The result is that of
// logout alone.
bool IClient::abort(int value)
{
    KAVRO_ASSERT(m_internal);
    {
        // The pointer handed to the callbacks holds a reference of its own, so
        // its release cannot take the caller's.
        addRefObject(this);
        TComPtr<IClient> self(this, nullptr);
        // Borrows the record's string, so a callback that keeps the name must copy it.
        const ClassID classId = {m_internal->className.c_str()};
        m_internal->statusProcs.fire(m_internal->customData, classId, self, statusAbort, value);
    }
    return logout();
}

bool clientLogin(IClient* client)
{
    KAVRO_ASSERT(client != NULL && client->m_internal != NULL);
    IClient::Record* record = client->m_internal;
    // Touched before the attempt, so a failed login also postpones reclaiming.
    touch(record);
    if (!client->login())
        return false;
    // The time is written before the state, so code that sees the client become logined finds the
    // time in place. A failed login changes neither.
    record->loginTime = Infra::CTime::currentLocalTime();
    record->state.store(IClient::Record::stateLogined);
    return true;
}

// False leaves the state as it was: a client already marked broken stays so until clientLogin
// succeeds.
bool clientUpdateBroken(IClient* client)
{
    KAVRO_ASSERT(client != NULL && client->m_internal != NULL);
    touch(client->m_internal);
    if (!client->detectBroken())
        return false;
    client->m_internal->state.store(IClient::Record::stateBroken);
    return true;
}

bool clientIsCreated(IClient* client)
{
    KAVRO_ASSERT(client != NULL && client->m_internal != NULL);
    return client->m_internal->state.load() == IClient::Record::stateCreated;
}

bool clientIsLogined(IClient* client)
{
    KAVRO_ASSERT(client != NULL && client->m_internal != NULL);
    return client->m_internal->state.load() == IClient::Record::stateLogined;
}

bool clientIsBroken(IClient* client)
{
    KAVRO_ASSERT(client != NULL && client->m_internal != NULL);
    return client->m_internal->state.load() == IClient::Record::stateBroken;
}

// The limit itself is not idle: last touched at 1000, a client is still kept at 301000 and counts
// as idle from 301001. Logined and broken clients never do.
bool clientIsIdle(IClient* client)
{
    KAVRO_ASSERT(client != NULL && client->m_internal != NULL);
    IClient::Record* record = client->m_internal;
    if (record->state.load() != IClient::Record::stateCreated || record->permanent)
        return false;
    // Unsigned difference: correct across a wrap of the stamp.
    return Infra::CTime::monotonicMilliseconds() - record->lastActivity.load() > kIdleMs;
}

// The exchange reads and sets in one step, so of two callers racing for an unset mark only one
// sees it unset.
int clientGetAndMarkUsing(IClient* client)
{
    KAVRO_ASSERT(client != NULL && client->m_internal != NULL);
    return client->m_internal->inUse.exchange(1);
}

bool clientIsSameAs(IClient* client, const ClassID& classId, const ServerInfo& info)
{
    KAVRO_ASSERT(client != NULL && client->m_internal != NULL);
    const IClient::Record* record = client->m_internal;
    const char* name = classId.name ? classId.name : "";
    const size_t n = std::strcspn(name, ".");
    // Compares just the first n characters: "Foo.Bar" gives n = 3, which matches a stored "Foo"
    // but also "FooBar". An empty name gives n = 0 and matches every class.
    if (record->className.compare(0, n, name, n) != 0)
        return false;
    // Fields 11, 16 and 19 are left out, so clients that differ only there count as the same.
    const IClient::Record::ServerCopy& s = record->server;
    return sameText(s.field1, info.pszField1) && s.field2 == info.nField2 &&
           sameText(s.userName, info.pszUserName) && sameText(s.field4, info.pszField4) &&
           sameText(s.field5, info.pszField5) && s.field6 == info.byField6 &&
           s.field7 == info.byField7 && sameText(s.field8, info.pszField8) &&
           sameText(s.field9, info.pszField9) && sameText(s.field10, info.pszField10) &&
           s.field12 == info.nField12 && sameText(s.field13, info.pszField13) &&
           s.field14 == info.byField14 && s.field15 == info.nField15 &&
           sameText(s.field17, info.pszField17) && sameText(s.field18, info.pszField18);
}

bool clientIsSameAs(IClient* client, const ClassID& classId, int tag)
{
    KAVRO_ASSERT(client != NULL && client->m_internal != NULL);
    if (client->m_internal->className != (classId.name ? classId.name : ""))
        return false;
    // An implementation that leaves the tag alone matches only a search for -1.
    int clientTag = -1;
    client->getClientTag(clientTag);
    return clientTag == tag;
}

// Runs once per client, as a second record would leak the first. Texts are copied, so the caller's
// ServerInfo may go away afterwards.
void clientCreateInternal(IClient* client, const ClassID& classId, const ServerInfo& info,
                          bool permanent)
{
    KAVRO_ASSERT(client != NULL && client->m_internal == NULL);
    IClient::Record* record = new IClient::Record;
    record->className = textOf(classId.name);
    IClient::Record::ServerCopy& s = record->server;
    s.field1 = textOf(info.pszField1);
    s.field2 = info.nField2;
    s.userName = textOf(info.pszUserName);
    s.field4 = textOf(info.pszField4);
    s.field5 = textOf(info.pszField5);
    s.field6 = info.byField6;
    s.field7 = info.byField7;
    s.field8 = textOf(info.pszField8);
    s.field9 = textOf(info.pszField9);
    s.field10 = textOf(info.pszField10);
    s.field11 = textOf(info.pszField11);
    s.field12 = info.nField12;
    s.field13 = textOf(info.pszField13);
    s.field14 = info.byField14;
    s.field15 = info.nField15;
    s.field16 = info.nField16;
    s.field17 = textOf(info.pszField17);
    s.field18 = textOf(info.pszField18);
    s.field19 = textOf(info.pszField19);
    record->permanent = permanent;
    // Starts the idle time at creation; without a stamp, a new client could look idle at once.
    touch(record);
    client->m_internal = record;
}

} // namespace Component
} // namespace Kavro
