// Files for tests of every kind: a private scratch directory, whole-file reads and writes, the
// names a tree holds, and the umask for a scope. Set-up failures throw, which fails the test.
#pragma once
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mendro::testutil {

// A fresh directory under the temporary directory, removed with everything in it at the end of
// the scope.
class ScratchDir {
public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mendro-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    text_ = pattern;
    path_ = pattern;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  const std::string& str() const { return text_; }
  // The path of NAME inside, as text.
  std::string operator/(std::string_view name) const { return text_ + "/" + std::string(name); }

private:
  std::filesystem::path path_;
  std::string text_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes CONTENT to PATH (its directories made as needed) and gives the file MODE.
inline void write_file(const std::filesystem::path& path, std::string_view content,
                       std::filesystem::perms mode = std::filesystem::perms(0644)) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }
  std::filesystem::permissions(path, mode);
}

// Every path below ROOT, relative to it, sorted.
inline std::vector<std::string> tree(const std::filesystem::path& root) {
  std::vector<std::string> names;
  for (auto& e : std::filesystem::recursive_directory_iterator(root))
    names.push_back(std::filesystem::relative(e.path(), root).string());
  std::sort(names.begin(), names.end());
  return names;
}

// TEXT's lines, without their line feeds.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// Sets the umask for the scope of the object.
class ScopedUmask {
public:
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
  mode_t saved_;
};

} // namespace mendro::testutil
