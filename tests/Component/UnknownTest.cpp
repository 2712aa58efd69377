// Reference counting of component objects, the smart pointer, the object table
// and the per-thread client tag.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "Component/SingletonFactory.h"
#include "ComponentTestSupport.h"
#include "Infra3/Error.h"

using namespace ComponentTest;
using Kavro::Component::Detail::CObjectTable;

// Member calls and free functions are mixed on purpose, since both must work on the same count. It
// goes 1, 2, 3, 2, 1, 0, and the object is destroyed at 0.
TEST(UnknownTest, CountRisesAndFallsAndLastReleaseDestroys)
{
    const int before = CTestThing::alive();
    CTestThing* thing = new CTestThing;
    EXPECT_EQ(1, getRefCount(thing));
    EXPECT_EQ(2, thing->addRef());
    EXPECT_EQ(3, addRefObject(thing));
    EXPECT_EQ(2, thing->release());
    EXPECT_EQ(1, releaseObject(thing));
    EXPECT_EQ(before + 1, CTestThing::alive());
    EXPECT_EQ(0, thing->release());
    EXPECT_EQ(before, CTestThing::alive());
}

TEST(UnknownTest, NullObjectsAreIgnoredOrReported)
{
    EXPECT_EQ(0, addRefObject(nullptr));
    EXPECT_EQ(0, releaseObject(nullptr));

    // Clears the error so that the code read next comes from the call under test. The two
    // functions report a null object differently: one as a failed creation, the other as a failed
    // instance lookup.
    Kavro::Infra::setLastError(0);
    EXPECT_EQ(nullptr, initCreatedObject(nullptr));
    EXPECT_EQ(errCreateObjectFailed, Kavro::Infra::getLastError());
    EXPECT_EQ(nullptr, initExistingObject(nullptr));
    EXPECT_EQ(errGetInstanceFailed, Kavro::Infra::getLastError());
}

TEST(UnknownTest, CreatedObjectIsHandedOutWithoutAReference)
{
    CTestThing* thing = new CTestThing;
    // A fresh object is not handed out yet: the first existing-object hand-out
    // only marks it, the next one counts a new holder.
    EXPECT_EQ(thing, initExistingObject(thing));
    EXPECT_EQ(1, getRefCount(thing));
    EXPECT_EQ(thing, initExistingObject(thing));
    EXPECT_EQ(2, getRefCount(thing));
    // Goes from 2 to 1, so the object lives on and its last reference is given up further below.
    EXPECT_EQ(1, decreaseRefCount(thing));

    CTestThing* created = new CTestThing;
    EXPECT_EQ(created, initCreatedObject(created));
    EXPECT_EQ(1, getRefCount(created));
    // Unlike thing above, this object was already marked by initCreatedObject, so the first
    // existing-object hand-out counts a holder and the count rises to 2.
    EXPECT_EQ(created, initExistingObject(created));
    EXPECT_EQ(2, getRefCount(created));

    EXPECT_EQ(0, thing->release());
    EXPECT_EQ(1, created->release());
    EXPECT_EQ(0, created->release());
}

TEST(UnknownTest, VersionComesFromTheImplementation)
{
    CTestThing* thing = new CTestThing;
    Kavro::Infra::CModuleVersion version = thing->getVersion();
    EXPECT_STREQ("TestThing", version.szName);
    EXPECT_EQ(3, version.nPatch);
    // The implementation passes the revision as the text "45", and it is read back as a number.
    EXPECT_EQ(45, version.nRevision);
    releaseObject(thing);
}

TEST(ComPtrTest, CopiesAssignmentsAndDestructionKeepTheCount)
{
    const int before = CTestThing::alive();
    {
        // The pointer takes over the reference the new object was born with and adds none, so the
        // count below is 1.
        TComPtr<ITestThing> first(new CTestThing(7), nullptr);
        ASSERT_TRUE(static_cast<bool>(first));
        EXPECT_EQ(7, first->value());
        // A plain pointer for watching the count. It holds no reference and may be used only while
        // a smart pointer keeps the object alive.
        IUnknown* raw = first.operator->();
        EXPECT_EQ(1, getRefCount(raw));
        {
            TComPtr<ITestThing> copy(first);
            EXPECT_EQ(2, getRefCount(raw));
            TComPtr<ITestThing> assigned;
            EXPECT_FALSE(static_cast<bool>(assigned));
            assigned = copy;
            EXPECT_EQ(3, getRefCount(raw));
            assigned = assigned; // self-assignment keeps the count
            EXPECT_EQ(3, getRefCount(raw));
            TComPtr<ITestThing> other(new CTestThing(8), nullptr);
            // The first object drops from 3 to 2, held by first and copy, while the object with
            // value 8 is now held by other and assigned.
            assigned = other; // the old object loses the reference
            EXPECT_EQ(2, getRefCount(raw));
            EXPECT_EQ(8, assigned->value());
        }
        // Leaving the block destroyed copy, assigned and other. That removes one reference from
        // the first object and destroys the second, so one object more than before is alive.
        EXPECT_EQ(1, getRefCount(raw));
        EXPECT_EQ(before + 1, CTestThing::alive());
    }
    EXPECT_EQ(before, CTestThing::alive());
}

TEST(ComPtrTest, ObjectOfAnotherInterfaceIsReleased)
{
    const int before = CTestThing::alive();
    Kavro::Infra::setLastError(0);
    // CTestThing does not implement IOtherThing, so the pointer stays empty. It still has to
    // release the object it was given, or the live count below would be one too high.
    TComPtr<IOtherThing> wrong(new CTestThing, nullptr);
    EXPECT_FALSE(static_cast<bool>(wrong));
    EXPECT_EQ(before, CTestThing::alive());

    TComPtr<ITestThing> none(nullptr, nullptr);
    EXPECT_FALSE(static_cast<bool>(none));
    EXPECT_EQ(errCreateObjectFailed, Kavro::Infra::getLastError());
}

// Object table: a factory keeps its live objects and hands them out again.
class CValueMatcher : public CObjectTable::IMatcher {
public:
    explicit CValueMatcher(int value) : m_nValue(value) {}
    bool match(IUnknown* object) override
    {
        // The static cast relies on the table holding nothing but CTestThing objects; the matcher
        // must not be used on a table with other types.
        return static_cast<CTestThing*>(object)->value() == m_nValue;
    }

private:
    int m_nValue;
};

TEST(ObjectTableTest, FoundObjectsGetAReferenceAndLeaveTheTableAtZero)
{
    const int before = CTestThing::alive();
    CObjectTable table;
    CTestThing* one = new CTestThing(1);
    CTestThing* two = new CTestThing(2);
    // In these tests add and find are called between lock and unlock, while count and get are
    // called without them.
    table.lock();
    table.add(one);
    table.add(two);
    table.unlock();
    EXPECT_EQ(2u, table.count());
    // Objects keep the order in which they were added. Getting one by index takes no reference, as
    // the count of 1 below shows.
    EXPECT_EQ(one, table.get(0));
    EXPECT_EQ(two, table.get(1));
    EXPECT_EQ(1, getRefCount(one));

    // A table object is not marked by initCreatedObject: the table does that.
    EXPECT_EQ(one, initCreatedObject(one));
    // This hand-out therefore only marks the object and its count stays 1. An object outside a
    // table would have reached 2 after the same two calls.
    EXPECT_EQ(one, initExistingObject(one));
    EXPECT_EQ(1, getRefCount(one));

    CValueMatcher matchTwo(2);
    CValueMatcher matchNone(3);
    table.lock();
    // A match gets a reference for the caller, which is why two has a count of 2 afterwards. A
    // miss gives null.
    EXPECT_EQ(two, table.find(matchTwo));
    EXPECT_EQ(nullptr, table.find(matchNone));
    table.unlock();
    EXPECT_EQ(2, getRefCount(two));

    EXPECT_EQ(1, releaseObject(two));
    EXPECT_EQ(2u, table.count());
    // The last release also takes the object out of the table, without any call on the table here.
    // The release before it left a count of 1, so both entries stayed.
    EXPECT_EQ(0, releaseObject(two));
    EXPECT_EQ(1u, table.count());
    EXPECT_EQ(one, table.get(0));
    EXPECT_EQ(0, releaseObject(one));
    EXPECT_EQ(0u, table.count());
    EXPECT_EQ(before, CTestThing::alive());
}

namespace {
IUnknown* createTableThing(const ServerInfo*)
{
    return new CTestThing(9);
}
} // namespace

TEST(ObjectTableTest, NamedComponentLeavesItsTableWhenDestroyed)
{
    const int before = CTestThing::alive();
    ASSERT_TRUE(registerComponentCreator("TableNamed", &createTableThing));
    CObjectTable table;
    IUnknown* thing = createNamedComponent("TableNamed", nullptr);
    ASSERT_NE(nullptr, thing);
    table.lock();
    table.add(thing);
    table.unlock();
    // The object was created by name and joined the table later, yet its last release must still
    // remove it there. Otherwise the table would keep a pointer to a destroyed object.
    EXPECT_EQ(0, releaseObject(thing));
    EXPECT_EQ(0u, table.count());
    EXPECT_EQ(before, CTestThing::alive());
}

TEST(ObjectTableTest, ReleaseAndFindRaceNeverHandsOutADeadObject)
{
    // One thread releases table objects while another finds them under the
    // table lock; a found object always still has a holder.
    CObjectTable table;
    const int rounds = 500;
    for (int i = 0; i < rounds; ++i) {
        CTestThing* thing = new CTestThing(5);
        // The object is added before the releasing thread starts, so it is in the table before its
        // last reference can go.
        table.lock();
        table.add(thing);
        table.unlock();
        std::thread releaser([thing] { releaseObject(thing); });
        CValueMatcher match(5);
        table.lock();
        // If find comes first, it adds a reference and the object outlives the other thread's
        // release. If the release has already brought the count to zero, find must give null.
        IUnknown* found = table.find(match);
        if (found) {
            EXPECT_GE(getRefCount(found), 1);
        }
        table.unlock();
        releaser.join();
        if (found) {
            // After the join, the reference from find is the last one, so this release destroys
            // the object. In either case the table is empty again for the next round.
            EXPECT_EQ(0, releaseObject(found));
        }
        EXPECT_EQ(0u, table.count());
    }
}

TEST(ThreadClientTagTest, NullClientIsRefusedAndOtherThreadsReadZero)
{
    EXPECT_FALSE(setThreadClientTag(nullptr));
    // Starts at -1 so that a tag of 0 read by the new thread differs from no answer. The join
    // makes sure the thread has written it before the check.
    int seen = -1;
    std::thread([&seen] { seen = getThreadClientTag(); }).join();
    EXPECT_EQ(0, seen);
}
