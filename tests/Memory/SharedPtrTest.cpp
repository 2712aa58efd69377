/*
 * Checks the ownership rules of TSharedPtr: when the count rises and falls, and that the object
 * goes exactly once, with its last owner. Tracked makes destruction visible by adding one to a
 * counter owned by the test, so the tests compare that counter with useCount() after each copy,
 * assignment, reset or scope end. Other cases cover array deletion and copies made on several
 * threads at once.
 */
#include "Memory/SharedPtr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

using Kavro::Memory::TSharedPtr;
using Kavro::Memory::XArrayDeleter;

namespace {

struct Tracked {
    // The counter is borrowed, so it must outlive each owner; the tests declare it before their
    // pointers for that reason.
    explicit Tracked(int* pDeaths) : m_pDeaths(pDeaths) {}
    virtual ~Tracked() { ++*m_pDeaths; }
    int* m_pDeaths;
};

struct Derived : Tracked {
    explicit Derived(int* pDeaths) : Tracked(pDeaths) {}
    int nValue = 7;
};

// A base without a virtual destructor: the count block must still delete the
// object as the type it was made with.
struct PlainBase {
    int nTag = 1;
};
struct PlainDerived : PlainBase {
    std::vector<int> data = std::vector<int>(16, 3);
};

} // namespace

TEST(SharedPtrTest, EmptyPointer)
{
    TSharedPtr<Tracked> p;
    EXPECT_EQ(nullptr, p.get());
    EXPECT_FALSE(p);
    EXPECT_EQ(0, p.useCount());
    TSharedPtr<Tracked> q(p);
    EXPECT_FALSE(q);
    p.reset();
    EXPECT_FALSE(p);
}

TEST(SharedPtrTest, CopiesShareAndLastOwnerDeletesOnce)
{
    int deaths = 0;
    {
        TSharedPtr<Tracked> a(new Tracked(&deaths));
        EXPECT_EQ(1, a.useCount());
        {
            TSharedPtr<Tracked> b(a);
            TSharedPtr<Tracked> c;
            c = b;
            EXPECT_EQ(3, a.useCount());
            EXPECT_EQ(a.get(), c.get());
            EXPECT_TRUE(a == c);
        }
        EXPECT_EQ(1, a.useCount());
        EXPECT_EQ(0, deaths);
    }
    EXPECT_EQ(1, deaths);
}

TEST(SharedPtrTest, AssignmentReleasesThePreviousObject)
{
    int deathsA = 0, deathsB = 0;
    TSharedPtr<Tracked> a(new Tracked(&deathsA));
    TSharedPtr<Tracked> b(new Tracked(&deathsB));
    a = b;
    EXPECT_EQ(1, deathsA);
    EXPECT_EQ(0, deathsB);
    EXPECT_EQ(2, b.useCount());
    a = a; // self-assignment keeps the object
    EXPECT_EQ(2, b.useCount());
    b.reset();
    EXPECT_EQ(0, deathsB);
    // After b.reset() a is the last owner of the second object, so this reset deletes it. The
    // replacement counts in deathsA again, which therefore ends at 2.
    a.reset(new Tracked(&deathsA));
    EXPECT_EQ(1, deathsB);
    a.reset();
    EXPECT_EQ(2, deathsA);
}

TEST(SharedPtrTest, DerivedObjectIsDeletedAsItsOwnType)
{
    int deaths = 0;
    {
        TSharedPtr<Tracked> base(new Derived(&deaths));
        TSharedPtr<Derived> derived(new Derived(&deaths));
        TSharedPtr<Tracked> shared(derived);
        EXPECT_EQ(2, derived.useCount());
        EXPECT_EQ(7, static_cast<Derived*>(shared.get())->nValue);
        // base was the only owner of the first Derived, so that one dies here (deaths 1). All
        // three pointers then share the second, which dies once at the scope end (deaths 2).
        base = derived;
        EXPECT_EQ(1, deaths);
    }
    EXPECT_EQ(2, deaths);

    // No virtual destructor: the derived member vector must still be freed
    // (AddressSanitizer reports a leak otherwise).
    TSharedPtr<PlainBase> plain(new PlainDerived);
    EXPECT_EQ(1, plain->nTag);
}

TEST(SharedPtrTest, ArrayDeleterReleasesByteArrays)
{
    // new[] paired with delete[]: AddressSanitizer flags a mismatch otherwise.
    TSharedPtr<unsigned char, XArrayDeleter> bytes(new unsigned char[64]);
    std::memset(bytes.get(), 0xAB, 64);
    TSharedPtr<unsigned char, XArrayDeleter> copy = bytes;
    bytes.reset();
    EXPECT_EQ(0xAB, copy.get()[63]);
    // Six bytes hold the five letters and the terminating zero.
    TSharedPtr<char, XArrayDeleter> text(new char[6]);
    std::strcpy(text.get(), "hello");
    EXPECT_EQ('h', *text);
}

TEST(SharedPtrTest, CopiesOnManyThreadsCountCorrectly)
{
    int deaths = 0;
    TSharedPtr<Tracked> root(new Tracked(&deaths));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Capturing by value gives each thread its own owner of the object. Every pass adds two
        // more, local and other, and drops both.
        threads.emplace_back([root]() {
            for (int i = 0; i < 20000; ++i) {
                TSharedPtr<Tracked> local(root);
                TSharedPtr<Tracked> other;
                other = local;
            }
        });
    }
    // The threads' captured copies count as owners, so the count is back to 1 only after all
    // joins.
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(1, root.useCount());
    EXPECT_EQ(0, deaths);
    root.reset();
    EXPECT_EQ(1, deaths);
}
