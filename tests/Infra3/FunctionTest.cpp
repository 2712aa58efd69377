// Callback records: construction, equality, the call rule and the invoke-type slot.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "Infra3/Function.h"

using namespace Kavro::Infra;

namespace {

// Counts calls of addOne, which as a plain function has no object to count in. The value outlives
// a test, so a test sets it to 0 before relying on it.
int g_plainCalls = 0;

int addOne(int value)
{
    ++g_plainCalls;
    return value + 1;
}

// Keep the body different from addOne: a linker that folds identical functions could give both one
// address, and the unequal case in EqualityRules would break.
int addTwo(int value)
{
    return value + 2;
}

// Receiver for the member calls. base lets a result tell which object was used, calls counts runs
// of add, and invokeTypeSeen keeps what add read from the invoke-type slot while it was running.
struct Target {
    int base = 0;
    int calls = 0;
    unsigned int invokeTypeSeen = 0;

    int add(int value)
    {
        ++calls;
        // Read inside the call: afterwards a test could not tell whether the slot was written
        // before or after the member ran.
        invokeTypeSeen = getFunctionInvokeType();
        return base + value;
    }
    int sub(int value) { return base - value; }
    int scaled(int value) const { return base * value; }
    int none() { return base; }
    // Joins five differently typed arguments, so a swapped or dropped one changes the text. The
    // cast to int matters: std::to_string(2.0) would give "2.000000" instead of "2".
    std::string five(int a, char b, const std::string& c, double d, long e)
    {
        return std::to_string(a) + b + c + std::to_string(static_cast<int>(d)) + std::to_string(e);
    }
};

struct Base {
    virtual ~Base() = default;
    virtual int id(int value) { return value; }
};

// The factor 10 shows which body ran: id(4) gives 40 here and 4 in Base.
struct Derived : Base {
    int id(int value) override { return value * 10; }
};

typedef TFunction1<int, int> IntProc;

} // namespace

// Plain records compare by function, member records by function and object, and types such as 7 by
// the type alone. A custom type such as 40 compares type, function and object; all bits set
// matches 40 in either order, but does not match the member type.
TEST(FunctionTest, EqualityRules)
{
    Target first;
    Target second;
    const unsigned int all = 0xFFFFFFFFu;

    struct Case {
        const char* what;
        IntProc a;
        IntProc b;
        bool equal;
    };
    const Case cases[] = {
        {"same plain function", IntProc(&addOne), IntProc(&addOne), true},
        {"different plain functions", IntProc(&addOne), IntProc(&addTwo), false},
        {"same member and object", IntProc(&Target::add, &first), IntProc(&Target::add, &first),
         true},
        {"same member, other object", IntProc(&Target::add, &first), IntProc(&Target::add, &second),
         false},
        {"other member, same object", IntProc(&Target::add, &first), IntProc(&Target::sub, &first),
         false},
        {"plain against member", IntProc(&addOne), IntProc(&Target::add, &first), false},
        {"two empty records", IntProc(), IntProc(), true},
        {"empty against plain", IntProc(), IntProc(&addOne), false},
        {"small invalid types compare only the type", IntProc(&Target::add, &first, 7),
         IntProc(&Target::sub, &second, 7), true},
        {"small invalid types differ", IntProc(&Target::add, &first, 7),
         IntProc(&Target::add, &first, 8), false},
        {"custom against all bits set", IntProc(&Target::add, &first, 40),
         IntProc(&Target::add, &first, all), true},
        {"all bits set against custom", IntProc(&Target::add, &first, all),
         IntProc(&Target::add, &first, 40), true},
        {"custom, different functions", IntProc(&Target::add, &first, 40),
         IntProc(&Target::sub, &first, all), false},
        {"custom, different objects", IntProc(&Target::add, &first, 40),
         IntProc(&Target::add, &second, 40), false},
        {"two different custom types", IntProc(&Target::add, &first, 40),
         IntProc(&Target::add, &first, 41), false},
        {"custom against member type", IntProc(&Target::add, &first, 40),
         IntProc(&Target::add, &first), false},
        {"all bits set against member type", IntProc(&Target::add, &first, all),
         IntProc(&Target::add, &first), false},
    };
    for (const Case& c : cases) {
        // Both operators are checked on each row, so that == and != cannot drift apart.
        EXPECT_EQ(c.a == c.b, c.equal) << c.what;
        EXPECT_EQ(c.a != c.b, !c.equal) << c.what;
    }
}

TEST(FunctionTest, RecordWords)
{
    Target target;
    IntProc member(&Target::add, &target);
    // The type word is 1 for a member, 2 for a plain function and 0 for an empty record. Of these
    // three, just the member record has a type name.
    EXPECT_EQ(member.type(), 1u);
    EXPECT_EQ(member.object(), &target);
    // ASSERT stops here on null, because the next check builds a std::string from the pointer.
    ASSERT_NE(member.typeName(), nullptr);
    EXPECT_NE(std::string(member.typeName()).find("Target"), std::string::npos)
        << member.typeName();

    IntProc plain(&addOne);
    EXPECT_EQ(plain.type(), 2u);
    EXPECT_EQ(plain.typeName(), nullptr);

    IntProc empty;
    EXPECT_EQ(empty.type(), 0u);
    EXPECT_EQ(empty.typeName(), nullptr);

    IntProc copy = member;
    EXPECT_TRUE(copy == member);
    copy.clear();
    EXPECT_EQ(copy.type(), 0u);
    EXPECT_EQ(copy.typeName(), nullptr);
    EXPECT_TRUE(copy == empty);
    EXPECT_TRUE(member.type() == 1u) << "clearing a copy leaves the original";
}

TEST(FunctionTest, CallsPlainMemberConstAndVirtual)
{
    Target target;
    target.base = 5;
    g_plainCalls = 0;
    EXPECT_EQ(IntProc(&addOne)(41), 42);
    EXPECT_EQ(g_plainCalls, 1);
    EXPECT_EQ(IntProc(&Target::add, &target)(3), 8);
    EXPECT_EQ(target.calls, 1);
    const Target& constant = target;
    EXPECT_EQ(IntProc(&Target::scaled, &constant)(3), 15);

    Derived derived;
    EXPECT_EQ(IntProc(&Base::id, &derived)(4), 40) << "virtual members dispatch on the object";
}

TEST(FunctionTest, EveryArgumentCount)
{
    Target target;
    target.base = 9;
    TFunction0<int> zero(&Target::none, &target);
    EXPECT_EQ(zero(), 9);

    TFunction2<int, int, int> two([](int a, int b) { return a * b; });
    EXPECT_EQ(two(6, 7), 42);

    TFunction3<int, int, int, int> three([](int a, int b, int c) { return a + b + c; });
    EXPECT_EQ(three(1, 2, 3), 6);

    TFunction4<long, char, short, int, long> four(
        [](char a, short b, int c, long d) -> long { return a + b + c + d; });
    EXPECT_EQ(four(1, 2, 3, 4), 10);

    TFunction5<std::string, int, char, const std::string&, double, long> five(&Target::five,
                                                                              &target);
    EXPECT_EQ(five(1, 'x', std::string("yz"), 2.0, 3L), "1xyz23");

    // There is no result to compare: this shows that a void return type compiles and that the call
    // returns.
    TFunction1<void, int> sink([](int) {});
    sink(1);
}

TEST(FunctionTest, InvalidTypePrintsThenCallsMember)
{
    Target target;
    target.base = 1;
    // Type 7 is reported on standard output and the member still runs: base 1 plus argument 2
    // gives 3.
    IntProc odd(&Target::add, &target, 7);
    ::testing::internal::CaptureStdout();
    const int result = odd(2);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 3);
    EXPECT_EQ(target.calls, 1);
    EXPECT_EQ(out,
              std::string("FUNCTION_FUNCTION::operator() invalid function type : 7, typeid : ") +
                  odd.typeName() + "\n");

    // Printed as a signed number, all bits set would read -1, so 4294967295 also checks the
    // unsigned format.
    IntProc allBits(&Target::add, &target, 0xFFFFFFFFu);
    ::testing::internal::CaptureStdout();
    allBits(0);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("invalid function type : 4294967295"),
              std::string::npos);
    EXPECT_EQ(target.calls, 2);
}

TEST(FunctionTest, CustomTypeSetsInvokeTypeOfCallingThread)
{
    Target target;
    IntProc custom(&Target::add, &target, 40);
    // 99 is not a value the test expects from the slot, so a 0 afterwards shows that the thread
    // really stored its reading.
    unsigned int otherThread = 99;
    std::thread([&] { otherThread = getFunctionInvokeType(); }).join();
    EXPECT_EQ(otherThread, 0u) << "never set on that thread";

    custom(1);
    EXPECT_EQ(target.invokeTypeSeen, 40u) << "stored before the call";
    EXPECT_EQ(getFunctionInvokeType(), 40u);

    std::thread([&] { otherThread = getFunctionInvokeType(); }).join();
    EXPECT_EQ(otherThread, 0u);

    // The slot keeps 40 after the call returns, so it is put back to 0 for whatever runs later on
    // this thread.
    EXPECT_TRUE(setFunctionInvokeType(0));
    EXPECT_EQ(getFunctionInvokeType(), 0u);
}
