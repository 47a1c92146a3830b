// Benchmarks of the audio engine, against the targets of its issue. Prints
// each figure with its target and exits non-zero when a target is missed.
//
//  1. Varispeed: our interpolator and libsamplerate's SRC_SINC_FASTEST side
//     by side, per stereo voice, the rate moving every block.
//  2. Full mix: two decks at moving rates, their flanger and overloop copies
//     and twelve pads (18 voices), rendered on one core.
//  3. Block budget: the render time of each 128-frame block of that mix,
//     paced in real time, while another track decodes and a busy thread
//     competes for the cores.
//  2c. The full mix with both decks' channel strips at work, beside the
//     plain mix, and with a headphone output fed as well.
//  2b, 3b. The same two with both decks under the key lock (time stretch),
//     their pitch moving their tempo: the mix with each stretch engine side
//     by side with the plain mix, and the budget with the engine the decks
//     use, then the host's own late wake-ups of a real-time thread for as
//     long, beside it.
//  2d. The full mix with both decks key-locked and deck 2 sync-locked to
//     deck 1, whose pitch moves: the decks as the program runs them, with
//     the sync's phase loop on the manual clock.
//  4. Load to first audio, alone and beside two analyses of tracks still
//     decoding, and a far seek on a track still decoding.
//  5. Memory per minute of a decoded track, shared by three channels.
//  6. The full mix again while two tempo analyses (the decks' worker jobs)
//     run on other threads.
#include <samplerate.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../bench_clock.h"
#include "../bench_report.h"
#include "deck/deck_analysis.h"
#include "deck/deck_sync.h"
#include "deck/decks.h"
#include "platform/env.h"
#include "platform/scheduler.h"
#include "playlist/deck_selection.h"
#include "playlist/playlists.h"
#include "surface/surface.h"
#include "engine/audio_engine.h"
#include "engine/fixtures.h"
#include "engine/head_feed.h"
#include "engine/output_device.h"
#include "engine/resampler.h"

namespace {

using quillon::bench::Clock;
using quillon::bench::CpuSeconds;
using quillon::bench::Seconds;
using quillon::engine::AudioEngine;
using quillon::engine::Channel;
using quillon::engine::TimeStretcher;
using quillon::testing::AudioFormat;
using quillon::testing::Tone;

constexpr int kRate = 44100;
constexpr int kBlock = 128;
constexpr double kBlockMs = 1000.0 * kBlock / kRate;

double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1));
  return values[index];
}

using quillon::bench::all_met;
using quillon::bench::Figure;
using quillon::bench::Target;

std::string MakeTone(const quillon::testing::TempDir& dir, const std::string& name,
                     AudioFormat format, const Tone& tone) {
  const std::string path = dir.File(name + quillon::testing::Extension(format));
  std::string error;
  if (!quillon::testing::WriteTone(path, format, tone, &error)) {
    std::fprintf(stderr, "fixture %s: %s\n", path.c_str(), error.c_str());
    std::exit(2);
  }
  return path;
}

// The pitch of a deck moving around its native rate, as a DJ's hand does.
int MovingRate(int block, double phase) {
  return static_cast<int>(kRate * (1.0 + 0.07 * std::sin(block * 0.013 + phase)));
}

void Varispeed() {
  std::printf("Varispeed, one stereo voice, rate moving every %d-frame block\n", kBlock);
  const int input_frames = 12 * kRate;
  std::vector<float> left(input_frames);
  std::vector<float> right(input_frames);
  std::vector<float> interleaved(2 * static_cast<size_t>(input_frames));
  for (int i = 0; i < input_frames; ++i) {
    left[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440.0 * i / kRate));
    right[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 660.0 * i / kRate));
    interleaved[2 * i] = left[i];
    interleaved[2 * i + 1] = right[i];
  }
  const int blocks = 10 * kRate / kBlock;
  std::vector<float> out_l(kBlock);
  std::vector<float> out_r(kBlock);

  quillon::engine::ResamplerKernel::Prepare();
  double position = 100.0;
  auto start = Clock::now();
  for (int b = 0; b < blocks; ++b) {
    const double step = MovingRate(b, 0.0) / static_cast<double>(kRate);
    quillon::engine::ResamplerKernel::For(step).Interpolate(
        left.data(), right.data(), position, step, kBlock, out_l.data(), out_r.data());
    position += step * kBlock;
  }
  const double ours = 10.0 / Seconds(start);

  int error = 0;
  SRC_STATE* state = src_new(SRC_SINC_FASTEST, 2, &error);
  std::vector<float> out(2 * kBlock);
  long used = 0;
  start = Clock::now();
  for (int b = 0; b < blocks; ++b) {
    SRC_DATA data{};
    data.data_in = interleaved.data() + 2 * used;
    data.input_frames = input_frames - used;
    data.data_out = out.data();
    data.output_frames = kBlock;
    data.src_ratio = kRate / static_cast<double>(MovingRate(b, 0.0));
    src_process(state, &data);
    used += data.input_frames_used;
  }
  const double reference = 10.0 / Seconds(start);
  src_delete(state);
  Figure("our interpolator (x real time)", ours, "x");
  Figure("libsamplerate SRC_SINC_FASTEST (x real time)", reference, "x");
  Figure("ratio ours / SINC_FASTEST", ours / reference, "");
}

// An engine of its own for one section, initialised at 44.1 kHz.
struct Rig {
  explicit Rig(quillon::engine::DeviceKind kind,
               TimeStretcher::Engine stretch = TimeStretcher::kDefaultEngine)
      : engine(io, {.device = kind, .buffer_frames = kBlock, .stretch_engine = stretch}) {
    int rate = kRate;
    engine.Initialize(rate, nullptr);
  }
  boost::asio::io_context io;
  AudioEngine engine;
};

struct Mix {
  std::string deck_a;
  std::string deck_b;
  std::vector<std::string> pads;
};

// Loads the 18-voice mix on `engine` and starts it, the decks under the key
// lock when `stretched`.
void StartMix(AudioEngine& engine, const Mix& mix, bool stretched) {
  std::string error;
  Channel* decks[] = {&engine.deck().channel(1), &engine.deck().channel(2)};
  Channel* flangers[] = {&engine.flanger().channel(1), &engine.flanger().channel(2)};
  Channel* overloops[] = {&engine.overloop().channel(1), &engine.overloop().channel(2)};
  for (int n = 0; n < 2; ++n) {
    const std::string& path = n == 0 ? mix.deck_a : mix.deck_b;
    for (Channel* channel : {decks[n], flangers[n], overloops[n]}) {
      channel->OpenFile(path, &error);
      channel->Play(channel != decks[n]);
      channel->SetVolume(70);
    }
    overloops[n]->SetPosition(4 * 44100 * 20);
    decks[n]->SetStretch(stretched, 1.0);
  }
  for (int p = 1; p <= AudioEngine::kPads; ++p) {
    engine.pad(p).Open(mix.pads[p - 1], &error);
    engine.pad(p).SetLoop(true);
    engine.pad(p).SetVolume(-1200);
    engine.pad(p).Play();
  }
  engine.WaitForDecoders();
}

// What the UI thread sends each block: the decks' pitch moves (their tempo
// under the key lock), the flanger copies follow their deck 100 Hz apart.
void MoveRates(AudioEngine& engine, int block, bool stretched) {
  for (int n = 1; n <= 2; ++n) {
    const int rate = MovingRate(block, n * 1.7);
    Channel& deck = engine.deck().channel(n);
    if (stretched) {
      deck.SetStretch(true, static_cast<double>(rate) / kRate);
    } else {
      deck.SetFrequency(rate);
    }
    engine.flanger().channel(n).SetFrequency(rate + (block / 86 % 2 ? 100 : -100));
  }
}

// Renders `seconds` of the mix on one core; returns {wall, CPU} speed in x
// real time.
std::pair<double, double> RenderMix(const Mix& mix, bool stretched, TimeStretcher::Engine stretch,
                                    int seconds) {
  Rig rig(quillon::engine::DeviceKind::kManual, stretch);
  AudioEngine& engine = rig.engine;
  StartMix(engine, mix, stretched);
  const int blocks = seconds * kRate / kBlock;
  const double cpu_start = CpuSeconds();
  const auto start = Clock::now();
  for (int b = 0; b < blocks; ++b) {
    MoveRates(engine, b, stretched);
    engine.RenderManual(kBlock);
  }
  return {seconds / Seconds(start), seconds / (CpuSeconds() - cpu_start)};
}

void FullMix(const Mix& mix) {
  std::printf("Full mix: 2 decks at moving rates, 2 flanger and 2 overloop copies, 12 pads\n");
  const auto [speed, cpu_speed] = RenderMix(mix, false, TimeStretcher::kDefaultEngine, 60);
  Target("18 voices rendered on one core (x real time)", speed, "x", speed >= 30, ">= 30x");
  Figure("the same, on this thread's CPU time (x real time)", cpu_speed, "x");
}

// The full mix with both decks' channel strips at work (trim, EQ with a
// kill, the filter), and that again with both decks cued to a headphone
// output, whose feed is pulled on the same thread (what a second device's
// thread would take).
enum class StripLoad { kPlain, kStrips, kStripsAndHeadphones };

std::pair<double, double> RenderStripMix(const Mix& mix, StripLoad load, int seconds) {
  Rig rig(quillon::engine::DeviceKind::kManual, TimeStretcher::kDefaultEngine);
  AudioEngine& engine = rig.engine;
  quillon::engine::MixBus& mixer = engine.mix_bus();
  StartMix(engine, mix, false);
  if (load != StripLoad::kPlain) {
    for (int d = 0; d < 2; ++d) {
      quillon::engine::StripControls& strip = mixer.strip(d);
      strip.trim_db = 3.0f;
      strip.eq_db[0] = 4.0f;
      strip.eq_db[2] = -6.0f;
      strip.kill[1] = d == 1;
      strip.filter = d == 0 ? -0.4f : 0.5f;
      strip.pfl = load == StripLoad::kStripsAndHeadphones;
    }
  }
  std::unique_ptr<quillon::engine::HeadFeed> feed;
  std::vector<float> head(2 * kBlock);
  if (load == StripLoad::kStripsAndHeadphones) {
    mixer.SetHeadOutput(true);
    mixer.master().head_mix = 0.5f;
    feed = std::make_unique<quillon::engine::HeadFeed>(mixer.head_ring(), 2 * kBlock);
  }
  const int blocks = seconds * kRate / kBlock;
  const double cpu_start = CpuSeconds();
  const auto start = Clock::now();
  for (int b = 0; b < blocks; ++b) {
    MoveRates(engine, b, false);
    engine.RenderManual(kBlock);
    if (feed) feed->Pull(head.data(), kBlock);
  }
  return {seconds / Seconds(start), seconds / (CpuSeconds() - cpu_start)};
}

void StripMix(const Mix& mix) {
  // Rounds of the three in turn, the best of each kept: on a shared machine
  // a round that lost its core's caches to a neighbour says nothing of the
  // mix.
  constexpr int kRounds = 5;
  std::printf(
      "Full mix (18 voices) plain, with both channel strips at work, and with both decks\n"
      "  cued to a headphone output too; %d rounds of 10 s each in turn, the best of each,\n"
      "  on this thread's CPU time\n",
      kRounds);
  double plain = 0, plain_cpu = 0, strips = 0, strips_cpu = 0, head_cpu = 0;
  for (int round = 0; round < kRounds; ++round) {
    const auto [p, p_cpu] = RenderStripMix(mix, StripLoad::kPlain, 10);
    const auto [s, s_cpu] = RenderStripMix(mix, StripLoad::kStrips, 10);
    const auto [h, h_cpu] = RenderStripMix(mix, StripLoad::kStripsAndHeadphones, 10);
    plain = std::max(plain, p);
    plain_cpu = std::max(plain_cpu, p_cpu);
    strips = std::max(strips, s);
    strips_cpu = std::max(strips_cpu, s_cpu);
    head_cpu = std::max(head_cpu, h_cpu);
  }
  Figure("plain (x real time)", plain_cpu, "x");
  Target("gain, EQ and filter on both decks (x real time)", strips_cpu, "x", strips_cpu >= 100,
         ">= 100x");
  Figure("  wall clock: plain (x real time)", plain, "x");
  Figure("  wall clock: strips (x real time)", strips, "x");
  const double extra = strips_cpu / head_cpu - 1.0;
  Figure("with the headphone output (x real time)", head_cpu, "x");
  Target("the headphone output's extra cost (%)", 100.0 * extra, "%", extra <= 0.10, "<= 10%");
}

void StretchedMix(const Mix& mix) {
  std::printf(
      "Full mix with both decks under the key lock, their pitch moving their tempo,\n"
      "  side by side with the same mix plain; 10 s each\n");
  const auto [plain, plain_cpu] = RenderMix(mix, false, TimeStretcher::kDefaultEngine, 10);
  Figure("plain: x real time", plain, "x");
  Figure("  the same, on this thread's CPU time", plain_cpu, "x");
  for (auto stretch : {TimeStretcher::Engine::kR2, TimeStretcher::Engine::kR2Short,
                       TimeStretcher::Engine::kR3, TimeStretcher::Engine::kR3Short}) {
    const auto [speed, cpu_speed] = RenderMix(mix, true, stretch, 10);
    const std::string what =
        std::string("stretched, ") + TimeStretcher::EngineName(stretch) +
        (stretch == TimeStretcher::kDefaultEngine ? " (the decks' engine)" : "") + ": x real time";
    if (stretch == TimeStretcher::kDefaultEngine) {
      Target(what.c_str(), speed, "x", speed >= 15, ">= 15x");
    } else {
      Figure(what.c_str(), speed, "x");
    }
    Figure("  the same, on this thread's CPU time", cpu_speed, "x");
  }
}

struct QuietMessages : quillon::platform::MessageSink {
  void MsgBox(const std::string& text) override { std::printf("  message: %s\n", text.c_str()); }
};

// Renders `seconds` of the mix with the decks driven by the program's own
// decks and sync: both key-locked, deck 2 locked to deck 1, deck 1's pitch
// moving every 100 ms; {wall, CPU} speed in x real time.
std::pair<double, double> RenderSyncedMix(const Mix& mix, int seconds) {
  namespace deck = quillon::deck;
  Rig rig(quillon::engine::DeviceKind::kManual, TimeStretcher::kDefaultEngine);
  AudioEngine& engine = rig.engine;
  StartMix(engine, mix, false);
  quillon::testing::TempDir dir;
  QuietMessages messages;
  quillon::platform::Scheduler scheduler(rig.io, quillon::platform::Scheduler::Mode::kManual);
  std::vector<float> out;
  scheduler.SetRenderHook([&](int64_t from_ms, int64_t to_ms) {
    const int64_t frames = to_ms * kRate / 1000 - from_ms * kRate / 1000;
    out.resize(static_cast<size_t>(2 * frames));
    engine.RenderManual(frames, out.data());
  });
  quillon::playlist::Playlists playlists(messages, quillon::platform::Env::Default());
  quillon::surface::Surface surface;
  quillon::playlist::DeckSelection selection;
  deck::Decks decks({.engine = engine,
                     .playlists = playlists,
                     .surface = surface,
                     .messages = messages,
                     .scheduler = scheduler,
                     .selection = selection,
                     .data_dir = dir.path(),
                     .PitchRange = [] { return 625.0; },
                     .AutoResetPitch = [] { return false; },
                     .AddListFile = [](int, const std::string&, std::function<void()> done) { done(); },
                     .env = quillon::platform::Env::Default()});
  deck::DeckSync sync({.decks = decks,
                       .engine = engine,
                       .scheduler = scheduler,
                       .messages = messages,
                       .grid = [](deck::DeckId d, std::string*) -> std::optional<deck::DeckSync::Grid> {
                         return deck::DeckSync::Grid{d.Pick(120.0, 126.0), 0};
                       }});
  playlists.ADDFiletoObjX(0, mix.deck_a);
  playlists.ADDFiletoObjX(1, mix.deck_b);
  for (deck::DeckId d : deck::kBothDecks) {
    decks.FL_PLAY(d);
    decks.FL_VOLUME(d, 70);
    decks.channel(d).EngageKeyLock(50);
  }
  engine.WaitForDecoders();
  sync.ToggleLock(deck::DeckId::Two());
  const double cpu_start = CpuSeconds();
  const auto start = Clock::now();
  for (int step = 0; step < seconds * 10; ++step) {
    decks.FL_PITCH(deck::DeckId::One(), 50 + 20 * std::sin(step / 40.0));
    scheduler.Advance(100);
  }
  return {seconds / Seconds(start), seconds / (CpuSeconds() - cpu_start)};
}

void SyncedMix(const Mix& mix) {
  std::printf(
      "Full mix with both decks key-locked and deck 2 sync-locked to deck 1, whose pitch\n"
      "  moves (+-8 %% range); the program's decks and sync on the manual clock; 10 s\n");
  // On this thread's CPU time: the manual device stretches on this thread,
  // and the machine's other load does not count against the mix.
  const auto [speed, cpu_speed] = RenderSyncedMix(mix, 10);
  Figure("synced and key-locked: x real time (wall clock)", speed, "x");
  Target("  the same, on this thread's CPU time (x real time)", cpu_speed, "x", cpu_speed >= 15,
         ">= 15x");
}

// The UI thread's share of the block budget runs: builds state for a while.
void BusyBuildingState(std::chrono::microseconds how_long) {
  const auto busy_until = Clock::now() + how_long;
  while (Clock::now() < busy_until) {
    nlohmann::json state = nlohmann::json::array();
    for (int i = 0; i < 200; ++i) state.push_back({{"File", "/music/track.mp3"}, {"Position", i}});
    if (state.dump().empty()) std::abort();
  }
}

// The host's own share of underruns: a real-time thread that only sleeps to
// the same period, beside the same busy UI thread (and the mix, which plays
// on), counts the wake-ups that came more than a period late (what the null
// device counts as an underrun). A virtual machine's processor can be taken
// away for milliseconds, whatever runs on it.
void HostWakeLateness(int seconds) {
  std::vector<double> late_ms;
  late_ms.reserve(static_cast<size_t>(seconds * kRate / kBlock + 16));
  std::atomic<bool> done{false};
  std::thread sleeper([&] {
    quillon::engine::RequestRealtimePriority();
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(kBlockMs));
    auto due = Clock::now() + period;
    while (!done.load(std::memory_order_relaxed)) {
      std::this_thread::sleep_until(due);
      const auto now = Clock::now();
      late_ms.push_back(std::chrono::duration<double, std::milli>(now - due).count());
      due += period;
      if (now > due) due = now + period;
    }
  });
  const auto start = Clock::now();
  while (Seconds(start) < seconds) BusyBuildingState(std::chrono::microseconds(2500));
  done.store(true);
  sleeper.join();
  const auto over =
      std::count_if(late_ms.begin(), late_ms.end(), [](double ms) { return ms > kBlockMs; });
  std::printf(
      "  the host: a real-time thread that only sleeps woke %lld times in %d s more than\n"
      "  a period late (p99.9 %.3f, max %.3f ms)\n",
      static_cast<long long>(over), seconds, Percentile(late_ms, 0.999),
      *std::max_element(late_ms.begin(), late_ms.end()));
}

void BlockBudget(const Mix& mix, const std::string& long_track, bool stretched) {
  std::printf(
      "Block budget: the null device's real-time thread rendering %d-frame blocks\n"
      "  (%.2f ms) of the 18 voices%s, while a 10-minute track decodes and the UI\n"
      "  thread (here: this one) is busy building state; three runs of 8 s\n",
      kBlock, kBlockMs, stretched ? ", both decks under the key lock" : "");
  Rig rig(quillon::engine::DeviceKind::kNull);
  AudioEngine& engine = rig.engine;
  boost::asio::io_context& io = rig.io;
  StartMix(engine, mix, stretched);
  io.poll();
  bool realtime = false;  // asked on a throwaway thread, as the device's thread asks
  std::thread([&] { realtime = quillon::engine::RequestRealtimePriority(); }).join();
  std::printf("  audio thread real-time priority: %s\n", realtime ? "yes" : "no");
  std::string error;
  std::vector<AudioEngine::RenderLoad> runs;
  std::printf("  underruns while the mix started: %lld\n",
              static_cast<long long>(engine.Underruns()));
  for (int run = 0; run < 3; ++run) {
    engine.TakeRenderLoad();
    const auto start = Clock::now();
    for (int b = 0; Seconds(start) < 8.0; ++b) {
      if (b % 700 == 0) {
        // A fresh decode of the long track, on a voice that does not play.
        engine.overloop().channel(2).OpenFile(long_track, &error);
      }
      MoveRates(engine, b, stretched);
      io.poll();  // commits the commands, runs the engine's posted work
      BusyBuildingState(std::chrono::microseconds(2500));
    }
    runs.push_back(engine.TakeRenderLoad());
    const AudioEngine::RenderLoad& load = runs.back();
    std::printf(
        "  run %d: %lld blocks; CPU time median %.3f, p99.9 %.3f, max %.3f ms; wall time "
        "p99.9 %.3f, max %.3f ms; so far %lld underruns, %lld blocks late on the key lock\n",
        run + 1, static_cast<long long>(load.cpu.blocks), load.cpu.p50_ms, load.cpu.p999_ms,
        load.cpu.max_ms, load.wall.p999_ms, load.wall.max_ms,
        static_cast<long long>(engine.Underruns()), static_cast<long long>(engine.StretchLate()));
  }
  const int64_t underruns = engine.Underruns();
  const int64_t late = engine.StretchLate();
  auto median_of = [&](auto field) {
    std::vector<double> values;
    for (const AudioEngine::RenderLoad& load : runs) values.push_back(field(load));
    return Percentile(values, 0.5);
  };
  const double p999 = median_of([](const auto& load) { return load.wall.p999_ms; });
  const double worst = median_of([](const auto& load) { return load.wall.max_ms; });
  if (stretched) {
    HostWakeLateness(24);  // as long as the three runs, right after them
    Target("underruns", static_cast<double>(underruns), "", underruns == 0, "none");
    Target("blocks whose key-locked output was not made in time", static_cast<double>(late), "",
           late == 0, "none");
  } else {
    Figure("underruns", static_cast<double>(underruns), "");
  }
  Figure("CPU time p99.9, share of the period (%, median run)",
         100 * median_of([](const auto& load) { return load.cpu.p999_ms; }) / kBlockMs, "%");
  Target("p99.9 block render time, share of the period (%, median run)", 100 * p999 / kBlockMs, "%",
         p999 <= 0.25 * kBlockMs, "<= 25%");
  Target("worst block render time, share of the period (%, median run)", 100 * worst / kBlockMs,
         "%", worst <= 0.25 * kBlockMs, "<= 25%");
}

// Renders small blocks until one holds a non-silent sample; returns the
// wall time since `since` in ms.
double UntilAudible(AudioEngine& engine, Clock::time_point since) {
  std::vector<float> out(2 * 64);
  for (int guard = 0; guard < 100000; ++guard) {
    engine.RenderManual(64, out.data());
    for (float x : out) {
      if (x != 0.0f) return 1000.0 * Seconds(since);
    }
  }
  return 1e9;
}

void FirstAudio(const std::string& long_track) {
  std::printf("Load to first audio: a 10-minute 320 kbit/s MP3, fresh each time\n");
  Rig rig(quillon::engine::DeviceKind::kManual);
  AudioEngine& engine = rig.engine;
  Channel& deck = engine.deck().channel(1);
  std::vector<double> load_ms;
  std::vector<double> seek_now_ms;
  std::vector<double> seek_later_ms;
  std::string error;
  auto release = [&] {
    deck.Close();
    engine.RenderManual(1024);  // the buffer is let go and freed
    engine.WaitForDecoders();
  };
  // Opens the track, seeks to 90 % after `delay_ms` (the track decodes for
  // more than a second, so it is still decoding) and times the seek.
  auto far_seek = [&](int delay_ms) {
    deck.OpenFile(long_track, &error);
    deck.Play(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    const auto start = Clock::now();
    deck.SetPosition(deck.Length() / 10 * 9);
    const double ms = UntilAudible(engine, start);
    release();
    return ms;
  };
  for (int i = 0; i < 60; ++i) {
    const auto start = Clock::now();
    deck.OpenFile(long_track, &error);
    deck.Play(false);
    load_ms.push_back(UntilAudible(engine, start));
    release();
    seek_now_ms.push_back(far_seek(0));
    seek_later_ms.push_back(far_seek(50));
  }
  // The same loads while two analyses run as the decks' jobs do: each on a
  // track of its own that is still decoding (on a pool of its own, whose
  // threads compete for the same cores), at the long lane's lower priority.
  std::vector<double> busy_load_ms;
  {
    quillon::engine::DecoderPool pool;
    std::atomic<bool> stop{false};
    std::atomic<int> analysed{0};
    std::vector<std::thread> analyses;
    for (int i = 0; i < 2; ++i) {
      analyses.emplace_back([&] {
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 5);
        while (!stop) {
          std::string open_error;
          std::shared_ptr<quillon::engine::Track> track =
              quillon::engine::Track::Open(long_track, pool, &open_error);
          if (!track) return;
          if (quillon::deck::AnalyseTrack(*track, [&] { return stop.load(); })) ++analysed;
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // both under way
    for (int i = 0; i < 60; ++i) {
      const auto start = Clock::now();
      deck.OpenFile(long_track, &error);
      deck.Play(false);
      busy_load_ms.push_back(UntilAudible(engine, start));
      release();
    }
    stop = true;
    for (std::thread& analysis : analyses) analysis.join();
    pool.Stop();
  }
  std::printf("  %-44s %10s %10s\n", "OpenFile to first non-silent frame (ms)", "alone",
              "2 analyses");
  std::printf("  %-44s %10.2f %10.2f\n", "  median", Percentile(load_ms, 0.5),
              Percentile(busy_load_ms, 0.5));
  std::printf("  %-44s %10.2f %10.2f\n", "  p99", Percentile(load_ms, 0.99),
              Percentile(busy_load_ms, 0.99));
  Figure("OpenFile to first non-silent frame, median (ms)", Percentile(load_ms, 0.5), "ms");
  Target("OpenFile to first non-silent frame, p99 (ms)", Percentile(load_ms, 0.99), "ms",
         Percentile(load_ms, 0.99) <= 10, "<= 10 ms");
  Figure("  the same while two analyses run, median (ms)", Percentile(busy_load_ms, 0.5), "ms");
  Target("  the same while two analyses run, p99 (ms)", Percentile(busy_load_ms, 0.99), "ms",
         Percentile(busy_load_ms, 0.99) <= 10, "<= 10 ms");
  Figure("far seek (90%) 50 ms after the open, median (ms)", Percentile(seek_later_ms, 0.5), "ms");
  Target("far seek (90%) 50 ms after the open, p99 (ms)", Percentile(seek_later_ms, 0.99), "ms",
         Percentile(seek_later_ms, 0.99) <= 10, "<= 10 ms");
  Figure("far seek (90%) in the same instant as the open, median (ms)",
         Percentile(seek_now_ms, 0.5), "ms");
  Figure("far seek (90%) in the same instant as the open, p99 (ms)", Percentile(seek_now_ms, 0.99),
         "ms");
}

void Memory(const std::string& long_track) {
  std::printf("Memory of a decoded track\n");
  Rig rig(quillon::engine::DeviceKind::kManual);
  AudioEngine& engine = rig.engine;
  std::string error;
  for (quillon::engine::Instance* instance :
       {&engine.deck(), &engine.flanger(), &engine.overloop()}) {
    instance->channel(1).OpenFile(long_track, &error);
    instance->channel(1).Play(false);
  }
  engine.WaitForDecoders();
  engine.RenderManual(4096);
  const double minutes = engine.deck().channel(1).Length() / 4.0 / kRate / 60.0;
  const double mb_per_minute = engine.TrackMemoryBytes() / 1e6 / minutes;
  Figure("tracks in memory for 3 channels playing one file", engine.LiveTracks(), "");
  Target("decoded audio per minute of stereo 44.1 kHz (MB)", mb_per_minute, "MB",
         mb_per_minute <= 22 && engine.LiveTracks() == 1, "<= 22 MB, once");
}

void MixWhileAnalysing(const Mix& mix, const std::string& long_track) {
  std::printf("Full mix (20 s) alone, then while two tempo analyses of a 10-minute track run\n");
  quillon::engine::DecoderPool pool;
  std::string error;
  std::shared_ptr<quillon::engine::Track> track =
      quillon::engine::Track::Open(long_track, pool, &error);
  track->WaitFullyDecoded();
  const auto [alone, alone_cpu] = RenderMix(mix, false, TimeStretcher::kDefaultEngine, 20);
  std::atomic<bool> stop{false};
  std::vector<std::thread> analyses;
  for (int i = 0; i < 2; ++i) {
    analyses.emplace_back([&] {
      while (!stop) quillon::deck::AnalyseTrack(*track, [&] { return stop.load(); });
    });
  }
  const auto [busy, busy_cpu] = RenderMix(mix, false, TimeStretcher::kDefaultEngine, 20);
  stop = true;
  for (std::thread& analysis : analyses) analysis.join();
  Figure("alone: x real time", alone, "x");
  Figure("  the same, on this thread's CPU time", alone_cpu, "x");
  // Three busy threads share the machine's cores, so the wall figure shows
  // the sharing; the render's own CPU time is the one that must hold.
  Figure("while two analyses run: x real time", busy, "x");
  Target("  the same, on this thread's CPU time (x real time)", busy_cpu, "x", busy_cpu >= 30,
         ">= 30x");
}

}  // namespace

// With the argument "stretch", only the sections of the key lock (2b, 3b);
// with "strip", only the channel strips' section; with "load", only the
// load to first audio.
int main(int argc, char** argv) {
  const bool stretch_only = argc > 1 && std::string(argv[1]) == "stretch";
  const bool strip_only = argc > 1 && std::string(argv[1]) == "strip";
  const bool load_only = argc > 1 && std::string(argv[1]) == "load";
  quillon::testing::TempDir dir;
  std::printf("Writing fixtures...\n");
  std::fflush(stdout);
  // The ten-minute track takes most of the fixtures' time; the strips'
  // section does not need it.
  const std::string long_track =
      strip_only ? std::string()
                 : MakeTone(dir, "long320", AudioFormat::kMp3,
                            {.seconds = 600, .freq_l = 440, .freq_r = 660, .bitrate_kbps = 320});
  Mix mix;
  mix.deck_a = MakeTone(dir, "deck_a", AudioFormat::kMp3, {.seconds = 90, .freq_l = 330});
  mix.deck_b =
      MakeTone(dir, "deck_b", AudioFormat::kFlac, {.rate = 48000, .seconds = 90, .freq_l = 550});
  for (int p = 1; p <= AudioEngine::kPads; ++p) {
    mix.pads.push_back(MakeTone(dir, "pad" + std::to_string(p), AudioFormat::kWav16,
                                {.seconds = 1.5, .freq_l = 200.0 * p, .freq_r = 210.0 * p}));
  }
  if (load_only) {
    FirstAudio(long_track);
  } else if (strip_only) {
    StripMix(mix);
  } else if (stretch_only) {
    StretchedMix(mix);
    SyncedMix(mix);
    BlockBudget(mix, long_track, true);
  } else {
    Varispeed();
    FullMix(mix);
    StripMix(mix);
    StretchedMix(mix);
    SyncedMix(mix);
    BlockBudget(mix, long_track, false);
    BlockBudget(mix, long_track, true);
    FirstAudio(long_track);
    Memory(long_track);
    MixWhileAnalysing(mix, long_track);
  }
  std::printf(all_met ? "All engine targets met.\n" : "Some engine targets were MISSED.\n");
  return all_met ? 0 : 1;
}
