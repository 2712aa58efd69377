// A decryption key the parser cannot use is refused at the call that gives
// it, by both components and the manager.
#include <gtest/gtest.h>

#include <vector>

#include "ComponentsTestSupport.h"
#include "convertor/StreamConvManager.h"

using namespace ComponentsTest;

namespace {

// The three lengths that pass, each with a neighbour one byte off, and some well away from them,
// so a check by range or by multiple of eight would fail.
int LengthsToTry[] = {1, 3, 15, 16, 17, 24, 31, 32, 33, 64, 100};

bool AesCanTake(int nLen)
{
    return nLen == 16 || nLen == 24 || nLen == 32;
}

TEST(KeyRefusal, ComponentsRefuseAKeyOfALengthAesCannotTake)
{
    // Longer than the largest length tried (100), so one buffer serves each call and only the
    // stated length varies.
    std::vector<uint8_t> key(128, 0x5A);
    KavroTest::TempDir dir("keys");
    for (int nLen : LengthsToTry) {
        SCOPED_TRACE(nLen);
        auto s2s = Make<IStreamToStream>("UNKNOWN", "ts");
        ASSERT_TRUE(s2s);
        // Compares both ways: 17 has to give false and 24 true, so refusing everything fails too.
        EXPECT_EQ(AesCanTake(nLen), s2s->setOptionData("encryptkey_aes", key.data(), nLen));

        auto s2f = Make<IStreamToFile>("UNKNOWN", "avi");
        ASSERT_TRUE(s2f);
        NullData sink;
        // Here the output is opened before the key is given, unlike the stream component above.
        ASSERT_TRUE(s2f->openToCallback(ConvertDataProc(&NullData::on, &sink)));
        EXPECT_EQ(AesCanTake(nLen), s2f->setOptionData("encryptkey_aes", key.data(), nLen));
    }
}

TEST(KeyRefusal, ManagerKeepsNoKeyTheParserRefused)
{
    CStreamConvManager& m = CStreamConvManager::Instance();
    NullData sink;
    int h = 0;
    ASSERT_EQ(SC_OK, m.CreateCallbackHandle(SC_TYPE_AVI, &NullData::onRaw, &sink, &h, 0));
    std::vector<uint8_t> key(33, 1);
    EXPECT_EQ(SC_ERR_ARGUMENT, m.SetDecryptKey(h, 1, key.data(), 33));
    // The context starts without a key, so a pointer here would mean the refused 33 bytes were
    // stored.
    EXPECT_EQ(nullptr, m.GetContext(h)->m_pKey);
    EXPECT_EQ(SC_OK, m.SetDecryptKey(h, 1, key.data(), 32));
    ASSERT_NE(nullptr, m.GetContext(h)->m_pKey);
    EXPECT_EQ(32, m.GetContext(h)->m_nKeyLen);
    // A refusal later leaves the key in force.
    EXPECT_EQ(SC_ERR_ARGUMENT, m.SetDecryptKey(h, 1, key.data(), 17));
    // A length of 17 would show that the refused call had overwritten the accepted key's record.
    EXPECT_EQ(32, m.GetContext(h)->m_nKeyLen);
    m.Destroy(h);
}

} // namespace
