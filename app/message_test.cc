/*
 * Pins the text Message builds from numbers and from several pieces.
 */
#include "app/message.h"

#include <cstdint>

#include "gtest/gtest.h"

namespace {

TEST(MessageTest, NumbersUseTheDefaultStreamFormat) {
  EXPECT_EQ("50", Message(50.0));
  EXPECT_EQ("37.25", Message(37.25));
  // A million needs seven digits, one more than the default precision, hence the exponent.
  EXPECT_EQ("1e+06", Message(1e6));
  EXPECT_EQ("-5", Message(std::int32_t{-5}));
}

TEST(MessageTest, JoinsPiecesWithNothingBetween) {
  EXPECT_EQ("目标: h:502  从站=1", Message("目标: ", "h", ":", 502, "  从站=", 1));
}

}  // namespace
