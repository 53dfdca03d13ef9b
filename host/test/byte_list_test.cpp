/*
 * Checks which texts parseByteList takes as a list of whole numbers from 0 to 255.
 */
#include "byte_list.hpp"

#include <gtest/gtest.h>

namespace lumora {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ByteList, ReadsListsOfByteValues) {
    EXPECT_EQ(parseByteList("[1,2,255]"), (Bytes{1, 2, 255}));
    EXPECT_EQ(parseByteList("[]"), Bytes{});
    EXPECT_EQ(parseByteList(" [ 0 , 7 ]\n"), (Bytes{0, 7}));
    EXPECT_EQ(parseByteList("[0]"), (Bytes{0}));
}

TEST(ByteList, RefusesAnythingElse) {
    // An empty text has no value, whereas [] above is a valid empty list.
    for (const char* bad : {"[256]", "[-1]", "[1.5]", "[07]", "[1,]", "[,1]", "[\"a\"]", "[1e2]",
                            "[1,2", "1,2]", "[1] x", "", "[null]", "[1000]", "{}"}) {
        EXPECT_FALSE(parseByteList(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace lumora
