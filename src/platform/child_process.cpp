#include "platform/child_process.h"

#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/log.h"

extern char** environ;

namespace quillon::platform {

std::unique_ptr<ChildProcess> ChildProcess::Start(boost::asio::io_context& io,
                                                  const std::vector<std::string>& args,
                                                  OnExit on_exit) {
  if (args.empty()) return nullptr;
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return nullptr;
  return std::unique_ptr<ChildProcess>(new ChildProcess(io, pid, std::move(on_exit)));
}

ChildProcess::ChildProcess(boost::asio::io_context& io, pid_t pid, OnExit on_exit)
    : pid_(pid), pidfd_(io), on_exit_(std::move(on_exit)) {
  // Not yet reaped, so the pid still names our child even if it has ended.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (fd < 0) {
    LogWarning("cannot watch " + std::to_string(pid_) + ": " + std::strerror(errno) +
               "; its end will not be noticed");
    return;
  }
  pidfd_.assign(fd);
  Watch();
}

ChildProcess::~ChildProcess() {
  boost::system::error_code ignored;
  pidfd_.close(ignored);  // a pending wait ends as aborted and touches nothing
  ::waitpid(pid_, nullptr, WNOHANG);
}

void ChildProcess::Watch() {
  // A pidfd turns readable when the process ends.
  pidfd_.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                    [this](const boost::system::error_code& ec) {
                      if (ec == boost::asio::error::operation_aborted) return;
                      int status = 0;
                      if (::waitpid(pid_, &status, WNOHANG) == 0) {
                        Watch();  // not ended after all
                        return;
                      }
                      boost::system::error_code ignored;
                      pidfd_.close(ignored);
                      // Last: the callback may destroy this object.
                      OnExit on_exit = std::move(on_exit_);
                      if (on_exit) on_exit(status);
                    });
}

}  // namespace quillon::platform
