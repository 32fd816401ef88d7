// Reading a secret, such as a key's password, from standard input: from a terminal without showing
// what is typed, from a pipe or file as its first line.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace mendro {

// Whether standard input is a terminal.
bool input_is_terminal();

// One line of standard input, without its LF or CR LF, at most LIMIT bytes (more is FileTooBig);
// nullopt when the input ends before any byte. On a terminal PROMPT goes to standard error first
// and the terminal does not echo the line; a line feed on standard error ends it. The input is read
// a byte at a time, so that nothing after the line is taken from a pipe.
Result<std::optional<std::string>> read_secret_line(std::string_view prompt, std::size_t limit);

} // namespace mendro
