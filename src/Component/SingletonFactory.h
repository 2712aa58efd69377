// The object table of factories that hand out shared objects: a locked list of
// live objects that a factory searches before it creates a new one.
#pragma once

#include <cstddef>

namespace Kavro {
namespace Component {

class IUnknown;

namespace Detail {

class CObjectTable {
public:
    // Asked about each listed object by find.
    class IMatcher {
    public:
        virtual ~IMatcher() {}
        virtual bool match(IUnknown* object) = 0;
    };

    CObjectTable();
    // Frees the table only; the objects are left alone.
    ~CObjectTable();

    CObjectTable(const CObjectTable&) = delete;
    CObjectTable& operator=(const CObjectTable&) = delete;

    // None of these lock; callers hold lock() around them.
    size_t count() const;
    IUnknown* get(size_t index) const;
    // Binds the object to the table, counts the new holder, and lists it.
    void add(IUnknown* object);
    // The first object the matcher accepts, with a reference for the caller;
    // null when none.
    IUnknown* find(IMatcher& matcher);
    // Unlists an object the table holds.
    void erase(IUnknown* object);

    void lock();
    void unlock();

    struct Internal;
    Internal* m_internal;
};

} // namespace Detail
} // namespace Component
} // namespace Kavro
