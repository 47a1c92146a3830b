// UI thread only. A program the application starts and watches (the app
// window's browser): started without a shell, its end is noticed on the UI
// thread's loop through a pidfd, and reaped there.
#pragma once

#include <sys/types.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillon::platform {

class ChildProcess {
 public:
  // The child's wait status (waitpid).
  using OnExit = std::function<void(int status)>;

  // Starts args[0], looked up in PATH, with `args`. Returns nullptr when it
  // cannot be started. `on_exit` (may be empty) runs on `io`'s thread once
  // the child has ended, unless this object is gone by then.
  static std::unique_ptr<ChildProcess> Start(boost::asio::io_context& io,
                                             const std::vector<std::string>& args, OnExit on_exit);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

 private:
  ChildProcess(boost::asio::io_context& io, pid_t pid, OnExit on_exit);
  void Watch();

  pid_t pid_;
  boost::asio::posix::stream_descriptor pidfd_;
  OnExit on_exit_;
};

}  // namespace quillon::platform
