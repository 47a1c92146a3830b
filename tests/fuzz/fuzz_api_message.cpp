// The page's messages and the automation API's request bodies on arbitrary
// input: nothing throws, every request is answered exactly once, and the
// program is reached exactly when the answer says so.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/log.h"
#include "server/automation_api.h"
#include "server/fake_host.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillon::server;
  static const char* const kPosts[] = {"/api/fs",     "/api/key",   "/api/ui",
                                       "/api/dialog", "/api/clock", "/api/shutdown"};
  static const bool quiet = [] {
    quillon::platform::SetLogLevel(quillon::platform::LogLevel::kOff);
    return true;
  }();
  (void)quiet;
  const std::string text(reinterpret_cast<const char*>(data), size);
  FakeHost host;
  host.throwing_command.clear();
  AutomationApi api(host);

  // A page message is taken (and reaches the program once) or refused (and
  // reaches it not at all). A "ui" event the program does not take is
  // logged, not refused.
  std::string refusal = api.HandleMessage(text);
  Check(host.calls.size() == (refusal.empty() ? 1u : 0u), "a message reaches the program once");

  for (const char* path : kPosts) {
    host.calls.clear();
    int answers = 0;
    int status = 0;
    api.Handle({"POST", path, {}, text}, [&](ApiResponse r) {
      ++answers;
      status = r.status;
      Check(r.body.is_object(), "answers are JSON objects");
    });
    Check(answers == 1, "every request is answered once");
    Check(status == 200 || status == 400, "200 or 400");
    // A "ui" event reaches the program and may still be refused by it.
    const size_t calls = host.calls.size();
    Check(status == 400 ? calls <= 1 : calls == 1, "a refused request changes nothing");
    if (status == 400 && calls == 1)
      Check(std::string(path) == "/api/ui", "only ui is refused after");
  }
  return 0;
}
