/*
 * Keeps a vector of object pointers beside the mutex meant to guard it. add binds an object and
 * lists it, find hands a listed one out again with a new reference, and erase unlists it. Only
 * lock enters the mutex, so a find that misses and the add that follows belong in one lock/unlock
 * pair; otherwise two threads could both miss and each list an object.
 */
#include "Component/SingletonFactory.h"

#include <algorithm>
#include <vector>

#include "Component/Unknown.h"
#include "Infra3/Assert.h"
#include "Infra3/Mutex.h"

namespace Kavro {
namespace Component {
namespace Detail {

struct CObjectTable::Internal {
    Infra::CMutex mutex;
    std::vector<IUnknown*> objects;
};

CObjectTable::CObjectTable() : m_internal(new Internal) {}

CObjectTable::~CObjectTable()
{
    delete m_internal;
    m_internal = nullptr;
}

size_t CObjectTable::count() const
{
    return m_internal->objects.size();
}

IUnknown* CObjectTable::get(size_t index) const
{
    KAVRO_ASSERT(index < m_internal->objects.size());
    return m_internal->objects[index];
}

void CObjectTable::add(IUnknown* object)
{
    setObjectTable(object, this);
    makeInstanceForTable(object);
    m_internal->objects.push_back(object);
}

IUnknown* CObjectTable::find(IMatcher& matcher)
{
    for (IUnknown* object : m_internal->objects) {
        if (matcher.match(object)) {
            makeInstanceForTable(object);
            return object;
        }
    }
    return nullptr;
}

void CObjectTable::erase(IUnknown* object)
{
    std::vector<IUnknown*>& objects = m_internal->objects;
    // A pointer that is not listed leaves the table unchanged.
    std::vector<IUnknown*>::iterator it = std::find(objects.begin(), objects.end(), object);
    if (it != objects.end())
        objects.erase(it);
}

void CObjectTable::lock()
{
    m_internal->mutex.enter();
}

void CObjectTable::unlock()
{
    m_internal->mutex.leave();
}

} // namespace Detail
} // namespace Component
} // namespace Kavro
