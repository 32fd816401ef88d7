/*
 * Pins a few error names to the exact spelling that users see printed.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

namespace mendro {

TEST(ErrorNames, SpelledAsPrinted) {
  EXPECT_EQ(error_name(Error::OutOfMemory), "OutOfMemory");
  EXPECT_EQ(error_name(Error::FileNotFound), "FileNotFound");
  EXPECT_EQ(error_name(Error::InvalidSyscallParameters), "InvalidSyscallParameters");
}

} // namespace mendro
