// The factory registry: registration, lookups and their errors, typed lookups
// and the list of class names.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ComponentTestSupport.h"
#include "Infra3/Error.h"

using namespace ComponentTest;

namespace {

// A null result can mean that no factory was found or that it has another type, because the cast
// gives null for both. The client is checked here for callers, as a local lookup must not return
// one.
ITestThing::IFactory* lookUp(const char* iid, const char* className)
{
    IClient* client = reinterpret_cast<IClient*>(1); // must be reset
    const ClassID classId = {className};
    IFactoryUnknown* factory = getComponentFactory(iid, classId, ServerInfo::local, &client);
    EXPECT_EQ(nullptr, client);
    return dynamic_cast<ITestThing::IFactory*>(factory);
}

} // namespace

// The factory of each round is removed before the next one registers, so the three interfaces are
// tested apart. Both the plain name "Local" and the name held by ClassID::local must lead to it.
TEST(ComponentFactoryTest, ConvertorFactoriesAreFoundAndCreateObjects)
{
    const char* const iids[] = {"StreamToStream", "StreamToFile", "FileToFile"};
    for (const char* iid : iids) {
        SCOPED_TRACE(iid);
        CTestFactory factory(iid, "Local");
        Kavro::Infra::setLastError(0);
        ITestThing::IFactory* found = lookUp(iid, "Local");
        ASSERT_EQ(&factory, found);
        EXPECT_EQ(0, Kavro::Infra::getLastError());
        EXPECT_EQ(found, lookUp(iid, ClassID::local.name));

        IClient* client = nullptr;
        // A local object has no client behind it, so the smart pointer gets a null one and must
        // still work.
        TComPtr<ITestThing> thing(found->create(42), client);
        ASSERT_TRUE(static_cast<bool>(thing));
        EXPECT_EQ(42, thing->value());
    }
}

// The typed lookup takes the interface name from the type and then checks the factory found.
// IOtherThing therefore gets null although a factory is registered, and no cast is left to the
// caller.
TEST(ComponentFactoryTest, TypedLookupChecksTheFactoryType)
{
    CTestFactory streams("StreamToStream", "Local");
    CTestFactory files("StreamToFile", "Local"); // a factory of the wrong type
    IClient* client = nullptr;
    EXPECT_EQ(&streams,
              getComponentFactory<ITestThing>(ClassID::local, ServerInfo::local, &client));
    EXPECT_EQ(nullptr,
              getComponentFactory<IOtherThing>(ClassID::local, ServerInfo::local, &client));
    EXPECT_EQ(&streams, getComponentFactory<ITestThing>(ClassID::local, -1, &client));
    EXPECT_EQ(nullptr, client);
}

// The interface is looked up first and the class second, so the error tells which of the two was
// unknown. Names must match exactly: lower case fails, and "Local.part" is not cut at the dot. A
// null interface name is reported as not found.
TEST(ComponentFactoryTest, FailedLookupsLeaveTheirErrorAndText)
{
    CTestFactory factory("FactoryTestKnown", "Local");
    struct Case {
        const char* iid;
        const char* className;
        int error;
        const char* text;
    } const cases[] = {
        {"FactoryTestNeverRegistered", "Local", errInterfaceNotFound,
         "Component error: interface not found!"},
        {"FactoryTestKnown", "Elsewhere", errClassNotFound, "Component error: class not found!"},
        {"FactoryTestKnown", "Local.part", errClassNotFound, "Component error: class not found!"},
        {"factorytestknown", "Local", errInterfaceNotFound,
         "Component error: interface not found!"},
        {nullptr, "Local", errInterfaceNotFound, "Component error: interface not found!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.iid ? c.iid : "(null)") + "/" + c.className);
        // Cleared for each case so that the error of the one before cannot pass for this one.
        Kavro::Infra::setLastError(0);
        EXPECT_EQ(nullptr, lookUp(c.iid, c.className));
        EXPECT_EQ(c.error, Kavro::Infra::getLastError());
        EXPECT_STREQ(c.text, Kavro::Infra::lookupErrorMessage(Kavro::Infra::getLastError()));
    }
}

TEST(ComponentFactoryTest, AllComponentErrorTextsAreRegistered)
{
    CTestFactory factory("FactoryTestTexts", "Local");
    EXPECT_STREQ("Component error: tring login!", Kavro::Infra::lookupErrorMessage(errTryingLogin));
    EXPECT_STREQ("Component error: creating object failed!",
                 Kavro::Infra::lookupErrorMessage(errCreateObjectFailed));
    EXPECT_STREQ("Component error: User or password not valid!",
                 Kavro::Infra::lookupErrorMessage(errUserOrPasswordInvalid));
    // A code without a registered text gives an empty string and not null, which EXPECT_STREQ
    // would reject.
    EXPECT_STREQ("", Kavro::Infra::lookupErrorMessage(errNotSupported));
}

// Removal empties the entry but keeps its name, so a lookup can tell a factory that has gone from
// one that was not registered: the first is null without an error, the second sets one.
TEST(ComponentFactoryTest, RemovedFactoryIsNullWithoutErrorAndStillListed)
{
    {
        CTestFactory factory("FactoryTestRemoved", "Zeta");
        CTestFactory other("FactoryTestRemoved", "Alpha");
        ClassIDList listed("FactoryTestRemoved");
        ASSERT_EQ(2u, listed.size());
        // The names come out sorted: "Zeta" was registered first, but "Alpha" is listed first.
        EXPECT_EQ("Alpha", std::string(listed[0].c_str()));
        EXPECT_EQ("Zeta", std::string(listed[1].c_str()));
    }
    // An odd value instead of 0 shows that the lookup leaves the error alone and does not clear it
    // either.
    Kavro::Infra::setLastError(12345);
    EXPECT_EQ(nullptr, lookUp("FactoryTestRemoved", "Zeta"));
    EXPECT_EQ(12345, Kavro::Infra::getLastError());

    ClassIDList listed("FactoryTestRemoved");
    ASSERT_EQ(2u, listed.size());
    EXPECT_EQ("Zeta", std::string(listed[1].c_str()));

    ClassIDList none("FactoryTestNothingHere");
    EXPECT_EQ(0u, none.size());
}

// An interface and class pair holds one factory, and removal goes by the pair and not by the
// factory. When the second goes, the first does not come back by itself.
TEST(ComponentFactoryTest, LaterFactoryOfAPairReplacesTheEarlier)
{
    CTestFactory first("FactoryTestReplace", "Local");
    {
        CTestFactory second("FactoryTestReplace", "Local");
        EXPECT_EQ(&second, lookUp("FactoryTestReplace", "Local"));
    }
    // The second one's removal cleared the pair, whoever held it.
    EXPECT_EQ(nullptr, lookUp("FactoryTestReplace", "Local"));
    // The object is still alive, so registering it again is enough to make it reachable.
    first.addToRegistry("FactoryTestReplace");
    EXPECT_EQ(&first, lookUp("FactoryTestReplace", "Local"));
}

// The address of ServerInfo::local selects the local path, not its contents, so code that passes a
// copy gets the client path instead.
TEST(ComponentFactoryTest, OnlyTheLocalServerInfoItselfIsTheLocalPath)
{
    CTestFactory factory("FactoryTestLocal", "Local");
    // A copy with the same zero contents is a server: the client path is
    // taken, and with no client factory under "Client" it fails.
    const ServerInfo copy = ServerInfo::local;
    IClient* client = nullptr;
    EXPECT_EQ(nullptr, getComponentFactory("FactoryTestLocal", ClassID::local, copy, &client));
    EXPECT_EQ(nullptr, client);
    EXPECT_EQ(&factory,
              getComponentFactory("FactoryTestLocal", ClassID::local, ServerInfo::local, &client));
}
