// A test program that runs one shard of its tests (GTEST_TOTAL_SHARDS and
// GTEST_SHARD_INDEX, set by CTest) has chosen its tests before the first one
// starts; the variables are then taken out of its environment, so that a
// test that runs the program again for one named test gets that test, not
// its shard of it. Linked into every test program as an object.
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class ShardEnvironment : public testing::EmptyTestEventListener {
    void OnTestProgramStart(const testing::UnitTest&) override
    {
        unsetenv("GTEST_TOTAL_SHARDS");
        unsetenv("GTEST_SHARD_INDEX");
    }
};

const bool g_registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new ShardEnvironment);
    return true;
}();

} // namespace
