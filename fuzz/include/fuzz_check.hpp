// A failed property is a finding: say which one and abort, so that libFuzzer keeps the input.
// The fuzzers run with the target's standard streams closed; the sanitizer's report descriptor
// is the one that stays open.
#pragma once
#include <sanitizer/common_interface_defs.h>

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                                          \
  do {                                                                                                                 \
    if (!(condition)) {                                                                                                \
      char fuzz_check_text_[512];                                                                                      \
      std::snprintf(fuzz_check_text_, sizeof fuzz_check_text_, "property failed: %s (%s:%d)", #condition, __FILE__,    \
                    __LINE__);                                                                                         \
      std::fprintf(stderr, "%s\n", fuzz_check_text_);                                                                  \
      __sanitizer_report_error_summary(fuzz_check_text_);                                                              \
      std::abort();                                                                                                    \
    }                                                                                                                  \
  } while (0)
