// The recorder as the program wires it: the record panel's controls and
// settings, automatic recording at start-up, and a recording still running at
// shutdown finished into a complete file. The whole program runs on the
// manual device and clock, in a fresh home.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>

#include "app/frm_main.h"
#include "engine/fixtures.h"
#include "engine/reference_decode.h"

namespace quillon::testing {
namespace {

class ProgramRig {
 public:
  // Settings stored before the run starts, as a previous run left them.
  explicit ProgramRig(std::function<void(app::SettingsStore&)> before = nullptr) {
    std::string error;
    paths_ = platform::Paths::Resolve(dir_.path(), &error);
    EXPECT_TRUE(error.empty()) << error;
    if (before) {
      app::SettingsStore stored(paths_.config_dir);
      before(stored);
    }
    app_ = std::make_unique<app::FrmMain>(
        io_,
        app::AppConfig{
            .home = dir_.path(), .audio = "manual", .manual_clock = true, .open_window = false},
        paths_);
    EXPECT_FALSE(app_->Startup([] { return std::string("http://127.0.0.1:1/"); }));
  }

  app::FrmMain& app() { return *app_; }
  const platform::Paths& paths() const { return paths_; }
  nlohmann::json State(const std::string& section) { return app_->State().Section(section); }
  bool Ui(const std::string& control, const std::string& event, nlohmann::json value = nullptr) {
    return app_->UiEvent(platform::UiEvent{control, 0, event, std::move(value)});
  }
  // Plays pad 1's sound (the kit's alert, looped) for `ms`, handing the
  // recorder its blocks as the loop would.
  void PlayFor(int64_t ms) {
    for (int64_t t = 0; t < ms; t += 100) {
      app_->AdvanceClock(100);
      io_.restart();
      io_.poll();
    }
  }
  void StartPad() {
    app_->pads().SetLoop(1, true);
    app_->pads().PlaySample(1);
  }
  void Shutdown() { app_->RequestShutdown(nullptr); }
  std::string Stored(const std::string& key) {
    app::SettingsStore fresh(paths_.config_dir);
    return fresh.GetSetting("Quillon", "Record", key, "(none)");
  }

 private:
  TempDir dir_;
  platform::Paths paths_;
  boost::asio::io_context io_;
  std::unique_ptr<app::FrmMain> app_;
};

double DecodedSeconds(const std::filesystem::path& path) {
  int rate = 0;
  const std::vector<int16_t> pcm = ReferenceDecode(path.string(), &rate);
  return rate ? pcm.size() / 2.0 / rate : 0.0;
}

TEST(RecordPanel, AutoStartRecordsIntoTheCountersFileAndShutdownFinishesIt) {
  ProgramRig rig([](app::SettingsStore& s) {
    s.SaveSetting("Quillon", "Record", "AutoStart", "1");
    s.SaveSetting("Quillon", "Record", "FileName", "7");
  });
  const std::filesystem::path take = rig.paths().data_dir / "Rec_7.mp3";
  nlohmann::json recorder = rig.State("recorder");
  EXPECT_EQ(recorder["EdRecFileName"], take.string());
  EXPECT_EQ(recorder["recording"], true);
  EXPECT_EQ(recorder["cmdRecordEnabled"], false);
  EXPECT_EQ(recorder["chkAuto"], true);
  EXPECT_EQ(recorder["source"], "Stereo Mix");
  rig.StartPad();
  rig.PlayFor(2500);
  EXPECT_EQ(rig.State("recorder")["seconds"], 2);
  rig.app().recorder().WaitUntilWritten();  // the writer's pace is its own
  EXPECT_GT(rig.State("recorder")["bytes"].get<int64_t>(), 0);
  // Still recording when the program ends: the file is finished, not cut.
  rig.Shutdown();
  EXPECT_EQ(rig.Stored("FileName"), "8");
  EXPECT_NEAR(DecodedSeconds(take), 2.5, 0.06);
}

TEST(RecordPanel, WithoutAutoStartNothingRecordsAndAnEmptyPathDoesNothing) {
  ProgramRig rig;
  EXPECT_EQ(rig.State("recorder")["recording"], false);
  EXPECT_EQ(rig.State("recorder")["chkAuto"], false);
  EXPECT_TRUE(rig.Ui("cmdRecord", "click"));
  EXPECT_EQ(rig.State("recorder")["recording"], false);
  EXPECT_TRUE(rig.State("messages").empty());
  rig.Shutdown();
  EXPECT_EQ(rig.Stored("FileName"), "1");
  EXPECT_FALSE(std::filesystem::exists(rig.paths().data_dir / "Rec_0.mp3"));
}

TEST(RecordPanel, BrowseRecordStopAndTheAutoBox) {
  ProgramRig rig;
  EXPECT_TRUE(rig.Ui("RecFileBrowse", "click"));
  nlohmann::json dialog = rig.State("dialog");
  EXPECT_EQ(dialog["kind"], "save");
  EXPECT_EQ(dialog["title"], "Record");
  EXPECT_EQ(dialog["add_extension"], false);
  const char* const patterns[] = {"*.wav",       "*.mp3",  "*.mp2", "*.vox",
                                  "*.pcm;*.raw", "*.g726", "*.ogg"};
  ASSERT_EQ(dialog["filter"].size(), 7u);
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(dialog["filter"][i][1], patterns[i]);
  // A name without an extension reaches the recorder as given (WAV data).
  const std::filesystem::path set = rig.paths().data_dir / "set";
  ASSERT_TRUE(rig.app().AnswerDialog(std::nullopt, {set.string()}));
  EXPECT_EQ(rig.State("recorder")["EdRecFileName"], set.string());
  EXPECT_EQ(rig.State("recorder")["recording"], false);  // choosing does not start

  rig.StartPad();
  EXPECT_TRUE(rig.Ui("cmdRecord", "click"));
  EXPECT_EQ(rig.State("recorder")["cmdRecordEnabled"], false);
  rig.PlayFor(1000);
  EXPECT_TRUE(rig.Ui("cmdRecord", "click"));  // ignored while recording
  rig.PlayFor(1000);
  EXPECT_TRUE(rig.Ui("cmdStop", "click"));
  EXPECT_TRUE(rig.Ui("cmdStop", "click"));  // ignored while idle
  EXPECT_EQ(rig.State("recorder")["cmdRecordEnabled"], true);
  rig.app().recorder().WaitUntilWritten();
  EXPECT_NEAR(DecodedSeconds(set), 2.0, 0.06);

  // The box is stored at once; it counts at the next start.
  EXPECT_TRUE(rig.Ui("chkAuto", "click"));
  EXPECT_EQ(rig.Stored("AutoStart"), "1");
  EXPECT_TRUE(rig.Ui("chkAuto", "change", 0));
  EXPECT_EQ(rig.Stored("AutoStart"), "0");
  EXPECT_FALSE(rig.Ui("chkAuto", "change", 2));
}

TEST(RecordPanel, AFileThatCannotBeCreatedIsTold) {
  ProgramRig rig;
  rig.Ui("RecFileBrowse", "click");
  rig.app().AnswerDialog(std::nullopt,
                         {(rig.paths().data_dir / "no such folder" / "take.mp3").string()});
  rig.Ui("cmdRecord", "click");
  EXPECT_EQ(rig.State("recorder")["recording"], false);
  ASSERT_EQ(rig.State("messages").size(), 1u);
}

TEST(RecordPanel, AutomaticRecordingNameTakesOnlyTheCountersNumber) {
  const struct {
    const char* counter;
    const char* name;
  } cases[] = {{"7", "Rec_7.mp3"}, {"", "Rec_0.mp3"}, {"x", "Rec_0.mp3"}, {"../../x", "Rec_0.mp3"}};
  for (const auto& c : cases) {
    EXPECT_EQ(record::AutoRecordingPath("/d", c.counter), std::filesystem::path("/d") / c.name)
        << c.counter;
  }
}

}  // namespace
}  // namespace quillon::testing
