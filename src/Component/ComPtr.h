// The component smart pointer: holds one reference to an interface and to the
// client it came through, and tags the calling thread with that client on use.
#pragma once

#include "Component/Client.h"
#include "Component/Unknown.h"

namespace Kavro {
namespace Component {

template <class I>
class TComPtr {
public:
    TComPtr() : m_pInterface(nullptr), m_pClient(nullptr) {}

    // From an object fresh from a factory and the client of the lookup; takes
    // over the creation reference and the client's reference.
    TComPtr(IUnknown* object, IClient* client) : m_pInterface(nullptr), m_pClient(client)
    {
        IUnknown* created = initCreatedObject(object);
        m_pInterface = dynamic_cast<I*>(created);
        // An object of another interface would otherwise never be released.
        if (created && !m_pInterface)
            releaseObject(created);
    }

    TComPtr(const TComPtr& other) : m_pInterface(other.m_pInterface), m_pClient(other.m_pClient)
    {
        addRefObject(m_pInterface);
        addRefObject(m_pClient);
    }

    ~TComPtr()
    {
        releaseObject(m_pInterface);
        releaseObject(m_pClient);
    }

    TComPtr& operator=(const TComPtr& other)
    {
        TComPtr copy(other);
        swap(copy);
        return *this;
    }

    void swap(TComPtr& other)
    {
        I* pInterface = m_pInterface;
        m_pInterface = other.m_pInterface;
        other.m_pInterface = pInterface;
        IClient* pClient = m_pClient;
        m_pClient = other.m_pClient;
        other.m_pClient = pClient;
    }

    I* operator->() const
    {
        setThreadClientTag(m_pClient);
        return m_pInterface;
    }

    explicit operator bool() const { return m_pInterface != nullptr; }

private:
    I* m_pInterface;
    IClient* m_pClient;
};

} // namespace Component
} // namespace Kavro
