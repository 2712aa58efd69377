#include "FileAnalzyer/SPSmartPtr.h"

#include <map>

#include "StreamAnalzyer/LogicData.h"

namespace Kavro {
namespace StreamParser {

namespace {

struct RefTable {
    CSPMutex lock;
    std::map<const void*, int> counts;
};

// Made on first use and never destroyed: file objects may be released from
// other static destructors at exit.
RefTable& Table()
{
    static RefTable* pTable = new RefTable;
    return *pTable;
}

} // namespace

namespace SPRefTable {

void AddRef(const void* pObject)
{
    RefTable& table = Table();
    CSPAutoMutexLock guard(table.lock);
    ++table.counts[pObject];
}

bool Release(const void* pObject)
{
    RefTable& table = Table();
    CSPAutoMutexLock guard(table.lock);
    auto it = table.counts.find(pObject);
    if (it == table.counts.end())
        return false;
    if (--it->second > 0)
        return false;
    table.counts.erase(it);
    return true;
}

int GetCount(const void* pObject)
{
    RefTable& table = Table();
    CSPAutoMutexLock guard(table.lock);
    auto it = table.counts.find(pObject);
    return it == table.counts.end() ? 0 : it->second;
}

} // namespace SPRefTable

} // namespace StreamParser
} // namespace Kavro
