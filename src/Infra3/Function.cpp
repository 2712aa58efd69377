/*
 * Keeps the per-thread invoke type that custom callback records store before a call, and supplies
 * the type names used in their diagnostics. The function statics here are heap objects that are
 * never deleted, so they stay usable during exit.
 */
#include "Infra3/Function.h"

#include <cxxabi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "Infra3/ThreadLocalSlot.h"

namespace Kavro {
namespace Infra {

namespace {

// Never destroyed: callbacks may still run while other statics are torn down.
CThreadLocalSlot& invokeTypeSlot()
{
    static CThreadLocalSlot* slot = new CThreadLocalSlot;
    return *slot;
}

} // namespace

bool setFunctionInvokeType(unsigned int type)
{
    // The number itself is stored in the pointer-sized slot, so nothing is allocated or freed.
    return invokeTypeSlot().set(reinterpret_cast<void*>(static_cast<uintptr_t>(type)));
}

unsigned int getFunctionInvokeType()
{
    void* value = nullptr;
    invokeTypeSlot().get(&value);
    return static_cast<unsigned int>(reinterpret_cast<uintptr_t>(value));
}

namespace FunctionDetail {

const char* readableTypeName(const char* mangled)
{
    static std::mutex* lock = new std::mutex;
    static std::set<std::string>* names = new std::set<std::string>;
    int status = 0;
    char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    // A name that cannot be demangled is used as it stands.
    std::string name = (status == 0 && readable) ? readable : mangled;
    std::free(readable);
    std::lock_guard<std::mutex> guard(*lock);
    // Set nodes do not move on later inserts, so the returned text stays valid, and equal names
    // share one entry.
    return names->insert(name).first->c_str();
}

void printInvalidType(unsigned int type, const char* typeName)
{
    std::printf("FUNCTION_FUNCTION::operator() invalid function type : %u, typeid : %s\n", type,
                typeName ? typeName : "(null)");
}

} // namespace FunctionDetail

} // namespace Infra
} // namespace Kavro
