// Callback records: small copyable values naming a plain function, or a member
// function with its object, that can be compared and called (TFunction0..5).
#pragma once

#include <cstring>
#include <typeinfo>
#include <utility>

namespace Kavro {
namespace Infra {

// The calling thread's invoke-type slot: a call through a record of a custom
// type word (16 and above) stores that word here first.
bool setFunctionInvokeType(unsigned int type);
unsigned int getFunctionInvokeType();

namespace FunctionDetail {

enum : unsigned int {
    typeEmpty = 0,
    typeMember = 1,
    typePlain = 2,
    typeCustom = 16,       // first of the custom member kinds
    typeAny = 0xFFFFFFFFu, // equal to any custom kind
};

// Readable name of a type from its typeid name; the text lives for the process.
const char* readableTypeName(const char* mangled);

template <class P>
const char* objectTypeName()
{
    static const char* const name = readableTypeName(typeid(P*).name());
    return name;
}

void printInvalidType(unsigned int type, const char* typeName);

} // namespace FunctionDetail

// Shared body of the TFunctionN templates. The function word is a buffer big
// enough for a member-function pointer (two words on this ABI), zero-padded so
// that records compare byte for byte; a member record also keeps the thunk that
// knows the object's class.
template <class R, class... A>
class TFunctionBase {
public:
    typedef R (*PlainProc)(A...);

    TFunctionBase() { std::memset(m_function, 0, sizeof(m_function)); }

    // Plain function: type 2, no object, no type name.
    TFunctionBase(PlainProc proc) // NOLINT: implicit on purpose
    {
        std::memset(m_function, 0, sizeof(m_function));
        std::memcpy(m_function, &proc, sizeof(proc));
        m_type = FunctionDetail::typePlain;
    }

    // Member function of an object: type 1 unless another type word is given.
    template <class O, class P>
    TFunctionBase(R (O::*proc)(A...), P* object, unsigned int type = FunctionDetail::typeMember)
    {
        setMember<O, R (O::*)(A...), P>(proc, static_cast<O*>(object), type);
    }

    template <class O, class P>
    TFunctionBase(R (O::*proc)(A...) const, const P* object,
                  unsigned int type = FunctionDetail::typeMember)
    {
        setMember<const O, R (O::*)(A...) const, P>(proc, static_cast<const O*>(object), type);
    }

    // Sets the type word to 0 and the type name to null.
    void clear()
    {
        m_type = FunctionDetail::typeEmpty;
        m_typeName = nullptr;
    }

    unsigned int type() const { return m_type; }
    const char* typeName() const { return m_typeName; }
    void* object() const { return m_object; }

    bool operator==(const TFunctionBase& other) const
    {
        if (m_type < FunctionDetail::typeCustom || other.m_type < FunctionDetail::typeCustom) {
            if (m_type != other.m_type)
                return false;
            if (m_type == FunctionDetail::typeMember)
                return sameFunction(other) && m_object == other.m_object;
            if (m_type == FunctionDetail::typePlain)
                return sameFunction(other);
            return true;
        }
        if (m_type != other.m_type && m_type != FunctionDetail::typeAny &&
            other.m_type != FunctionDetail::typeAny)
            return false;
        return sameFunction(other) && m_object == other.m_object;
    }
    bool operator!=(const TFunctionBase& other) const { return !(*this == other); }

    R operator()(A... args) const
    {
        switch (m_type) {
        case FunctionDetail::typeMember:
            return callMember(std::forward<A>(args)...);
        case FunctionDetail::typePlain: {
            PlainProc proc;
            std::memcpy(&proc, m_function, sizeof(proc));
            if (!proc)
                return R();
            return proc(std::forward<A>(args)...);
        }
        default:
            break;
        }
        if (m_type >= FunctionDetail::typeCustom && m_type != FunctionDetail::typeAny) {
            setFunctionInvokeType(m_type);
            return callMember(std::forward<A>(args)...);
        }
        FunctionDetail::printInvalidType(m_type, m_typeName);
        return callMember(std::forward<A>(args)...);
    }

private:
    typedef R (*Thunk)(const unsigned char* function, void* object, A... args);

    template <class O, class M, class P>
    void setMember(M proc, O* object, unsigned int type)
    {
        static_assert(sizeof(M) <= sizeof(m_function),
                      "member-function pointer does not fit the record");
        std::memset(m_function, 0, sizeof(m_function));
        std::memcpy(m_function, &proc, sizeof(proc));
        m_thunk = &callThunk<O, M>;
        m_object = const_cast<void*>(static_cast<const void*>(object));
        m_type = type;
        m_typeName = FunctionDetail::objectTypeName<P>();
    }

    template <class O, class M>
    static R callThunk(const unsigned char* function, void* object, A... args)
    {
        M proc;
        std::memcpy(&proc, function, sizeof(proc));
        return (static_cast<O*>(object)->*proc)(std::forward<A>(args)...);
    }

    // Records made from a plain function (or empty ones) hold no member thunk.
    R callMember(A... args) const
    {
        if (!m_thunk)
            return R();
        return m_thunk(m_function, m_object, std::forward<A>(args)...);
    }

    bool sameFunction(const TFunctionBase& other) const
    {
        return std::memcmp(m_function, other.m_function, sizeof(m_function)) == 0;
    }

    unsigned char m_function[2 * sizeof(void*)];
    Thunk m_thunk = nullptr;
    void* m_object = nullptr;
    unsigned int m_type = FunctionDetail::typeEmpty;
    const char* m_typeName = nullptr;
};

template <class R>
class TFunction0 : public TFunctionBase<R> {
public:
    using TFunctionBase<R>::TFunctionBase;
    TFunction0() = default;
};

template <class R, class A1>
class TFunction1 : public TFunctionBase<R, A1> {
public:
    using TFunctionBase<R, A1>::TFunctionBase;
    TFunction1() = default;
};

template <class R, class A1, class A2>
class TFunction2 : public TFunctionBase<R, A1, A2> {
public:
    using TFunctionBase<R, A1, A2>::TFunctionBase;
    TFunction2() = default;
};

template <class R, class A1, class A2, class A3>
class TFunction3 : public TFunctionBase<R, A1, A2, A3> {
public:
    using TFunctionBase<R, A1, A2, A3>::TFunctionBase;
    TFunction3() = default;
};

template <class R, class A1, class A2, class A3, class A4>
class TFunction4 : public TFunctionBase<R, A1, A2, A3, A4> {
public:
    using TFunctionBase<R, A1, A2, A3, A4>::TFunctionBase;
    TFunction4() = default;
};

template <class R, class A1, class A2, class A3, class A4, class A5>
class TFunction5 : public TFunctionBase<R, A1, A2, A3, A4, A5> {
public:
    using TFunctionBase<R, A1, A2, A3, A4, A5>::TFunctionBase;
    TFunction5() = default;
};

} // namespace Infra
} // namespace Kavro
