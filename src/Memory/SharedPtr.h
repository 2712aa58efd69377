// Reference-counted owning pointer of the libraries: {object, count block};
// the last owner disposes of the object through the count block's deleter.
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

namespace Kavro {
namespace Memory {

// Default deleter: a single object made with new.
struct XDefaultDeleter {
    template <class T>
    void operator()(T* p) const
    {
        delete p;
    }
};

// Deleter for arrays made with new[] (byte buffers handed around by pointer).
struct XArrayDeleter {
    template <class T>
    void operator()(T* p) const
    {
        delete[] p;
    }
};

namespace Detail {

// Count block shared by all owners of one object. The reference count is
// changed only by atomic operations, so owners may live on different threads.
class XSharedCount {
public:
    XSharedCount() : m_nRef(1) {}
    virtual ~XSharedCount() {}
    virtual void dispose() = 0;

    void addRef() { m_nRef.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference; the last one disposes of the object, then the block.
    void release()
    {
        if (m_nRef.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            dispose();
            delete this;
        }
    }
    long useCount() const { return m_nRef.load(std::memory_order_relaxed); }

private:
    XSharedCount(const XSharedCount&) = delete;
    XSharedCount& operator=(const XSharedCount&) = delete;
    std::atomic<long> m_nRef;
};

template <class Y, class D>
class XSharedCountImpl : public XSharedCount {
public:
    explicit XSharedCountImpl(Y* p) : m_pObject(p) {}
    void dispose() override { D()(m_pObject); }

private:
    Y* m_pObject;
};

} // namespace Detail

template <class T, class D = XDefaultDeleter>
class TSharedPtr {
public:
    typedef T element_type;

    TSharedPtr() : m_pObject(nullptr), m_pCount(nullptr) {}

    // Takes ownership of p (null makes an empty pointer). When the count block
    // cannot be allocated the object is deleted and the failure passed on.
    template <class Y>
    explicit TSharedPtr(Y* p) : m_pObject(p), m_pCount(nullptr)
    {
        if (p == nullptr) {
            return;
        }
        try {
            m_pCount = new Detail::XSharedCountImpl<Y, D>(p);
        } catch (...) {
            D()(p);
            throw;
        }
    }

    TSharedPtr(const TSharedPtr& other) : m_pObject(other.m_pObject), m_pCount(other.m_pCount)
    {
        if (m_pCount) {
            m_pCount->addRef();
        }
    }

    // Shares ownership with a pointer to a derived type.
    template <class Y>
    TSharedPtr(const TSharedPtr<Y, D>& other) : m_pObject(other.m_pObject), m_pCount(other.m_pCount)
    {
        if (m_pCount) {
            m_pCount->addRef();
        }
    }

    ~TSharedPtr()
    {
        if (m_pCount) {
            m_pCount->release();
        }
    }

    TSharedPtr& operator=(const TSharedPtr& other)
    {
        TSharedPtr(other).swap(*this);
        return *this;
    }

    template <class Y>
    TSharedPtr& operator=(const TSharedPtr<Y, D>& other)
    {
        TSharedPtr(other).swap(*this);
        return *this;
    }

    void reset() { TSharedPtr().swap(*this); }

    template <class Y>
    void reset(Y* p)
    {
        TSharedPtr(p).swap(*this);
    }

    void swap(TSharedPtr& other)
    {
        std::swap(m_pObject, other.m_pObject);
        std::swap(m_pCount, other.m_pCount);
    }

    T* get() const { return m_pObject; }
    T& operator*() const { return *m_pObject; }
    T* operator->() const { return m_pObject; }
    explicit operator bool() const { return m_pObject != nullptr; }
    long useCount() const { return m_pCount ? m_pCount->useCount() : 0; }

private:
    template <class Y, class E>
    friend class TSharedPtr;

    T* m_pObject;
    Detail::XSharedCount* m_pCount;
};

template <class T, class D, class U, class E>
inline bool operator==(const TSharedPtr<T, D>& a, const TSharedPtr<U, E>& b)
{
    return a.get() == b.get();
}
template <class T, class D, class U, class E>
inline bool operator!=(const TSharedPtr<T, D>& a, const TSharedPtr<U, E>& b)
{
    return a.get() != b.get();
}

} // namespace Memory
} // namespace Kavro
