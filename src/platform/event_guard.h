// Any thread except the audio thread. The second line of defence of an event
// loop: an exception that escapes the handler of one event (a request, a page
// message, a timer tick, a posted completion) is logged with the event that
// caused it and goes no further, so one bad event never ends the run. The
// first line stays where it belongs: handlers check their input.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "platform/log.h"

namespace quillon::platform {

// Runs `fn`. When it throws, logs "<describe()> failed: <what>" and returns
// false. `describe` is called only then, so building it costs nothing on the
// normal path.
template <typename Fn, typename Describe>
bool RunGuarded(Fn&& fn, Describe&& describe) {
  try {
    std::forward<Fn>(fn)();
    return true;
  } catch (const std::exception& e) {
    LogError(std::string(describe()) + " failed: " + e.what());
  } catch (...) {
    LogError(std::string(describe()) + " failed: unknown exception");
  }
  return false;
}

}  // namespace quillon::platform
