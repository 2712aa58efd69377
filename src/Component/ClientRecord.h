// The state a client keeps beside its IUnknown part: its class name and server,
// login state and times, in-use mark, custom data and status callbacks.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "Component/Client.h"
#include "Component/StatusProcList.h"
#include "Infra3/Time.h"

namespace Kavro {
namespace Component {

struct IClient::Record {
    enum State {
        stateCreated = 0,
        stateLogined = 1,
        stateBroken = 2,
    };

    // Owning copies of ServerInfo's texts (null kept as "").
    struct ServerCopy {
        std::string field1;
        int32_t field2 = 0;
        std::string userName;
        std::string field4;
        std::string field5;
        uint8_t field6 = 0;
        uint8_t field7 = 0;
        std::string field8;
        std::string field9;
        std::string field10;
        std::string field11;
        int32_t field12 = 0;
        std::string field13;
        uint8_t field14 = 0;
        int32_t field15 = 0;
        int32_t field16 = 0;
        std::string field17;
        std::string field18;
        std::string field19;
    };

    Record() : statusProcs(8) {}

    std::string className;
    ServerCopy server;
    bool userNameSaved = false;
    std::atomic<int32_t> state{stateCreated};
    Infra::CTime loginTime;
    std::atomic<uint64_t> lastActivity{0}; // CTime::monotonicMilliseconds
    bool permanent = false;
    std::atomic<int32_t> inUse{0};
    void* customData = nullptr;
    StatusProcList statusProcs;
};

} // namespace Component
} // namespace Kavro
