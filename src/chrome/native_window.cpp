#include "chrome/native_window.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/log.h"
#include "platform/numbers.h"

namespace quillon::chrome {
namespace {

// Settings keys of the window's place, section "Window".
constexpr const char* kKeys[] = {"Left", "Top", "Width", "Height"};
// Smaller than this the movie cannot be read; a remembered size below it (a
// settings file edited by hand) is not taken.
constexpr int kMinSidePx = 200;
constexpr int kMaxSidePx = 16384;

}  // namespace

// The backend's messages, forwarded to the window's owner.
class NativeWindow::Events : public Listener {
 public:
  explicit Events(NativeWindow& window) : window_(window) {}
  void WindowClosed() override {
    platform::LogInfo("the window was closed: shutting down");
    if (window_.on_closed_) window_.on_closed_();
  }
  void WindowMoved(const WindowGeometry& geometry) override {
    window_.moved_ = window_.moved_ || !(geometry == window_.geometry_);
    window_.geometry_ = geometry;
  }

 private:
  NativeWindow& window_;
};

NativeWindow::NativeWindow(boost::asio::io_context& io, Memory memory,
                           std::function<void()> on_closed)
    : io_(io),
      memory_(std::move(memory)),
      on_closed_(std::move(on_closed)),
      events_(std::make_unique<Events>(*this)) {}

NativeWindow::~NativeWindow() = default;

void NativeWindow::SetBackend(Backend* backend) {
  backend_ = backend;
  if (backend_) backend_->SetListener(events_.get(), life_.watch());
}

WindowGeometry NativeWindow::RememberedGeometry() const {
  WindowGeometry g;
  if (!memory_.get) return g;
  int* fields[] = {&g.x, &g.y, &g.width, &g.height};
  int values[4];
  for (int i = 0; i < 4; ++i) {
    auto n = platform::ParseWholeNumber(memory_.get(kKeys[i]));
    if (!n || *n < -kMaxSidePx || *n > kMaxSidePx) return WindowGeometry{};
    values[i] = static_cast<int>(*n);
  }
  if (values[2] < kMinSidePx || values[3] < kMinSidePx) return WindowGeometry{};
  for (int i = 0; i < 4; ++i) *fields[i] = values[i];
  return g;
}

void NativeWindow::Open(const std::string& url, const std::filesystem::path& profile_dir,
                        bool second_instance) {
  if (backend_) {
    geometry_ = RememberedGeometry();
    backend_->Open(url, geometry_);
    return;
  }
  OpenInBrowser(url, profile_dir, second_instance);
}

bool NativeWindow::Minimize() {
  if (!backend_) return false;
  backend_->Minimize();
  return true;
}

void NativeWindow::StartDrag() {
  if (!backend_) return;
  platform::LogDebug("window: moved with the mouse");
  backend_->BeginMoveDrag();
}

std::vector<std::pair<std::string, std::string>> NativeWindow::Versions() const {
  if (!backend_) return {};
  return backend_->Versions();
}

void NativeWindow::OpenInBrowser(const std::string& url, const std::filesystem::path& profile_dir,
                                 bool second_instance) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    platform::LogInfo("no display: open " + url + " in a browser");
    return;
  }
  // An app window of the browser when there is one, else the desktop's
  // choice. The browser gets a profile of its own, so that the process we
  // start is the window's, and its end is the window closing. A browser
  // started on a profile in use hands its window to the running one and
  // ends at once: a second instance takes a second profile.
  std::filesystem::path profile = profile_dir;
  if (second_instance) {
    profile += "-" + std::to_string(::getpid());
    own_profile_ = profile;
  }
  std::vector<std::string> browsers = {"chromium", "chromium-browser", "google-chrome"};
  // Another browser of the same kind (a test's stand-in, a browser elsewhere).
  if (const char* chosen = std::getenv("QUILLON_BROWSER"); chosen && *chosen) browsers = {chosen};
  for (const std::string& browser : browsers) {
    process_ = platform::ChildProcess::Start(
        io_,
        {browser, "--app=" + url, "--user-data-dir=" + profile.string(), "--window-size=760,450",
         "--no-first-run"},
        [this](int status) {
          platform::LogInfo("the browser window ended (status " + std::to_string(status) + ")");
          events_->WindowClosed();
        });
    if (process_) return;
  }
  // xdg-open hands the page to the desktop's browser and ends: nothing to watch.
  process_ = platform::ChildProcess::Start(io_, {"xdg-open", url}, nullptr);
  if (!process_) platform::LogWarning("could not open a window for " + url);
}

void NativeWindow::Unload() {
  if (moved_ && memory_.save) {
    const int values[] = {geometry_.x, geometry_.y, geometry_.width, geometry_.height};
    for (int i = 0; i < 4; ++i) memory_.save(kKeys[i], std::to_string(values[i]));
    moved_ = false;
  }
  if (own_profile_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(own_profile_, ignored);
}

}  // namespace quillon::chrome
