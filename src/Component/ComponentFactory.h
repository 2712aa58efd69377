// The process-wide factory registry: factories register under (interface id,
// class name) and callers look them up with getComponentFactory.
#pragma once

#include "Component/Client.h"
#include "Component/Unknown.h"
#include "Infra3/FlexString.h"

namespace Kavro {
namespace Component {

// Last-error codes of the component library (texts registered with the first
// factory).
enum ComponentError {
    errInterfaceNotFound = 0x10030000,
    errClassNotFound = 0x10030001,
    errClientNotFound = 0x10030002,
    errClientNotExist = 0x10030003,
    errNotLogin = 0x10030004,
    errTryingLogin = 0x10030005,
    errUserNameInvalid = 0x10030006,
    errPasswordInvalid = 0x10030007,
    errPeerBlocked = 0x10030008,
    errPeerInBlacklist = 0x10030009,
    errUserNameUsed = 0x1003000A,
    errTooManyConnections = 0x1003000B,
    errNoAuthority = 0x1003000C,
    errCreateObjectFailed = 0x1003000D,
    errGetInstanceFailed = 0x1003000E,
    errLoginChallenge = 0x1003000F,
    errNotSupported = 0x10030010,
    errUserOrPasswordInvalid = 0x10030015,
};

// The factory registered under iid and the class id's name, or null (last error
// errInterfaceNotFound / errClassNotFound). With ServerInfo::local (by address)
// or iid "Client" no client is involved; otherwise *client receives the client
// the factory was obtained through, with a reference for the caller.
IFactoryUnknown* getComponentFactory(const char* iid, const ClassID& classId,
                                     const ServerInfo& serverInfo, IClient** client);
// The same with a listed client chosen by tag; -1 means local.
IFactoryUnknown* getComponentFactory(const char* iid, const ClassID& classId, int clientTag,
                                     IClient** client);

// Typed lookups: I::iid() names the interface; null when the factory is missing
// or is not an I::IFactory.
template <class I>
typename I::IFactory* getComponentFactory(const ClassID& classId, const ServerInfo& serverInfo,
                                          IClient** client)
{
    return dynamic_cast<typename I::IFactory*>(
        getComponentFactory(I::iid(), classId, serverInfo, client));
}

template <class I>
typename I::IFactory* getComponentFactory(const ClassID& classId, int clientTag, IClient** client)
{
    return dynamic_cast<typename I::IFactory*>(
        getComponentFactory(I::iid(), classId, clientTag, client));
}

// The class names registered under an interface id, in byte order (removed
// factories included).
class ClassIDList {
public:
    explicit ClassIDList(const char* iid);
    ~ClassIDList();

    ClassIDList(const ClassIDList&) = delete;
    ClassIDList& operator=(const ClassIDList&) = delete;

    size_t size() const;
    Infra::flex_string operator[](int index) const;

    struct Internal;
    Internal* m_internal;
};

namespace Detail {
// Registers the component error texts once per process.
void registerComponentErrors();
} // namespace Detail

} // namespace Component
} // namespace Kavro
