// SHA-256 against the standard's examples and sha256sum, whatever the pieces
// the message comes in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Utils/Sha256.h"

using Kavro::Utils::CSha256;

TEST(Sha256, StandardMessagesGiveTheirDigests)
{
    struct Case {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // 55, 56 and 64 bytes: the padding's edges.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.size());
        CSha256 whole;
        whole.input(c.message.data(), c.message.size());
        EXPECT_EQ(c.digest, whole.hex());
        // In uneven pieces, with the digest asked for on the way.
        CSha256 pieces;
        size_t nAt = 0, nStep = 1;
        while (nAt < c.message.size()) {
            const size_t n = std::min(nStep, c.message.size() - nAt);
            pieces.input(c.message.data() + nAt, n);
            nAt += n;
            nStep = nStep * 3 + 1;
            pieces.hex();
        }
        EXPECT_EQ(c.digest, pieces.hex());
        EXPECT_EQ(c.message.size(), pieces.length());
    }
    CSha256 again;
    again.input("abc", 3);
    again.reset();
    EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", again.hex());
    // A copy goes on from the state it was taken at, apart from its original.
    CSha256 ab;
    ab.input("ab", 2);
    CSha256 copy(ab);
    copy.input("c", 1);
    ab.input("x", 1);
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", copy.hex());
    ab = copy;
    EXPECT_EQ(copy.hex(), ab.hex());
    EXPECT_EQ(3u, ab.length());
}
