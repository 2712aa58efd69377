#include "Infra3/Error.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "Infra3/LazyInstance.h"
#include "Infra3/Mutex.h"
#include "Infra3/Print.h"
#include "Infra3/ThreadLocalSlot.h"

namespace Kavro {
namespace Infra {

namespace {

// Never destroyed, so that exit-time code may still set and read errors.
CThreadLocalSlot& lastErrorSlot()
{
    static CThreadLocalSlot* slot = new CThreadLocalSlot;
    return *slot;
}

CMutex& instanceMutex()
{
    static CMutex* mutex = new CMutex;
    return *mutex;
}

class CErrorMessageManager {
public:
    static CErrorMessageManager* instance();

    void add(int code, const char* text)
    {
        m_mutex.enter();
        m_texts[code] = text ? text : "";
        m_mutex.leave();
    }

    const char* find(int code)
    {
        const char* text = "";
        m_mutex.enter();
        std::map<int, std::string>::const_iterator it = m_texts.find(code);
        if (it != m_texts.end())
            text = it->second.c_str();
        m_mutex.leave();
        return text;
    }

    void copy(int code, flex_string& out)
    {
        m_mutex.enter();
        std::map<int, std::string>::const_iterator it = m_texts.find(code);
        if (it != m_texts.end())
            out.assign(it->second.c_str(), it->second.size());
        else
            out.clear();
        m_mutex.leave();
    }

private:
    static void destroy();

    CMutex m_mutex;
    std::map<int, std::string> m_texts;
    static std::atomic<CErrorMessageManager*> s_instance;
};

std::atomic<CErrorMessageManager*> CErrorMessageManager::s_instance{nullptr};

CErrorMessageManager* CErrorMessageManager::instance()
{
    return lazyInstance(
        s_instance, instanceMutex, [] { return new CErrorMessageManager; },
        &CErrorMessageManager::destroy, ".\\Src\\Infra3\\Error",
        "`anonymous-namespace'::CErrorMessageManager::instance", 68);
}

void CErrorMessageManager::destroy()
{
    instanceMutex().enter();
    delete s_instance.exchange(nullptr);
    instanceMutex().leave();
}

} // namespace

bool setLastError(int code)
{
    return lastErrorSlot().set(reinterpret_cast<void*>(static_cast<intptr_t>(code)));
}

int getLastError()
{
    void* value = nullptr;
    lastErrorSlot().get(&value);
    return static_cast<int>(reinterpret_cast<intptr_t>(value));
}

bool registerErrorMessage(int code, const char* text)
{
    CErrorMessageManager::instance()->add(code, text);
    return true;
}

bool registerErrorMessage(int code, const flex_string& text)
{
    CErrorMessageManager::instance()->add(code, text.c_str());
    return true;
}

const char* lookupErrorMessage(int code)
{
    return CErrorMessageManager::instance()->find(code);
}

void lookupErrorMessage(int code, flex_string& text)
{
    CErrorMessageManager::instance()->copy(code, text);
}

} // namespace Infra
} // namespace Kavro
