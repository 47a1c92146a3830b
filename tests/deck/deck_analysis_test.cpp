#include "deck/deck_analysis.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <future>
#include <map>
#include <numbers>
#include <thread>

#include "analysis/click_track.h"
#include "deck/deck_rig.h"
#include "engine/decoder_pool.h"
#include "engine/gated_decoder.h"

namespace quillon::testing {
namespace {

constexpr int kRate = 44100;

void WriteMonoWav(const std::string& path, const std::vector<float>& mono,
                  int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 1;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  sf_writef_float(file, mono.data(), static_cast<sf_count_t>(mono.size()));
  sf_close(file);
}

// Silence, a tone over the middle third, silence.
std::vector<float> ToneInTheMiddle(double frequency, double seconds) {
  std::vector<float> out(static_cast<size_t>(seconds * kRate), 0.0f);
  for (size_t i = out.size() / 3; i < 2 * out.size() / 3; ++i) {
    out[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequency * i / kRate));
  }
  return out;
}

std::vector<uint8_t> FromBase64(const std::string& text) {
  static const std::string kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> out;
  uint32_t group = 0;
  int bits = 0;
  for (char c : text) {
    const size_t digit = kDigits.find(c);
    if (digit == std::string::npos) break;  // the padding
    group = (group << 6) | static_cast<uint32_t>(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(group >> bits));
    }
  }
  return out;
}

struct AnalysisRig : DeckRig {
  // The tempo cache lives in `data`, the rig's own folder unless given.
  explicit AnalysisRig(std::string data = "") : data_dir(data.empty() ? dir.path() : data) {
    decks->Attach(tree, controls);
    analysis.Attach(*decks, tree);
  }
  ~AnalysisRig() { RunUntilIdle(); }
  nlohmann::json Deck(int d) { return tree.Section("decks")[d - 1]; }

  std::string data_dir;
  platform::StateTree tree;
  platform::UiControls controls;
  db::Database database{data_dir, io, messages, platform::Env::Default()};
  std::map<std::string, std::string> settings;
  std::array<double, 2> gains{0, 0};  // what reached the engine's gain stage
  deck::DeckAnalysis analysis{
      {.engine = engine,
       .background = background,
       .scheduler = scheduler,
       .database = database,
       .data_dir = data_dir,
       .env = platform::Env::Default(),
       .get_setting = [this](const std::string& key) { return settings[key]; },
       .save_setting = [this](const std::string& key,
                              const std::string& value) { settings[key] = value; },
       .apply_gain = [this](deck::DeckId deck, double db) { gains.at(deck.index()) = db; }}};
};

TEST(DeckAnalysis, OverviewIsLoudWhereTheToneIsInItsBand) {
  struct Case {
    double frequency;
    const char* band;
  };
  AnalysisRig rig;
  for (const Case& c : {Case{60, "low"}, Case{1000, "mid"}, Case{9000, "high"}}) {
    SCOPED_TRACE(c.band);
    const std::string path = rig.dir.File(std::string(c.band) + ".wav");
    WriteMonoWav(path, ToneInTheMiddle(c.frequency, 60.0));
    ASSERT_TRUE(rig.decks->LoadTrack(path, kDeck1));
    rig.RunUntilIdle();
    const nlohmann::json waveform = rig.Deck(1)["waveform"];
    EXPECT_EQ(waveform["columns"], 1024);
    EXPECT_EQ(waveform["complete"], true);
    const nlohmann::json overview = rig.tree.Section("waveformA");
    EXPECT_EQ(overview["rev"], waveform["rev"]);
    const int columns = overview["columns"];
    for (int col = 0; col < columns; ++col) {
      // A column either side of each edge may hold both.
      const bool inside = col > columns / 3 + 1 && col < 2 * columns / 3 - 1;
      const bool outside = col < columns / 3 - 1 || col > 2 * columns / 3 + 1;
      const int peak = overview["peak"][c.band][col];
      if (outside) {
        ASSERT_EQ(peak, 0) << col;
      }
      if (inside) {
        ASSERT_GT(peak, 90) << col;
        // The other bands carry far less of it.
        for (const char* other : {"low", "mid", "high"}) {
          if (std::string(other) != c.band) {
            ASSERT_LT(overview["peak"][other][col], peak / 2) << other << " " << col;
          }
        }
      }
    }
  }
}

TEST(DeckAnalysis, TempoFollowsThePitchAndComesFromTheCacheNextTime) {
  AnalysisRig rig;
  const std::string path = rig.dir.File("click120.wav");
  WriteMonoWav(path, ClickTrack(120.0, 20.0, kRate, 0.3));
  ASSERT_TRUE(rig.decks->LoadTrack(path, kDeck1));
  EXPECT_TRUE(rig.Deck(1)["tempo"].is_null());  // analysed on the worker
  rig.RunUntilIdle();
  nlohmann::json tempo = rig.Deck(1)["tempo"];
  ASSERT_FALSE(tempo.is_null());
  EXPECT_NEAR(tempo["bpm"].get<double>(), 120.0, 0.5);
  EXPECT_NEAR(tempo["firstBeatMs"].get<double>(), 300.0, 15.0);
  EXPECT_NEAR(tempo["pitchedBpm"].get<double>(), tempo["bpm"].get<double>(), 0.01);
  EXPECT_EQ(tempo["grid"], "constant");
  EXPECT_EQ(tempo["source"], "analysis");
  const nlohmann::json loudness = rig.Deck(1)["loudness"];
  ASSERT_TRUE(loudness["lufs"].is_number());
  // The auto-gain brings the track to -18 LUFS.
  EXPECT_NEAR(loudness["gainDb"].get<double>(), -18.0 - loudness["lufs"].get<double>(), 0.11);
  EXPECT_TRUE(rig.Deck(1)["key"].is_object());
  // The grid's beats go to the page with the overview, a beat every 500 ms.
  const nlohmann::json beats = rig.analysis.WaveformJson(kDeck1)["beats"];
  ASSERT_GE(beats.size(), 30u);
  EXPECT_NEAR(beats[1].get<double>() - beats[0].get<double>(), 500.0, 1.0);
  // Pitch 75 of a range of 100 reads the track a quarter faster.
  rig.decks->FL_PITCH(kDeck1, 75);
  EXPECT_NEAR(rig.Deck(1)["tempo"]["pitchedBpm"].get<double>(), 1.25 * tempo["bpm"].get<double>(),
              0.02);

  // Another run over the same data folder finds it in the database.
  rig.database.Drain();
  AnalysisRig next(rig.dir.path());
  ASSERT_TRUE(next.decks->LoadTrack(path, kDeck2));
  next.RunUntilIdle();
  EXPECT_EQ(next.Deck(2)["tempo"]["bpm"], tempo["bpm"]);

  // An older analyser's entry (Tempo.dat's) is analysed again, and the
  // new result replaces it.
  const std::optional<analysis::FileStamp> stamp = analysis::StampOf(path);
  ASSERT_TRUE(stamp.has_value());
  TempDir old_data;
  WriteBytes(old_data.File("Tempo.dat"), "99.5\t250\t0.5\t" + std::to_string(stamp->size_bytes) +
                                             "\t" + std::to_string(stamp->mtime_ns) + "\t" + path +
                                             "\n");
  AnalysisRig old(old_data.path());
  ASSERT_TRUE(old.decks->LoadTrack(path, kDeck1));
  old.RunUntilIdle();
  EXPECT_EQ(old.Deck(1)["tempo"]["bpm"], tempo["bpm"]);
  EXPECT_EQ(old.Deck(1)["tempo"]["firstBeatMs"], tempo["firstBeatMs"]);
}

// The scrolling waveform's data: one value per bin of the whole track in
// each band, the grid's beats and which of them start bars; a grid moved by
// the user moves the beats with it and a new revision says so.
TEST(DeckAnalysis, DetailHasEveryBinTheBeatsAndTheBars) {
  AnalysisRig rig;
  EXPECT_EQ(rig.analysis.DetailJson(deck::DeckId::Two())["bins"], 0);  // empty deck
  const std::string path = rig.dir.File("groove.wav");
  const double period_ms = 500.0;
  WriteMonoWav(path,
               DrumTrack({.bpm = 120, .seconds = 30, .first_beat_s = 0.5, .bar_accent = true}));
  ASSERT_TRUE(rig.decks->LoadTrack(path, kDeck1));
  rig.RunUntilIdle();
  const nlohmann::json detail = rig.analysis.DetailJson(deck::DeckId::One());
  EXPECT_EQ(detail["deck"], 1);
  EXPECT_EQ(detail["rev"], rig.Deck(1)["waveform"]["rev"]);
  EXPECT_EQ(detail["complete"], true);
  EXPECT_EQ(detail["file"], path);
  EXPECT_EQ(detail["rate"], kRate);
  EXPECT_EQ(detail["lengthMs"], 30000);
  const int bins = detail["bins"];
  const int bin_frames = detail["binFrames"];
  EXPECT_EQ(bins, (30 * kRate + bin_frames - 1) / bin_frames);
  std::map<std::string, std::vector<uint8_t>> band;
  for (const char* kind : {"peak", "rms"}) {
    for (const char* name : {"low", "mid", "high"}) {
      std::vector<uint8_t>& bytes = band[std::string(kind) + "." + name];
      bytes = FromBase64(detail[kind][name].get<std::string>());
      ASSERT_EQ(bytes.size(), static_cast<size_t>(bins)) << kind << " " << name;
    }
  }
  // The kick fills the low band in the bin after its beat, far above the
  // bin half a beat later.
  const nlohmann::json& beats = detail["beats"];
  ASSERT_GE(beats.size(), 55u);
  const auto bin_of = [&](double ms) { return static_cast<int>(ms * kRate / 1000 / bin_frames); };
  const double beat_ms = beats[10].get<double>();
  const int kick = bin_of(beat_ms) + 1, hat = bin_of(beat_ms + period_ms / 2) + 1;
  EXPECT_GT(band["peak.low"][kick], 2 * band["peak.low"][hat]);
  EXPECT_LE(band["rms.low"][kick], band["peak.low"][kick]);
  // Bars start on beat 1: 500 ms, then every 2 s.
  ASSERT_TRUE(detail["firstBar"].is_number());
  const int first_bar = detail["firstBar"];
  EXPECT_LT(first_bar, 4);
  for (size_t i = first_bar; i < beats.size(); i += 4) {
    const double bars = (beats[i].get<double>() - 500.0) / (4 * period_ms);
    ASSERT_NEAR(bars, std::round(bars), 0.01) << i;
  }

  ASSERT_TRUE(rig.analysis.Command("IDC_FS_GRID", "1_20"));
  const nlohmann::json moved = rig.analysis.DetailJson(deck::DeckId::One());
  EXPECT_GT(moved["rev"], detail["rev"]);
  EXPECT_NEAR(moved["beats"][10].get<double>() - beats[10].get<double>(), 20.0, 1.0);
}

TEST(DeckAnalysis, ANewTrackReplacesTheOldOnesResults) {
  AnalysisRig rig;
  const std::string slow = rig.dir.File("click90.wav");
  const std::string fast = rig.dir.File("click140.wav");
  WriteMonoWav(slow, ClickTrack(90.0, 20.0, kRate, 0.0));
  WriteMonoWav(fast, ClickTrack(140.0, 20.0, kRate, 0.0));
  ASSERT_TRUE(rig.decks->LoadTrack(slow, kDeck2));
  ASSERT_TRUE(rig.decks->LoadTrack(fast, kDeck2));
  rig.RunUntilIdle();
  EXPECT_NEAR(rig.Deck(2)["tempo"]["bpm"].get<double>(), 140.0, 0.5);
  EXPECT_EQ(rig.Deck(2)["waveform"]["complete"], true);
  EXPECT_TRUE(rig.Deck(1)["tempo"].is_null());
  EXPECT_EQ(rig.Deck(1)["waveform"]["columns"], 0);
}

TEST(DeckAnalysis, PitchedBpmFollowsRateAndKeyLock) {
  EXPECT_DOUBLE_EQ(deck::PitchedBpm(120, 44100, 44100, false, 1.0), 120);
  EXPECT_DOUBLE_EQ(deck::PitchedBpm(120, 33075, 44100, false, 1.0), 90);
  // Under key lock the deck reads at its own rate and the stretch sets the pace.
  EXPECT_DOUBLE_EQ(deck::PitchedBpm(120, 44100, 44100, true, 1.5), 180);
  EXPECT_DOUBLE_EQ(deck::PitchedBpm(120, 0, 0, false, 1.0), 0);
}

// What the user sets wins over the analysis and is kept with the track.
TEST(DeckAnalysis, OctaveTapAndNudgeWinAndAreKeptWithTheTrack) {
  AnalysisRig rig;
  const std::string path = rig.dir.File("click120.wav");
  WriteMonoWav(path, ClickTrack(120.0, 20.0, kRate, 0.3));
  ASSERT_TRUE(rig.decks->LoadTrack(path, kDeck1));
  rig.RunUntilIdle();
  ASSERT_NEAR(rig.Deck(1)["tempo"]["bpm"].get<double>(), 120.0, 0.02);

  EXPECT_TRUE(rig.analysis.Command("IDC_FS_BPMSCALE", "1_0.5"));
  nlohmann::json tempo = rig.Deck(1)["tempo"];
  EXPECT_NEAR(tempo["bpm"].get<double>(), 60.0, 0.01);
  EXPECT_EQ(tempo["source"], "user");
  EXPECT_EQ(tempo["grid"], "constant");
  const double first = tempo["firstBeatMs"].get<double>();
  EXPECT_TRUE(rig.analysis.Command("IDC_FS_GRID", "1_-10"));
  EXPECT_NEAR(rig.Deck(1)["tempo"]["firstBeatMs"].get<double>(), first - 10, 1.0);
  // Ill-formed or for no deck: refused, nothing changes.
  for (const auto& [command, arg] : std::vector<std::pair<std::string, std::string>>{
           {"IDC_FS_BPMSCALE", "1_3"},
           {"IDC_FS_BPMSCALE", "3_2"},
           {"IDC_FS_BPMSCALE", "1"},
           {"IDC_FS_GRID", "1_x"},
           {"IDC_FS_GRID", "1_99999"},
           {"IDC_FS_TAP", "0"},
           {"IDC_FS_BPMSCALE", "2_2"}}) {  // deck 2 has no tempo to correct
    EXPECT_FALSE(rig.analysis.Command(command, arg)) << command << " " << arg;
  }
  EXPECT_FALSE(rig.analysis.Command("IDC_FS_PLAY", "1"));  // not ours
  EXPECT_NEAR(rig.Deck(1)["tempo"]["bpm"].get<double>(), 60.0, 0.01);

  // Another run finds the user's tempo with the track.
  rig.database.Drain();
  {
    AnalysisRig next(rig.dir.path());
    ASSERT_TRUE(next.decks->LoadTrack(path, kDeck2));
    next.RunUntilIdle();
    EXPECT_NEAR(next.Deck(2)["tempo"]["bpm"].get<double>(), 60.0, 0.01);
    EXPECT_EQ(next.Deck(2)["tempo"]["source"], "user");
  }

  // Four taps 400 ms apart at speed 1: 150 BPM, the phase from the last tap.
  for (int tap = 0; tap < 4; ++tap) {
    if (tap > 0) rig.scheduler.Advance(400);
    EXPECT_TRUE(rig.analysis.Command("IDC_FS_TAP", "1"));
  }
  tempo = rig.Deck(1)["tempo"];
  EXPECT_NEAR(tempo["bpm"].get<double>(), 150.0, 0.01);
  EXPECT_EQ(tempo["source"], "tap");
  // A pause longer than the gap starts a new count: three taps change nothing.
  rig.scheduler.Advance(deck::DeckAnalysis::kTapGapMs + 1);
  for (int tap = 0; tap < 3; ++tap) {
    rig.scheduler.Advance(250);
    rig.analysis.Command("IDC_FS_TAP", "1");
  }
  EXPECT_NEAR(rig.Deck(1)["tempo"]["bpm"].get<double>(), 150.0, 0.01);
}

TEST(DeckAnalysis, BpmRangeAndAutoGainAreOptionsKeptInTheSettings) {
  AnalysisRig rig;
  const std::string path = rig.dir.File("click150.wav");
  WriteMonoWav(path, ClickTrack(150.0, 20.0, kRate, 0.0));
  ASSERT_TRUE(rig.decks->LoadTrack(path, kDeck1));
  rig.RunUntilIdle();
  EXPECT_NEAR(rig.Deck(1)["tempo"]["bpm"].get<double>(), 150.0, 0.02);
  EXPECT_FALSE(rig.analysis.SetBpmRange(100, 150));  // narrower than an octave
  EXPECT_TRUE(rig.analysis.SetBpmRange(60, 120));
  EXPECT_NEAR(rig.Deck(1)["tempo"]["bpm"].get<double>(), 75.0, 0.02);

  // Auto-gain off: the gain stage gets 0 dB whatever the track's loudness.
  const double lufs = rig.Deck(1)["loudness"]["lufs"].get<double>();
  EXPECT_EQ(rig.gains[0], 0.0);
  rig.analysis.SetAutoGain(true);
  EXPECT_NEAR(rig.gains[0], -18.0 - lufs, 0.1);
  EXPECT_EQ(rig.gains[1], 0.0);  // nothing loaded there

  nlohmann::json options;
  rig.analysis.AddOptionsState(options);
  EXPECT_EQ(options["bpmRange"], nlohmann::json::array({60.0, 120.0}));
  EXPECT_EQ(options["autoGain"], true);
  // The next run reads them back.
  AnalysisRig next(rig.dir.path());
  next.settings = rig.settings;
  deck::DeckAnalysis again{
      {.engine = next.engine,
       .background = next.background,
       .scheduler = next.scheduler,
       .database = next.database,
       .data_dir = next.data_dir,
       .env = platform::Env::Default(),
       .get_setting = [&](const std::string& key) { return next.settings[key]; }}};
  nlohmann::json read;
  again.AddOptionsState(read);
  EXPECT_EQ(read, options);
}

// Bad input never stalls or crashes: no tempo, and the reason in the log.
TEST(DeckAnalysis, TooShortOrChangedWhileAnalysedGivesNoTempo) {
  AnalysisRig rig;
  const std::string short_track = rig.dir.File("short.wav");
  WriteMonoWav(short_track, ClickTrack(120.0, 3.0, kRate, 0.0));
  ASSERT_TRUE(rig.decks->LoadTrack(short_track, kDeck1));
  rig.RunUntilIdle();
  EXPECT_EQ(rig.Deck(1)["tempo"]["bpm"], 0.0);
  EXPECT_TRUE(rig.Deck(1)["tempo"]["grid"].is_null());
  EXPECT_TRUE(rig.Deck(1)["loudness"]["lufs"].is_number());

  // Rewritten after it was opened and before its analysis ends.
  const std::string changing = rig.dir.File("changing.wav");
  WriteMonoWav(changing, ClickTrack(120.0, 20.0, kRate, 0.0));
  ASSERT_TRUE(rig.decks->LoadTrack(changing, kDeck2));
  WriteMonoWav(changing, ClickTrack(90.0, 25.0, kRate, 0.0));
  rig.RunUntilIdle();
  EXPECT_EQ(rig.Deck(2)["tempo"]["bpm"], 0.0);
  EXPECT_TRUE(rig.Deck(2)["key"]["name"].get<std::string>().empty());
  // Nothing of it was kept: the file as it is now is analysed afresh.
  rig.database.Drain();
  AnalysisRig next(rig.dir.path());
  ASSERT_TRUE(next.decks->LoadTrack(changing, kDeck1));
  next.RunUntilIdle();
  EXPECT_NEAR(next.Deck(1)["tempo"]["bpm"].get<double>(), 90.0, 0.05);
}

// The analysis follows the decoders: it has read most of what they
// delivered while the rest of the track is still to come.
TEST(DeckAnalysis, TheAnalysisReadsTheTrackWhileItDecodes) {
  TempDir dir;
  const std::string path = dir.File("click120.wav");
  WriteMonoWav(path, ClickTrack(120.0, 20.0, kRate, 0.0));
  Gate gate;
  const int64_t held_at = 12 * kRate;  // the decoders wait here until let go
  gate.Open(held_at);
  int64_t read_while_held = -1;
  engine::DecoderPool pool;
  std::string error;
  std::shared_ptr<engine::Track> track = engine::Track::Open(path, pool, &error, gate.Opener());
  ASSERT_TRUE(track) << error;
  const std::optional<analysis::TrackAnalysis> found = deck::AnalyseTrack(
      *track, [] { return false; },
      [&](int64_t frames) {
        if (read_while_held < 0 && frames >= 10 * kRate) {
          read_while_held = frames;
          EXPECT_FALSE(track->FullyDecoded());
          gate.Open();
        }
      });
  gate.Open();  // before the pool joins its threads, whatever happened
  EXPECT_GE(read_while_held, 10 * kRate);
  EXPECT_LE(read_while_held, held_at);
  ASSERT_TRUE(found.has_value());
  EXPECT_NEAR(found->beats.bpm, 120.0, 0.05);
  EXPECT_TRUE(track->FullyDecoded());
}

// The decoding ending while the analysis waits for the track's last block:
// the analysis is the one of the whole track decoded beforehand, with
// nothing of the silence read past the end (it used to vary with when the
// decoding ended, and a loaded machine cached a tempo 0.02 BPM off).
TEST(DeckAnalysis, TheDecodingEndingDuringTheLastBlockChangesNothing) {
  TempDir dir;
  const std::string path = dir.File("click150.wav");
  const int64_t length = 20 * kRate;
  WriteMonoWav(path, ClickTrack(150.0, 20.0, kRate, 0.0));
  engine::DecoderPool pool;
  std::string error;
  std::shared_ptr<engine::Track> whole = engine::Track::Open(path, pool, &error);
  ASSERT_TRUE(whole) << error;
  whole->WaitFullyDecoded();
  const std::optional<analysis::TrackAnalysis> reference =
      deck::AnalyseTrack(*whole, [] { return false; }, nullptr);
  ASSERT_TRUE(reference.has_value());

  Gate gate;
  gate.Open(length - 1000);  // held inside the last block
  std::shared_ptr<engine::Track> track = engine::Track::Open(path, pool, &error, gate.Opener());
  ASSERT_TRUE(track) << error;
  std::thread opener;
  const std::optional<analysis::TrackAnalysis> found = deck::AnalyseTrack(
      *track, [] { return false; },
      [&](int64_t frames) {
        // Waiting for the last block: the decoding ends a moment later,
        // while the next wait for that block is under way.
        if (!opener.joinable() && frames > length - 20000 && !track->FullyDecoded()) {
          opener = std::thread([&gate] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            gate.Open();
          });
        }
      });
  gate.Open();
  if (opener.joinable()) opener.join();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->beats.bpm, reference->beats.bpm);
  EXPECT_EQ(found->beats.beats_ms, reference->beats.beats_ms);
  EXPECT_EQ(found->loudness.lufs, reference->loudness.lufs);
}

// A damaged file is analysed as far as it plays, with a warning that says
// so; too little of it gives no tempo and the reason, never a crash or a
// stall.
TEST(DeckAnalysis, DamagedFilesGiveWhatPlaysOrNoTempoWithTheReason) {
  AnalysisRig rig;
  // A WAV whose data chunk claims ten times the 3 s it holds.
  const std::string lying = rig.dir.File("lying.wav");
  WriteMonoWav(lying, ClickTrack(120.0, 3.0, kRate, 0.0));
  std::string bytes = ReadBytes(lying);
  const uint32_t claimed = 10 * 3 * kRate * 2;
  for (int i = 0; i < 4; ++i) bytes[40 + i] = static_cast<char>((claimed >> (8 * i)) & 0xff);
  WriteBytes(lying, bytes);
  // An MP3 of 30 s cut after its first half.
  const std::string cut = rig.dir.File("cut.mp3");
  WriteMonoWav(cut, ClickTrack(120.0, 30.0, kRate, 0.0), SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);
  bytes = ReadBytes(cut);
  WriteBytes(cut, bytes.substr(0, bytes.size() / 2));
  // An MP3 with a run of junk bytes over its middle fifth.
  const std::string junk = rig.dir.File("junk.mp3");
  WriteMonoWav(junk, ClickTrack(120.0, 30.0, kRate, 0.0),
               SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);
  bytes = ReadBytes(junk);
  for (size_t i = 2 * bytes.size() / 5; i < 3 * bytes.size() / 5; ++i) {
    bytes[i] = static_cast<char>((i * 37) ^ 0xa5);
  }
  WriteBytes(junk, bytes);

  struct Case {
    std::string path;
    double bpm;       // 0: no tempo
    const char* log;  // what the log says of it
  };
  for (const Case& c : {Case{lying, 0.0, "too short for a tempo"}, Case{cut, 120.0, nullptr},
                        Case{junk, 120.0, nullptr}}) {
    SCOPED_TRACE(c.path);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(rig.decks->LoadTrack(c.path, kDeck1));
    rig.RunUntilIdle();
    const std::string log = ::testing::internal::GetCapturedStderr();
    const nlohmann::json deck = rig.Deck(1);
    EXPECT_EQ(deck["waveform"]["complete"], true);
    ASSERT_TRUE(deck["tempo"].is_object());
    EXPECT_NEAR(deck["tempo"]["bpm"].get<double>(), c.bpm, 0.05);
    if (c.log) {
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }
  }
}

// A track loaded over one whose analysis has ended but not yet been shown
// gets its own analysis; the earlier one's result lands nowhere.
TEST(DeckAnalysis, AnEarlierTracksLateResultNeverLandsOnTheNewOne) {
  AnalysisRig rig;
  const std::string slow = rig.dir.File("click90.wav");
  const std::string fast = rig.dir.File("click140.wav");
  WriteMonoWav(slow, ClickTrack(90.0, 20.0, kRate, 0.0));
  WriteMonoWav(fast, ClickTrack(140.0, 20.0, kRate, 0.0));
  ASSERT_TRUE(rig.decks->LoadTrack(slow, kDeck1));
  // The worker's lane runs its jobs in order: once this one runs, the slow
  // track's job has posted its result, which the UI thread has not run yet.
  std::promise<void> behind;
  platform::LifeToken owner;
  rig.background.Start(
      platform::Lane::kLong, owner,
      [&](const platform::Background::Post&, const std::atomic<bool>&) { behind.set_value(); });
  behind.get_future().wait();
  ASSERT_TRUE(rig.Deck(1)["tempo"].is_null());
  ASSERT_TRUE(rig.decks->LoadTrack(fast, kDeck1));
  rig.RunUntilIdle();
  EXPECT_NEAR(rig.Deck(1)["tempo"]["bpm"].get<double>(), 140.0, 0.05);
  // Nor was it kept for the new file.
  rig.database.Drain();
  AnalysisRig next(rig.dir.path());
  ASSERT_TRUE(next.decks->LoadTrack(fast, kDeck2));
  next.RunUntilIdle();
  EXPECT_NEAR(next.Deck(2)["tempo"]["bpm"].get<double>(), 140.0, 0.05);
}

}  // namespace
}  // namespace quillon::testing
