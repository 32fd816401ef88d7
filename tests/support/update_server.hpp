// The update's tests' loopback server (update_server.py) as a background process, and the private
// CA its HTTPS serves under, made by the test with openssl. Set-up failures throw.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/child.hpp"

namespace mendro::testutil {

// The build names the script (MENDRO_UPDATE_SERVER) for the tests that use it.
inline std::filesystem::path update_server_script() { return MENDRO_UPDATE_SERVER; }

// A CA and a certificate it signed for 127.0.0.1 (not for localhost), in DIR: ca.pem, server.pem,
// server.key. NAME tells two CAs apart.
struct TestCa {
  std::string ca, cert, key;
};

inline TestCa make_test_ca(const std::filesystem::path& dir, const std::string& name = "ca") {
  std::filesystem::create_directories(dir);
  const std::string d = dir.string() + "/" + name;
  const std::string script =
      "set -e\n"
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj '/CN=mendro test " + name +
      "' -keyout '" + d + ".key' -out '" + d + ".pem' 2>/dev/null\n"
      "openssl req -newkey rsa:2048 -nodes -subj '/CN=127.0.0.1' -keyout '" + d + "-server.key' -out '" + d +
      "-server.csr' 2>/dev/null\n"
      "printf 'subjectAltName=IP:127.0.0.1\\nextendedKeyUsage=serverAuth\\n' > '" + d + "-ext.cnf'\n"
      "openssl x509 -req -in '" + d + "-server.csr' -CA '" + d + ".pem' -CAkey '" + d + ".key' -CAcreateserial "
      "-days 2 -extfile '" + d + "-ext.cnf' -out '" + d + "-server.pem' 2>/dev/null\n";
  auto made = run_child("/bin/sh", {.args = {"-c", script}, .env = environment_with({})});
  if (made.exit_status != 0) throw std::runtime_error("openssl could not make the test CA: " + made.err);
  return {d + ".pem", d + "-server.pem", d + "-server.key"};
}

// update_server.py with ARGS, until the end of the scope.
class UpdateServer {
public:
  explicit UpdateServer(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> argv{"python3", update_server_script().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      std::vector<char*> raw;
      for (auto& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      ::execvp("python3", raw.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    // The server says its port once it listens: the one event the test waits for.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (!line.starts_with("port ")) throw std::runtime_error("the update server did not start: " + line);
    port_ = std::stoi(line.substr(5));
  }
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;
  ~UpdateServer() {
    ::close(stdin_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  int port() const { return port_; }
  std::string url(const std::string& scheme = "https") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_);
  }

private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

} // namespace mendro::testutil
