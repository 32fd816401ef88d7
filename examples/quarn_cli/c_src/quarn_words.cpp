// The example's C++ part, built with $CXX as Hex packages build their C++ NIFs: std::string, and
// an exception thrown and caught in here, so that the C++ runtime is needed at run time.
#include "quarn_words.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

std::string title_case(std::string text) {
  bool at_word_start = true, any_word = false;
  for (char& c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (std::isspace(byte)) {
      at_word_start = true;
      continue;
    }
    any_word = true;
    c = static_cast<char>(at_word_start ? std::toupper(byte) : std::tolower(byte));
    at_word_start = false;
  }
  if (!any_word) throw std::invalid_argument("no word to title-case in " + std::to_string(text.size()) + " byte(s)");
  return text;
}

} // namespace

extern "C" int quarn_title_case(const char* text, size_t size, char** out, char error[QUARN_WORDS_ERROR_SIZE]) {
  try {
    const std::string titled = title_case(std::string(text, size));
    *out = static_cast<char*>(std::malloc(titled.size() + 1));
    if (*out == nullptr) throw std::bad_alloc();
    std::memcpy(*out, titled.c_str(), titled.size() + 1);
    return 0;
  } catch (const std::exception& e) {
    std::strncpy(error, e.what(), QUARN_WORDS_ERROR_SIZE - 1);
    error[QUARN_WORDS_ERROR_SIZE - 1] = '\0';
    return -1;
  }
}
