#include "deck/deck_analysis.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "analysis/beat_grid.h"
#include "platform/log.h"
#include "surface/movie_dispatcher.h"

namespace quillon::deck {
namespace {

// How often the job looks at the overview while the track decodes.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
// Decoding that makes no progress for this long has stopped short (a
// decoder failed on a damaged file): the overview stays as far as it got.
constexpr auto kStallTimeout = std::chrono::seconds(10);
constexpr int64_t kAnalysisBlockFrames = 16384;

double Hundredths(double value) { return std::round(value * 100.0) / 100.0; }

nlohmann::json BandsJson(
    const std::array<std::vector<uint8_t>, engine::WaveformSummary::kBands>& b) {
  return {{"low", b[0]}, {"mid", b[1]}, {"high", b[2]}};
}

// The bytes as base64 text (RFC 4648, padded).
std::string Base64(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t group = static_cast<uint32_t>(bytes[i]) << 16;
    if (n > 1) group |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    if (n > 2) group |= bytes[i + 2];
    for (size_t d = 0; d < 4; ++d) {
      out.push_back(d <= n ? kDigits[(group >> (18 - 6 * d)) & 63] : '=');
    }
  }
  return out;
}

// A track of an hour has some 150,000 bins a band: as text of bytes they
// cost the UI thread little to send.
nlohmann::json PackedBandsJson(
    const std::array<std::vector<uint8_t>, engine::WaveformSummary::kBands>& b) {
  return {{"low", Base64(b[0])}, {"mid", Base64(b[1])}, {"high", Base64(b[2])}};
}

}  // namespace

double PitchedBpm(double bpm, int frequency_hz, int native_rate, bool stretched,
                  double stretch_tempo) {
  if (native_rate <= 0) return 0.0;
  double speed = static_cast<double>(frequency_hz) / native_rate;
  if (stretched) speed *= stretch_tempo;
  return bpm * speed;
}

std::optional<double> AutoGainDb(const std::optional<double>& lufs, double reference) {
  if (!lufs || !std::isfinite(*lufs)) return std::nullopt;
  return reference - *lufs;
}

std::optional<analysis::TrackAnalysis> AnalyseTrack(engine::Track& track,
                                                    const std::function<bool()>& stop,
                                                    const std::function<void(int64_t)>& progress) {
  analysis::TrackAnalyser analyser(track.rate());
  std::vector<float> left(kAnalysisBlockFrames);
  std::vector<float> right(kAnalysisBlockFrames);
  int64_t frame = 0;
  auto last_frames = std::chrono::steady_clock::now();
  for (;;) {
    if (stop()) return std::nullopt;
    // Before the length is final it is an estimate: read whole blocks and
    // let the decoding tell where the track ends.
    const bool final = track.LengthFinal();
    const int64_t length = track.LengthFrames();
    if (final && frame >= length) break;
    const int want = static_cast<int>(final ? std::min(kAnalysisBlockFrames, length - frame)
                                            : kAnalysisBlockFrames);
    if (!track.WaitAvailableFor(frame, frame + want, kProgressInterval)) {
      if (progress) progress(frame);
      if (!track.FullyDecoded()) {
        if (std::chrono::steady_clock::now() - last_frames > kStallTimeout) break;
        continue;
      }
      // Decoded to the end, and the block is not all there: its readable
      // part, then a hole (a block asked for before the length was final
      // goes round once more, sized to the end).
      if (frame + want <= track.LengthFrames()) {
        const int got = track.Read(frame, want, left.data(), right.data());
        analyser.Feed(left.data(), right.data(), got);
        break;
      }
      continue;
    }
    last_frames = std::chrono::steady_clock::now();
    if (progress) progress(frame);
    // The decoding may have reached the end while we waited: the track's
    // last block stops at its final length (Read gives silence past it,
    // which would make the analysis depend on when the decoding ended).
    int count = want;
    if (track.LengthFinal()) {
      count = static_cast<int>(std::clamp<int64_t>(track.LengthFrames() - frame, 0, want));
    }
    const int got = track.Read(frame, count, left.data(), right.data());
    analyser.Feed(left.data(), right.data(), got);
    frame += got;
    if (got < count || count == 0) break;
  }
  return analyser.Finish();
}

DeckAnalysis::DeckAnalysis(Services services)
    : s_(std::move(services)),
      cache_(s_.database, s_.data_dir, s_.env),
      refresh_(
          s_.scheduler, [this] { RefreshTick(); }, kRefreshMs) {
  LoadOptions();
}

DeckAnalysis::~DeckAnalysis() {
  for (DeckWork& work : decks_) {
    if (work.stale) *work.stale = true;
  }
}

void DeckAnalysis::Attach(Decks& decks, platform::StateTree& tree) {
  for (DeckId d : kBothDecks) {
    decks_[d.index()].section =
        tree.AddSection(d.Pick("waveformA", "waveformB"), [this, d] { return WaveformJson(d); });
  }
  mark_decks_ = [&decks] { decks.MarkStateChanged(); };
  decks.SetAnalysisHooks({
      .TrackOpened = [this](DeckId d) { TrackOpened(d); },
      .AddState = [this](DeckId d, nlohmann::json& state) { AddDeckState(d, state); },
      .Grid = [this](DeckId d) { return ShownGrid(d); },
  });
}

std::optional<BeatGrid> DeckAnalysis::ShownGrid(DeckId deck) const {
  const Shown shown = ShownTempo(decks_.at(deck.index()));
  if (!(shown.bpm > 0)) return std::nullopt;
  return BeatGrid{60000.0 / shown.bpm, shown.first_beat_ms};
}

void DeckAnalysis::Changed(DeckWork& work) {
  work.section.MarkDirty();
  if (mark_decks_) mark_decks_();
}

void DeckAnalysis::TrackOpened(DeckId deck) {
  DeckWork& work = decks_[deck.index()];
  std::shared_ptr<engine::Track> track = s_.engine.deck().channel(deck.number()).SharedTrack();
  if (track == work.track) return;
  if (work.stale) *work.stale = true;
  const uint64_t generation = work.generation + 1;
  const uint64_t rev = work.rev + 1;
  platform::StateSection section = work.section;
  work = DeckWork{};
  work.generation = generation;
  work.rev = rev;
  work.section = section;
  work.track = std::move(track);
  if (work.track) {
    work.stamp = analysis::StampOf(work.track->path());
    std::shared_future<analysis::AnalysisCache::Answer> cached;
    if (work.stamp) {
      cached = cache_.Find(*work.stamp, life_.watch(),
                           [this, deck, generation](analysis::AnalysisCache::Answer found) {
                             DeckWork& now = decks_[deck.index()];
                             if (now.generation != generation || !found) return;
                             // An older analyser's entry shows until the
                             // analysis made again replaces it.
                             now.analysis = found->analysis;
                             now.user = found->user;
                             ++now.rev;
                             HandGainToEngine(deck);
                             Changed(now);
                           });
    } else {
      std::promise<analysis::AnalysisCache::Answer> none;
      none.set_value(std::nullopt);
      cached = none.get_future().share();
    }
    Start(deck, std::move(cached));
    if (!refresh_.Enabled()) refresh_.SetEnabled(true);
  }
  HandGainToEngine(deck);
  Changed(work);
}

void DeckAnalysis::Start(DeckId deck, std::shared_future<analysis::AnalysisCache::Answer> cached) {
  DeckWork& work = decks_[deck.index()];
  work.stale = std::make_shared<std::atomic<bool>>(false);
  s_.background.Start(
      platform::Lane::kLong, life_,
      [this, deck, generation = work.generation, track = work.track, stale = work.stale, cached](
          const platform::Background::Post& post, const std::atomic<bool>& cancelled) {
        auto stop = [&] { return cancelled.load() || stale->load(); };
        uint64_t sent = 0;
        bool first = true;
        auto shown_at = std::chrono::steady_clock::now();
        // Shows the overview's growth on the UI thread when it moved, at
        // most once a kProgressInterval.
        auto show_progress = [&](int64_t /*frames_read*/ = 0) {
          const uint64_t revision = track->waveform().Revision();
          const auto now = std::chrono::steady_clock::now();
          if (!first && (revision == sent || now - shown_at < kProgressInterval)) return;
          first = false;
          shown_at = now;
          sent = revision;
          post([this, deck, generation] {
            if (decks_[deck.index()].generation == generation) Refresh(deck);
          });
        };
        // The cache answers first (one database look-up); found there, its
        // answer reached the UI thread before this job's end does (the
        // future is set after the answer is posted).
        while (cached.wait_for(kProgressInterval) != std::future_status::ready) {
          if (stop()) return;
          show_progress();
        }
        std::optional<analysis::TrackAnalysis> found;
        if (!cached.get().has_value() || cached.get()->stale()) {
          // Analysed as the track decodes, block by block behind the
          // decoders; this lane's lower priority leaves them the processor.
          found = AnalyseTrack(*track, stop, show_progress);
          if (stop() || !found) return;
        }
        // The job lasts until the overview is whole (app.busy counts it).
        auto last_progress = std::chrono::steady_clock::now();
        uint64_t revision = track->waveform().Revision();
        for (;;) {
          const bool decoded = track->WaitFullyDecodedFor(kProgressInterval);
          if (stop()) return;
          const auto now = std::chrono::steady_clock::now();
          if (track->waveform().Revision() != revision) {
            revision = track->waveform().Revision();
            last_progress = now;
          }
          show_progress();
          if (decoded || now - last_progress > kStallTimeout) break;
        }
        // The overview as it ends, whenever it was last shown.
        post([this, deck, generation] {
          if (decks_[deck.index()].generation == generation) Refresh(deck);
        });
        if (!found) return;
        // No steady pulse is an answer too (bpm 0), kept so it is not sought again.
        post([this, deck, generation, found = std::move(*found)]() mutable {
          AnalysisFound(deck, generation, std::move(found));
        });
      });
}

void DeckAnalysis::Refresh(DeckId deck) {
  DeckWork& work = decks_[deck.index()];
  if (!work.track || work.complete) return;
  // Decoded first: every chunk is in the overview once the track is decoded.
  const bool complete = work.track->FullyDecoded();
  const uint64_t revision = work.track->waveform().Revision();
  if (revision == work.summary_revision && complete == work.complete) return;
  work.summary_revision = revision;
  work.complete = complete;
  ++work.rev;
  Changed(work);
}

void DeckAnalysis::RefreshTick() {
  bool pending = false;
  for (DeckId d : kBothDecks) {
    Refresh(d);
    pending = pending || (decks_[d.index()].track && !decks_[d.index()].complete);
  }
  refresh_.SetEnabled(pending);
}

void DeckAnalysis::AnalysisFound(DeckId deck, uint64_t generation, analysis::TrackAnalysis found) {
  DeckWork& work = decks_[deck.index()];
  if (work.generation != generation) return;
  // Whatever changed on disk while it was read, the result belongs to the
  // file as it was stamped at the load only if it still is that file.
  const std::optional<analysis::FileStamp> now =
      work.track ? analysis::StampOf(work.track->path()) : std::nullopt;
  if (work.stamp && now != work.stamp) {
    platform::LogWarning("analysis of " + work.track->path() +
                         ": the file changed while it was analysed; no tempo");
    found = analysis::TrackAnalysis{};
    found.beats.no_tempo = "the file changed while it was analysed";
  } else {
    const engine::Track* track = work.track.get();
    // Decoding stopped well short of what the file states: the part that
    // plays is what was analysed.
    if (track && !track->Cut() && track->LengthFrames() < 0.9 * track->StatedFrames()) {
      const double rate = std::max(1, track->rate());
      platform::LogWarning("analysis of " + track->path() + ": the file states " +
                           std::to_string(std::lround(track->StatedFrames() / rate)) +
                           " s and holds " +
                           std::to_string(std::lround(track->LengthFrames() / rate)) +
                           " s (damaged?); analysed as far as it plays");
    }
    if (!found.beats.no_tempo.empty() && work.track) {
      platform::LogInfo("analysis of " + work.track->path() + ": no tempo (" +
                        found.beats.no_tempo + ")");
    }
    if (work.stamp) cache_.Store(*work.stamp, found);
  }
  work.analysis = std::move(found);
  ++work.rev;
  HandGainToEngine(deck);
  Changed(work);
}

double DeckAnalysis::OctaveFactor(const DeckWork& work) const {
  if (!work.analysis) return 1.0;
  return analysis::OctaveFactor(work.analysis->beats.bpm, bpm_range_[0], bpm_range_[1]);
}

DeckAnalysis::Shown DeckAnalysis::ShownTempo(const DeckWork& work) const {
  if (work.user) return {work.user->bpm, work.user->first_beat_ms};
  if (!work.analysis || !(work.analysis->beats.bpm > 0)) return {};
  const double bpm = work.analysis->beats.bpm * OctaveFactor(work);
  return {bpm, analysis::FirstGridBeat(work.analysis->beats.first_beat_ms, 60000.0 / bpm)};
}

std::optional<DeckAnalysis::ConstantGrid> DeckAnalysis::Grid(DeckId deck, std::string* why) const {
  auto no = [why](const char* reason) -> std::optional<ConstantGrid> {
    if (why) *why = reason;
    return std::nullopt;
  };
  const DeckWork& work = decks_.at(deck.index());
  if (!work.track) return no("no track is loaded");
  const Shown shown = ShownTempo(work);
  if (!work.user) {
    if (!work.analysis) return no("its tempo is not known yet");
    if (!(shown.bpm > 0)) return no("its track has no steady beat");
    if (work.analysis->beats.grid != analysis::GridKind::kConstant) {
      return no("its beat grid is not constant");
    }
  }
  return ConstantGrid{shown.bpm, shown.first_beat_ms};
}

double DeckAnalysis::Speed(DeckId deck) const {
  const engine::Channel& channel = s_.engine.deck().channel(deck.number());
  return PitchedBpm(1.0, channel.Frequency(), channel.NativeRate(), channel.Stretched(),
                    channel.StretchTempo());
}

void DeckAnalysis::SetUser(DeckId deck, double bpm, double first_beat_ms, const char* source) {
  DeckWork& work = decks_[deck.index()];
  work.user = analysis::AnalysisCache::UserTempo{
      bpm, analysis::FirstGridBeat(first_beat_ms, 60000.0 / bpm), source};
  if (work.stamp) cache_.StoreUser(*work.stamp, *work.user);
  ++work.rev;
  Changed(work);
}

bool DeckAnalysis::ScaleBpm(DeckId deck, double factor) {
  const Shown shown = ShownTempo(decks_[deck.index()]);
  const double bpm = shown.bpm * factor;
  if (!(shown.bpm > 0) || bpm < 10 || bpm > 1000) return false;
  SetUser(deck, bpm, shown.first_beat_ms, "user");
  return true;
}

bool DeckAnalysis::NudgeGrid(DeckId deck, double ms) {
  const Shown shown = ShownTempo(decks_[deck.index()]);
  if (!(shown.bpm > 0)) return false;
  DeckWork& work = decks_[deck.index()];
  // A tapped tempo stays a tapped one when only its phase moves.
  const char* source = work.user && work.user->source == "tap" ? "tap" : "user";
  SetUser(deck, shown.bpm, shown.first_beat_ms + ms, source);
  return true;
}

bool DeckAnalysis::Tap(DeckId deck) {
  DeckWork& work = decks_[deck.index()];
  if (!work.track) return false;
  const int64_t now = s_.scheduler.NowMs();
  if (!work.taps.empty() && now - work.taps.back() > kTapGapMs) work.taps.clear();
  work.taps.push_back(now);
  if (work.taps.size() > kMaxTaps) work.taps.erase(work.taps.begin());
  if (work.taps.size() < kMinTaps) return true;
  const double interval =
      static_cast<double>(work.taps.back() - work.taps.front()) / (work.taps.size() - 1);
  const double speed = Speed(deck);
  if (!(interval > 0) || !(speed > 0)) return true;
  // The taps follow the tempo as heard; the track's own is that at speed 1.
  const double bpm = 60000.0 / interval / speed;
  if (bpm < 10 || bpm > 1000) return true;
  const engine::Channel& channel = s_.engine.deck().channel(deck.number());
  const double position_ms =
      channel.NativeRate() > 0 ? 1000.0 * channel.Position() / 4.0 / channel.NativeRate() : 0.0;
  SetUser(deck, bpm, position_ms, "tap");
  return true;
}

bool DeckAnalysis::Command(const std::string& command, const std::string& arg) {
  if (command != "IDC_FS_BPMSCALE" && command != "IDC_FS_TAP" && command != "IDC_FS_GRID") {
    return false;
  }
  const std::vector<std::string> fields = surface::SplitFields(arg);
  auto reject = [&](const char* why) {
    platform::LogWarning("ignored command " + command + " \"" + arg + "\": " + why);
    return false;
  };
  // The deck number, parsed here only.
  const std::optional<int16_t> number = fields.empty() ? std::nullopt : surface::ToInt16(fields[0]);
  if (!number) return reject("the deck must be 1 or 2");
  std::string why;
  const std::optional<DeckId> deck = DeckId::Parse(*number, &why);
  if (!deck) return reject(why.c_str());
  if (command == "IDC_FS_TAP") return Tap(*deck);
  if (fields.size() != 2) return reject("needs a deck and a value");
  if (command == "IDC_FS_BPMSCALE") {
    if (fields[1] == "2") return ScaleBpm(*deck, 2.0);
    if (fields[1] == "0.5") return ScaleBpm(*deck, 0.5);
    return reject("the factor must be 2 or 0.5");
  }
  const std::optional<int16_t> ms = surface::ToInt16(fields[1]);
  if (!ms) return reject("the milliseconds must be a 16-bit number");
  return NudgeGrid(*deck, *ms);
}

bool DeckAnalysis::SetBpmRange(double min_bpm, double max_bpm) {
  if (!analysis::ValidBpmRange(min_bpm, max_bpm)) return false;
  bpm_range_[0] = min_bpm;
  bpm_range_[1] = max_bpm;
  if (s_.save_setting) {
    s_.save_setting("BPM_Range", nlohmann::json::array({min_bpm, max_bpm}).dump());
  }
  for (DeckWork& work : decks_) {
    ++work.rev;
    Changed(work);
  }
  if (options_changed_) options_changed_();
  return true;
}

void DeckAnalysis::SetAutoGain(bool on) {
  auto_gain_ = on;
  if (s_.save_setting) s_.save_setting("Auto_Gain", on ? "1" : "0");
  for (DeckId d : kBothDecks) HandGainToEngine(d);
  if (options_changed_) options_changed_();
  if (mark_decks_) mark_decks_();
}

void DeckAnalysis::LoadOptions() {
  if (!s_.get_setting) return;
  auto_gain_ = s_.get_setting("Auto_Gain") == "1";
  const nlohmann::json range = nlohmann::json::parse(s_.get_setting("BPM_Range"), nullptr, false);
  if (range.is_array() && range.size() == 2 && range[0].is_number() && range[1].is_number() &&
      analysis::ValidBpmRange(range[0].get<double>(), range[1].get<double>())) {
    bpm_range_[0] = range[0].get<double>();
    bpm_range_[1] = range[1].get<double>();
  }
}

void DeckAnalysis::AddOptionsState(nlohmann::json& options) const {
  options["bpmRange"] = {bpm_range_[0], bpm_range_[1]};
  options["autoGain"] = auto_gain_;
}

void DeckAnalysis::RegisterControls(platform::UiControls& controls,
                                    std::function<void()> options_changed) {
  using platform::UiValue;
  options_changed_ = std::move(options_changed);
  controls.Register("autoGain", platform::ClickEvent(), [this](const platform::UiEvent& e) {
    if (e.event != "click") return false;
    SetAutoGain(!auto_gain_);
    return true;
  });
  controls.Register("bpmRange", {{"change", UiValue::ListOf(UiValue::Number(30, 300), 2)}},
                    [this](const platform::UiEvent& e) {
                      return e.event == "change" && e.value.is_array() && e.value.size() == 2 &&
                             SetBpmRange(e.value[0].get<double>(), e.value[1].get<double>());
                    });
}

double DeckAnalysis::AppliedGainDb(DeckId deck) const {
  const DeckWork& work = decks_[deck.index()];
  if (!auto_gain_ || !work.analysis) return 0.0;
  return AutoGainDb(work.analysis->loudness.lufs, kReferenceLufs).value_or(0.0);
}

void DeckAnalysis::HandGainToEngine(DeckId deck) {
  if (s_.apply_gain) s_.apply_gain(deck, AppliedGainDb(deck));
}

void DeckAnalysis::AddDeckState(DeckId deck, nlohmann::json& state) const {
  const DeckWork& work = decks_[deck.index()];
  state["waveform"] = {{"rev", work.rev},
                       {"columns", work.track ? engine::WaveformSummary::kColumns : 0},
                       {"complete", work.complete}};
  if (!work.analysis && !work.user) {
    state["tempo"] = nullptr;
    state["key"] = nullptr;
    state["loudness"] = nullptr;
    return;
  }
  const engine::Channel& channel = s_.engine.deck().channel(deck.number());
  const double speed = Speed(deck);
  auto optional = [](const std::optional<double>& v, double scale) -> nlohmann::json {
    return v ? nlohmann::json(std::round(*v * scale) / scale) : nlohmann::json(nullptr);
  };
  const Shown shown = ShownTempo(work);
  const analysis::TrackAnalysis none;
  const analysis::TrackAnalysis& found = work.analysis ? *work.analysis : none;
  const analysis::BeatAnalysis& beats = found.beats;
  nlohmann::json grid = beats.grid == analysis::GridKind::kConstant   ? nlohmann::json("constant")
                        : beats.grid == analysis::GridKind::kVariable ? nlohmann::json("variable")
                                                                      : nlohmann::json(nullptr);
  const std::optional<double> downbeat = DownbeatMs(work);
  if (work.user) grid = "constant";
  state["tempo"] = {
      {"bpm", Hundredths(shown.bpm)},
      {"pitchedBpm", Hundredths(shown.bpm * speed)},
      {"firstBeatMs", std::round(shown.first_beat_ms)},
      {"confidence", work.user ? 1.0 : Hundredths(beats.confidence)},
      {"grid", grid},
      {"downbeatMs", optional(downbeat, 1)},
      {"source", work.user ? work.user->source : std::string("analysis")},
  };
  if (!work.analysis) {
    state["key"] = nullptr;
    state["loudness"] = nullptr;
    return;
  }
  const analysis::KeyAnalysis& key = work.analysis->key;
  // Under key lock the deck keeps the track's pitch.
  const int shift = channel.Stretched() ? 0 : analysis::SemitonesOfSpeed(speed);
  state["key"] = {{"name", analysis::KeyName(key.key)},
                  {"wheel", analysis::KeyWheel(key.key)},
                  {"pitchedWheel", analysis::KeyWheel(analysis::TransposeKey(key.key, shift))},
                  {"confidence", Hundredths(key.confidence)}};
  const analysis::LoudnessAnalysis& loudness = work.analysis->loudness;
  state["loudness"] = {{"lufs", optional(loudness.lufs, 10)},
                       {"truePeakDb", optional(loudness.true_peak_db, 10)},
                       {"gainDb", optional(AutoGainDb(loudness.lufs, kReferenceLufs), 10)}};
}

nlohmann::json DeckAnalysis::WaveformJson(DeckId deck) const {
  const DeckWork& work = decks_[deck.index()];
  nlohmann::json out = {{"rev", work.rev}, {"complete", work.complete}};
  if (!work.track) {
    out["columns"] = 0;
    return out;
  }
  const engine::WaveformSummary::Columns columns =
      work.track->waveform().Render(work.track->LengthFrames());
  out["columns"] = columns.count;
  out["peak"] = BandsJson(columns.peak);
  out["rms"] = BandsJson(columns.rms);
  out["beats"] = BeatsJson(work);
  return out;
}

nlohmann::json DeckAnalysis::DetailJson(DeckId deck) const {
  const DeckWork& work = decks_.at(deck.index());
  nlohmann::json out = {{"deck", deck.number()}, {"rev", work.rev}, {"complete", work.complete}};
  if (!work.track) {
    out["bins"] = 0;
    return out;
  }
  constexpr int64_t kBin = engine::WaveformSummary::kBinFrames;
  const int64_t length = work.track->LengthFrames();
  const int rate = std::max(1, work.track->rate());
  const engine::WaveformSummary::Columns bins =
      work.track->waveform().Render(length, static_cast<int>((length + kBin - 1) / kBin));
  out["file"] = work.track->path();
  out["rate"] = rate;
  out["binFrames"] = kBin;
  out["bins"] = bins.count;
  out["lengthMs"] = std::round(1000.0 * static_cast<double>(length) / rate);
  out["peak"] = PackedBandsJson(bins.peak);
  out["rms"] = PackedBandsJson(bins.rms);
  nlohmann::json beats = BeatsJson(work);
  // The beat nearest the downbeat starts a bar; every fourth from it does too.
  nlohmann::json first_bar = nullptr;
  if (const std::optional<double> downbeat = DownbeatMs(work); downbeat && !beats.empty()) {
    size_t nearest = 0;
    for (size_t i = 1; i < beats.size(); ++i) {
      if (std::fabs(beats[i].get<double>() - *downbeat) <
          std::fabs(beats[nearest].get<double>() - *downbeat)) {
        nearest = i;
      }
    }
    first_bar = nearest % kBeatsPerBar;
  }
  out["beats"] = std::move(beats);
  out["firstBar"] = std::move(first_bar);
  return out;
}

std::optional<double> DeckAnalysis::DownbeatMs(const DeckWork& work) const {
  if (!work.analysis && !work.user) return std::nullopt;
  std::optional<double> downbeat =
      work.analysis ? work.analysis->beats.downbeat_ms : std::optional<double>();
  if (work.user && downbeat) {
    // Beat 1 stays where the analysis heard it, on the nearest beat of the user's grid.
    const Shown shown = ShownTempo(work);
    const double period = 60000.0 / shown.bpm;
    downbeat = analysis::FirstGridBeat(
        shown.first_beat_ms + std::round((*downbeat - shown.first_beat_ms) / period) * period,
        kBeatsPerBar * period);
  }
  return downbeat;
}

nlohmann::json DeckAnalysis::BeatsJson(const DeckWork& work) const {
  nlohmann::json beats = nlohmann::json::array();
  const Shown shown = ShownTempo(work);
  if (!work.track || !(shown.bpm > 0)) return beats;
  const analysis::BeatAnalysis* found = work.analysis ? &work.analysis->beats : nullptr;
  if (work.user || found->grid == analysis::GridKind::kConstant) {
    // The grid itself, over the track.
    const double period = 60000.0 / shown.bpm;
    const double length_ms =
        1000.0 * static_cast<double>(work.track->LengthFrames()) / std::max(1, work.track->rate());
    for (double at = shown.first_beat_ms; at < length_ms; at += period) {
      beats.push_back(std::round(at));
    }
  } else {
    const double factor = OctaveFactor(work);
    for (size_t i = 0; i < found->beats_ms.size(); ++i) {
      // Halved: every other beat; doubled: the points half-way as well.
      if (factor < 1 && i % static_cast<size_t>(std::lround(1 / factor)) != 0) continue;
      beats.push_back(std::round(found->beats_ms[i]));
      if (factor > 1 && i + 1 < found->beats_ms.size()) {
        beats.push_back(std::round(0.5 * (found->beats_ms[i] + found->beats_ms[i + 1])));
      }
    }
  }
  return beats;
}

}  // namespace quillon::deck
