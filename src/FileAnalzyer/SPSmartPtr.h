// CSPSmartPtr: shared ownership of file objects whose use counts live in one
// process-wide table keyed by object address, so that any holder may wrap the
// same raw pointer again and still share the count.
#pragma once

namespace Kavro {
namespace StreamParser {

// The process-wide use-count table (one lock, one map), shared by every
// CSPSmartPtr instantiation.
namespace SPRefTable {
// Count 1 for an object not in the table, else one more.
void AddRef(const void* pObject);
// One less for an object in the table; true when it reached 0 (the entry is
// then gone and the caller deletes the object). False for unknown objects.
bool Release(const void* pObject);
// The object's count, 0 when not in the table.
int GetCount(const void* pObject);
} // namespace SPRefTable

template <typename T>
class CSPSmartPtr {
public:
    CSPSmartPtr() : m_pObject(nullptr) {}
    // Takes a reference to the object (none for null).
    explicit CSPSmartPtr(T* pObject) : m_pObject(pObject) { AddRef(m_pObject); }
    CSPSmartPtr(const CSPSmartPtr& other) : m_pObject(other.m_pObject) { AddRef(m_pObject); }
    virtual ~CSPSmartPtr() { Release(m_pObject); }

    CSPSmartPtr& operator=(const CSPSmartPtr& other)
    {
        if (this != &other && m_pObject != other.m_pObject) {
            T* pOld = m_pObject;
            m_pObject = other.m_pObject;
            AddRef(m_pObject);
            Release(pOld);
        }
        return *this;
    }

    // Drops the held reference.
    void Reset()
    {
        T* pOld = m_pObject;
        m_pObject = nullptr;
        Release(pOld);
    }

    T* Get() const { return m_pObject; }
    T* operator->() const { return m_pObject; }
    T& operator*() const { return *m_pObject; }
    explicit operator bool() const { return m_pObject != nullptr; }

    static void AddRef(T* pObject)
    {
        if (pObject != nullptr)
            SPRefTable::AddRef(pObject);
    }
    // Deletes the object through its virtual destructor when the last
    // reference goes.
    static void Release(T* pObject)
    {
        if (pObject != nullptr && SPRefTable::Release(pObject))
            delete pObject;
    }

private:
    T* m_pObject;
};

} // namespace StreamParser
} // namespace Kavro
