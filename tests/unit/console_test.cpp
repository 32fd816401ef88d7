#include "core/console.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <gtest/gtest.h>
#include <string>

#include "report/messages.hpp"
#include "support/capture.hpp"

namespace mendro {
namespace {

using testutil::CapturedFd;

TEST(Console, MessagesLongerThanTheBufferArriveComplete) {
  const std::string path(300, 'p');
  CapturedFd out(1), err(2);
  msg::deleting_directory(path);
  msg::install_guidance("quarn_cli", "QUARN_CLI_INSTALL_DIR",
                        {Problem{Cause::NoBaseVariable, Remedy::SetOverride, {}},
                         Problem{Cause::ReadOnly, Remedy::SetOverride, "/" + path}});
  write_error_line("error: Failed to load the metadata file: ", path);
  std::string err_text = err.finish(), out_text = out.finish();

  EXPECT_EQ(out_text, "[i] Deleting directory: " + path + "\n");
  EXPECT_EQ(err_text,
            "[!] We could not install this application to the default directory.\n"
            "[!] HOME is not set; /" +
                path +
                ": the file system is read-only\n"
            "[!] Please override the default quarn_cli install directory using the `QUARN_CLI_INSTALL_DIR` "
            "environment variable.\n"
            "[!] On Linux or MacOS you can run the command: `export QUARN_CLI_INSTALL_DIR=/some/other/path`\n"
            "[!] On Windows you can use: `SET QUARN_CLI_INSTALL_DIR=D:\\some\\other\\path`\n"
            "error: Failed to load the metadata file: " +
                path + "\n");
}

TEST(Console, LinesOnOneRegularFileAppearInOrder) {
  // Both descriptors on one open file, as after `>file 2>&1`: every write lands at the current
  // position, so the lines follow one another in the order the launcher produced them.
  CapturedFd err(2); // keeps the original descriptor 2 to put back
  // After the dup2 below, descriptors 1 and 2 share one file position, so neither overwrites the
  // other's lines.
  CapturedFd out(1);
  ::dup2(1, 2);
  msg::uninstall_warning();
  msg::confirm_question();
  msg::deleting_directory("/home/u/.mendro/quarn_cli-0.1.0-16.1.2");
  msg::error_exit_line(Error::FileNotFound);
  msg::uninstall_complete();
  msg::quitting();
  std::string text = out.finish();
  // The file made for descriptor 2 stays empty because the dup2 turned that descriptor away from
  // it.
  EXPECT_EQ(err.finish(), "");

  EXPECT_EQ(text,
            "[w] This will uninstall the application runtime for this Mendro binary!\n"
            "[?] Please confirm this action [y/n]: "
            "[i] Deleting directory: /home/u/.mendro/quarn_cli-0.1.0-16.1.2\n"
            "error: FileNotFound\n"
            "[i] Uninstall complete!\n"
            "[i] Quitting.\n");
}

void ignore_signal(int) {}

TEST(Console, WriteFailuresAreIgnoredForMessagesAndReportedForResults) {
  struct sigaction action {
  }, previous{};
  // By default SIGPIPE would end the test process at the first write. With a handler that does
  // nothing, the write fails with EPIPE instead.
  action.sa_handler = ignore_signal;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGPIPE, &action, &previous), 0);

  // Text still in the stdio buffers must go out now, or it could later be written into the broken
  // pipe.
  std::fflush(nullptr);
  // The copy is numbered 10 or higher, clear of the standard descriptors, and is used to put
  // descriptor 1 back.
  int saved = ::fcntl(1, F_DUPFD_CLOEXEC, 10);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  ::dup2(fds[1], 1);
  ::close(fds[1]);
  msg::quitting(); // lost, nothing else happens
  auto result = write_result(Stream::Out, {"/some/path", "\n"});
  ::dup2(saved, 1);
  ::close(saved);
  ::sigaction(SIGPIPE, &previous, nullptr);

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), Error::WriteFailed);
}

} // namespace
} // namespace mendro
