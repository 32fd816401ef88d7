#include "core/decimal.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>

namespace mendro {
namespace {

// The edges of the digit count, and the largest value, which fills the whole buffer.
TEST(Decimal, DigitsWithoutSignOrLeadingZeros) {
  struct Case {
    std::uint64_t value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {7, "7"},
      {9, "9"},
      {10, "10"},
      {100, "100"},
      {4194304, "4194304"},
      {10000000000000000000u, "10000000000000000000"},
      {UINT64_MAX, "18446744073709551615"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecimalText(c.value).view(), c.text);
    std::string out = "pid ";
    append_decimal(out, c.value);
    EXPECT_EQ(out, std::string("pid ") + c.text);
  }
}

} // namespace
} // namespace mendro
