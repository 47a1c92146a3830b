#include "app/frm_main.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <boost/asio/post.hpp>

#include "app/engine_state.h"
#include "platform/log.h"
#include "platform/numbers.h"

extern char** environ;

namespace quillon::app {
namespace {

engine::EngineOptions EngineOptionsFor(const AppConfig& c, SettingsStore& settings) {
  engine::EngineOptions options;
  options.device = c.audio == "manual" ? engine::DeviceKind::kManual
                   : c.audio == "null" ? engine::DeviceKind::kNull
                                       : engine::DeviceKind::kPortAudio;
  // Frames per device buffer: low latency by default; a machine that drops
  // out can take a larger one.
  std::string frames = settings.GetSetting(kAppName, kOptionSection, "Buffer_Frames", "256");
  if (auto n = platform::ParseWholeNumber(frames)) {
    options.buffer_frames = static_cast<int>(std::clamp<int64_t>(*n, 64, 8192));
  } else {
    platform::LogWarning("Buffer_Frames \"" + frames + "\" is not a number; using 256");
  }
  return options;
}

platform::Scheduler::Mode ClockMode(const AppConfig& c) {
  return c.manual_clock ? platform::Scheduler::Mode::kManual : platform::Scheduler::Mode::kReal;
}

// Starts a program without a shell and without waiting for it.
bool Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  // Reap it in the background so it never lingers as a zombie.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return true;
}

}  // namespace

FrmMain::FrmMain(boost::asio::io_context& io, AppConfig config, platform::Paths paths)
    : io_(io),
      config_(std::move(config)),
      paths_(std::move(paths)),
      scheduler_(io, ClockMode(config_)),
      settings_(paths_.config_dir),
      options_(settings_,
               OptionsPanel::Hooks{
                   .ApplyPitch = [this](int index) { decks_.ApplyPitch(index); },
                   .SetOutputDevice =
                       [this](int position) {
                         std::string error;
                         if (!engine_.SetOutputDevice(position, &error)) messages_.MsgBox(error);
                       },
               }),
      background_(io),
      engine_(io, EngineOptionsFor(config_, settings_)),
      playlist_panel_(playlist::PlaylistPanel::Services{playlists_, messages_, dialogs_,
                                                        background_, surface_, selection_},
                      platform::UserMusicDir()),
      decks_(deck::Decks::Services{
          .engine = engine_,
          .playlists = playlists_,
          .surface = surface_,
          .messages = messages_,
          .scheduler = scheduler_,
          .selection = selection_,
          .data_dir = paths_.data_dir,
          .PitchRange = [this] { return options_.PitchRange(); },
          .AutoResetPitch = [this] { return options_.AutoResetPitch(); },
      }) {
  if (scheduler_.manual()) {
    // The manual device renders exactly the time the manual clock moves.
    scheduler_.SetRenderHook(
        [this](int64_t from_ms, int64_t to_ms) { engine_.RenderManualInterval(from_ms, to_ms); });
  }
  // Each part adds its own state sections and controls.
  surface_.RegisterState(state_);
  RegisterEngineState(engine_, state_);
  decks_.RegisterState(state_);
  options_.RegisterState(state_);
  options_.RegisterControls(controls_);
  messages_.RegisterState(state_);
  dialogs_.RegisterState(state_);
  shell_.RegisterState(state_);
  playlist::RegisterPlaylistState(playlists_, state_);
  playlist_panel_.RegisterControls(controls_);
  clock_section_ = state_.AddSection("clock", [this] {
    return nlohmann::json{{"mode", scheduler_.manual() ? "manual" : "real"},
                          {"now_ms", scheduler_.NowMs()}};
  });
  app_section_ = state_.AddSection("app", [this] { return AppJson(); });

  // Links between parts, one line each.
  playlist_panel_.SetPlayRequest([this](int deck) { decks_.PlayEntry(deck); });
  playlist_panel_.SetOnPanelChanged(
      shell_.AddPanelPart([this] { return playlist_panel_.PanelJson(); }));
  // What the app section shows.
  selection_.SetOnChange([this] { app_section_.MarkDirty(); });
  decks_.SetOnCurrentFileChanged([this] { app_section_.MarkDirty(); });
  dispatcher_.SetOnGuardChanged([this] { app_section_.MarkDirty(); });
  background_.SetOnBusyChanged([this] { app_section_.MarkDirty(); });
}

FrmMain::~FrmMain() { background_.Stop(); }

nlohmann::json FrmMain::AppJson() const {
  return nlohmann::json{
      {"version", QUILLON_VERSION},
      {"Letra", selection_.Letra()},
      {"SelectedDeck", selection_.SelectedDeck()},
      {"HelpAboutGuard", dispatcher_.HelpAboutGuard()},
      {"CurrentFile", decks_.CurrentFile()},
      {"startupEndedAt", startup_ended_at_ms_ < 0 ? nlohmann::json()
                                                  : nlohmann::json(startup_outcome_.ended_at)},
      {"startupError", startup_outcome_.error},
      {"busy", background_.busy()},
      {"home", paths_.data_dir.string()},
      {"config", paths_.config_dir.string()},
      {"assets", paths_.assets_dir.string()},
  };
}

std::vector<Step> FrmMain::StartupSteps() {
  auto hook = [](std::string name) { return Step{std::move(name), nullptr}; };
  return {
      {"Multi instance option", [this](std::string*) { options_.RestoreMultiInstance(); return true; }},
      {"Single instance",
       [this](std::string*) {
         instance_ = std::make_unique<platform::SingleInstance>(paths_.data_dir);
         if (instance_->IsFirst() || options_.MultiInstanceSetting() != "No") return true;
         std::cerr << "Multi Instance Is Not Enabled !!!" << std::endl;
         std::string running = instance_->RunningUrl();
         if (!running.empty()) std::cerr << "Quillon is already running at " << running << std::endl;
         return false;
       }},
      hook("Splash"),
      hook("Skin"),
      {"UI movie",
       [this](std::string*) {
         url_ = open_page_();
         instance_->PublishUrl(url_);
         std::cout << "Quillon is running at " << url_ << std::endl;
         return true;
       }},
      {"Show window", [this](std::string*) { OpenWindow(); return true; }},
      // The play lists start with two played flags each and the panel with its
      // tooltip texts (steps 7 to 9): both are made so with their objects.
      hook("Played flags"),
      hook("Playlist button tooltips"),
      hook("Panel button tooltips"),
      {"Pitch range", [this](std::string*) { options_.RestorePitchRange(); return true; }},
      {"Auto reset pitch", [this](std::string*) { options_.RestoreAutoReset(); return true; }},
      {"Output devices",
       [this](std::string*) {
         std::vector<std::string> names;
         for (int i = 0; i < engine_.DeviceCount(); ++i) names.push_back(engine_.DeviceName(i));
         options_.FillDevices(std::move(names));
         return true;
       }},
      {"Sound device",
       [this](std::string*) {
         stored_device_found_ = options_.RestoreDevice();
         return true;
       }},
      // The decks, the play lists and the mixer start with their start-up
      // values (AutoMix off, loop lengths, flags, OutputRate 44100).
      hook("Initial state"),
      {"Audio engine", [this](std::string* error) { return StartEngine(error); }},
      {"Deck markers",
       [this](std::string*) {
         selection_.SetLetra(5);
         return true;
       }},
      {"Hidden controls",
       [this](std::string*) {
         decks_.ApplyVolume(1);
         decks_.ApplyVolume(2);
         return true;
       }},
      hook("Drive tree"),
      // A list file that cannot be read has been shown; start-up ends there.
      {"Restore playlists", [this](std::string*) { return playlists_.RestorePlaylists(paths_.data_dir); }},
      hook("Sample pads"),
      {"Panel order", [this](std::string*) { shell_.ShowPanel(5); return true; }},
      hook("Recorder"),
      hook("Automatic recording"),
      hook("Key filter"),
  };
}

std::vector<Step> FrmMain::ShutdownSteps() {
  return {
      {"Key filter off", nullptr},
      {"Save sample pads", nullptr},
      {"Recording counter",
       [this](std::string*) {
         // An empty or non-numeric counter counts as 0.
         std::string v = settings_.GetSetting(kAppName, "Record", "FileName");
         int64_t n = platform::ParseWholeNumber(v).value_or(0);
         settings_.SaveSetting(kAppName, "Record", "FileName", std::to_string(n + 1));
         return true;
       }},
      {"Store playlists",
       [this](std::string*) {
         playlists_.StorePlaylists(paths_.data_dir);
         return true;
       }},
      {"Release recorder", nullptr},
      {"Close audio engine",
       [this](std::string*) {
         engine_.deck().channel(1).Close();
         engine_.deck().channel(2).Close();
         engine_.Shutdown();
         return true;
       }},
      {"Unload windows", nullptr},
  };
}

std::optional<int> FrmMain::Startup(std::function<std::string()> open_page) {
  open_page_ = std::move(open_page);
  startup_outcome_ = RunStartup(StartupSteps(), messages_);
  startup_ended_at_ms_ = scheduler_.NowMs();
  app_section_.MarkDirty();
  if (!startup_outcome_.failed && startup_outcome_.ended_at == 2 && url_.empty()) {
    return 1;  // a second instance, refused
  }
  if (startup_outcome_.failed) {
    platform::LogError("start-up ended at step " + std::to_string(startup_outcome_.ended_at) +
                       ": " + startup_outcome_.error);
  }
  return std::nullopt;
}

// Opens the output on the device the options panel shows. A stored device
// that is gone falls back to the system default, and the user is told.
bool FrmMain::StartEngine(std::string* error) {
  if (!stored_device_found_) {
    std::string ignored;
    engine_.SetOutputDevice(-1, &ignored);
    messages_.MsgBox(
        "The sound device chosen in the options is no longer present: playing on the default "
        "device.");
  }
  int output_rate = 44100;
  if (!engine_.Initialize(output_rate, error)) return false;
  if (engine_.UsingFallback() && config_.audio == "default") {
    messages_.MsgBox("No sound device could be opened (" + *error +
                     "): Quillon runs without sound. Choose a device in the options.");
  }
  error->clear();  // the fallback's reason has been told; start-up goes on
  engine_.SetInitFactor(1.0f);
  return true;
}

void FrmMain::OpenWindow() {
  if (!config_.open_window) return;
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    platform::LogInfo("no display: open " + url_ + " in a browser");
    return;
  }
  // An app window of the browser when there is one, else the desktop's choice.
  std::string profile = (paths_.data_dir / "window").string();
  for (const char* browser : {"chromium", "chromium-browser", "google-chrome"}) {
    if (Spawn({browser, "--app=" + url_, "--user-data-dir=" + profile, "--window-size=760,450",
               "--no-first-run"})) {
      return;
    }
  }
  if (!Spawn({"xdg-open", url_})) platform::LogWarning("could not open a window for " + url_);
}

void FrmMain::MovieCommand(const std::string& command, const std::string& arg) {
  dispatcher_.Dispatch(command, arg);
}

bool FrmMain::Key(int code, int shift, const std::string& source) {
  if (source != "movie" && source != "preview") return false;
  platform::LogDebug("key " + std::to_string(code) + " shift " + std::to_string(shift) + " from " +
                     source);
  return true;
}

bool FrmMain::AnswerDialog(std::optional<int> id, std::vector<std::string> paths) {
  return dialogs_.Answer(id, std::move(paths));
}

bool FrmMain::AdvanceClock(int64_t ms) {
  if (!scheduler_.manual() || ms < 0) return false;
  scheduler_.Advance(ms);
  clock_section_.MarkDirty();
  return true;
}

void FrmMain::WhenSettled(std::function<void()> fn) {
  if (scheduler_.manual()) {
    background_.WhenIdle(std::move(fn));
  } else {
    fn();
  }
}

void FrmMain::SetBroadcast(Broadcast broadcast) {
  broadcast_ = broadcast;
  messages_.SetBroadcast(broadcast);
  dialogs_.SetBroadcast(broadcast);
  shell_.SetBroadcast(broadcast);
}

void FrmMain::RequestShutdown(std::function<void(std::function<void()> finish)> then) {
  auto finish = [this] {
    ended_ = true;
    io_.stop();
  };
  if (shutting_down_) {
    if (then) then([] {});
    return;
  }
  shutting_down_ = true;
  RunShutdown(ShutdownSteps(), messages_);
  background_.Stop();
  if (then) {
    then(finish);
  } else {
    finish();
  }
}

}  // namespace quillon::app
