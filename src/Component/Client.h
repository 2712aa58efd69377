// Component clients: an IClient logs in to the component server a ServerInfo
// describes and reports its state to attached status callbacks.
#pragma once

#include <cstdint>

#include "Component/Unknown.h"
#include "Infra3/Function.h"

namespace Kavro {
namespace Infra {
class CTime;
}

namespace Component {

template <class I>
class TComPtr;

// A component server. Texts may be null (read as ""). The fields are known by
// position only; their meaning belongs to the client implementation.
struct ServerInfo {
    const char* pszField1;
    int32_t nField2;
    const char* pszUserName; // field 3
    const char* pszField4;
    const char* pszField5;
    uint8_t byField6;
    uint8_t byField7;
    const char* pszField8;
    const char* pszField9;
    const char* pszField10;
    const char* pszField11;
    int32_t nField12;
    const char* pszField13;
    uint8_t byField14;
    int32_t nField15;
    int32_t nField16;
    const char* pszField17;
    const char* pszField18;
    const char* pszField19;

    // All zero; known by its address: a lookup with it takes the local path.
    static const ServerInfo local;
};

class IClient : public IUnknown {
public:
    // Passed to status callbacks; abort passes statusAbort.
    enum Status {
        statusAbort = 2,
    };

    // (custom data, class name, the client, status, value)
    typedef Infra::TFunction5<void, void*, ClassID, TComPtr<IClient>, Status, int> StatusProc;

    class IFactory : public IFactoryUnknown {
    public:
        virtual IClient* create(const ServerInfo* info) = 0;
    };

    static const char* iid() { return "Client"; }

    IClient();
    ~IClient() override;

    virtual bool detectBroken() = 0;
    virtual bool login() = 0;
    virtual bool logout() = 0;
    virtual void getClientTag(int& tag) = 0;
    // Reserved operations; the base versions set the "not supported" error
    // 0x10030010 and return false.
    virtual bool reserved1(void* arg);
    virtual bool reserved2(void* arg1, void* arg2);
    virtual bool reserved3(void* arg);
    virtual bool reserved4(void* arg);
    virtual bool reserved5();
    virtual bool reserved6(void* arg);
    // Attaches at the first free slot; true when attached.
    virtual bool attachStatusProc(const StatusProc& proc);
    // Detaches without waiting for a running call; true when found.
    virtual bool detachStatusProc(const StatusProc& proc);

    // Fills every field from the client's copies (texts point into the client).
    bool getServerInfo(ServerInfo& info);
    // Only the first call stores the name.
    bool saveUserName(const char* userName);
    bool getLoginTime(Infra::CTime& time);
    void setCustomData(void* data);
    void* getCustomData();
    // Tells the status callbacks (status 2, value), then logs out.
    bool abort(int value);

    struct Record;
    Record* m_internal; // made by clientCreateInternal
};

// Client state. Each asserts that the client and its record exist.
bool clientLogin(IClient* client);
bool clientUpdateBroken(IClient* client);
bool clientIsCreated(IClient* client);
bool clientIsLogined(IClient* client);
bool clientIsBroken(IClient* client);
// Never logged in, not permanent, and untouched for more than five minutes.
bool clientIsIdle(IClient* client);
// The old in-use mark; the mark is set.
int clientGetAndMarkUsing(IClient* client);
// Class name up to the class id's first "." and every compared server field.
bool clientIsSameAs(IClient* client, const ClassID& classId, const ServerInfo& info);
// Whole class name and the client's tag.
bool clientIsSameAs(IClient* client, const ClassID& classId, int tag);
void clientCreateInternal(IClient* client, const ClassID& classId, const ServerInfo& info,
                          bool permanent);

} // namespace Component
} // namespace Kavro
