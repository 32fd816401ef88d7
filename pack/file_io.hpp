// The packer's input and output, through the system layer, in the packer's words: whole-file reads
// and writes, directory listings, a private temporary directory removed when done, and the helper
// programs it runs (the linker driver, patchelf).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_beside.hpp"
#include "core/error.hpp"
#include "pack/pack_error.hpp"

namespace mendro::pack {

PackResult<std::string> read_file(const std::string& path);
PackResult<> write_file(const std::string& path, std::string_view bytes);

// The names of the partial files written beside OUTPUT: hidden, named after it, random digits after
// the prefix. PREFIX_STORAGE holds the prefix the names point into.
TempNames partial_names_for(const std::string& output, std::string& prefix_storage);

// Writes BYTES to PATH as a file of exactly MODE: beside it first, flushed, then renamed onto it, so
// that PATH is either as it was or whole.
PackResult<> write_file_beside(const std::string& path, std::string_view bytes, std::uint32_t mode);
// The names in directory PATH other than "." and "..", in the order the system lists them.
Result<std::vector<std::string>> list_directory(const std::string& path);

// Runs ARGV (ARGV[0] looked up on PATH) to completion. A program that cannot be started, dies
// or exits non-zero is an error whose message gives the program's name and its first output line.
PackResult<> run_program(const std::vector<std::string>& argv);

class TempDir {
public:
  static PackResult<TempDir> create();
  TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempDir& operator=(TempDir&&) = delete;
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
  explicit TempDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

} // namespace mendro::pack
