#include "library/track_tags.h"

#include <taglib/aifffile.h>
#include <taglib/apefooter.h>
#include <taglib/apetag.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/mpegheader.h>
#include <taglib/opusfile.h>
#include <taglib/tiostream.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xingheader.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace quillon::library {
namespace {

// TagLib reads through this, so that the files it reads are the Env's (and a
// test's faults reach it). Read-only: writes are refused.
class EnvStream : public TagLib::IOStream {
 public:
  EnvStream(std::unique_ptr<platform::OpenedFile> file, std::string name)
      : file_(std::move(file)), name_(std::move(name)) {
    std::string error;
    platform::FileStamp stamp;
    size_ = file_->Stamp(&stamp, &error) ? stamp.size_bytes : 0;
  }
  ~EnvStream() override { Spare() = std::move(window_); }

  TagLib::FileName name() const override { return name_.c_str(); }

  TagLib::ByteVector readBlock(unsigned long length) override {
    if (position_ >= size_ || length == 0) return TagLib::ByteVector();
    // A length a damaged header claims is never allocated past the file.
    const int64_t want = std::min<int64_t>(static_cast<int64_t>(length), size_ - position_);
    // TagLib reads in small steps around a tag and the first frames: they
    // come from one read of the window around them, not a call each.
    if (want < kWindow &&
        (position_ < window_at_ || position_ + want > window_at_ + window_size_)) {
      std::string error;
      const int64_t got = file_->ReadAt(
          position_, static_cast<size_t>(std::min<int64_t>(kWindow, size_ - position_)),
          window_.get(), &error);
      window_at_ = position_;
      window_size_ = std::max<int64_t>(0, got);
      if (got < 0) failed_ = true;
    }
    if (position_ >= window_at_ && position_ + want <= window_at_ + window_size_) {
      const char* from = window_.get() + (position_ - window_at_);
      position_ += want;
      return TagLib::ByteVector(from, static_cast<unsigned int>(want));
    }
    TagLib::ByteVector data(static_cast<unsigned int>(want));
    std::string error;
    const int64_t got = file_->ReadAt(position_, static_cast<size_t>(want), data.data(), &error);
    if (got <= 0) {
      failed_ = got < 0;
      return TagLib::ByteVector();
    }
    data.resize(static_cast<unsigned int>(got));
    position_ += got;
    return data;
  }

  void writeBlock(const TagLib::ByteVector&) override {}
  void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
  void removeBlock(unsigned long, unsigned long) override {}
  bool readOnly() const override { return true; }
  bool isOpen() const override { return true; }

  void seek(long offset, Position p) override {
    int64_t base = p == Beginning ? 0 : p == Current ? position_ : size_;
    position_ = std::max<int64_t>(0, base + offset);
  }
  long tell() const override { return static_cast<long>(position_); }
  long length() override { return static_cast<long>(size_); }
  void truncate(long) override {}

  bool failed() const { return failed_; }

 private:
  std::unique_ptr<platform::OpenedFile> file_;
  std::string name_;
  int64_t size_ = 0;
  int64_t position_ = 0;
  bool failed_ = false;
  static constexpr int64_t kWindow = 16384;
  // The window's bytes: a buffer per thread, lent to the stream reading on
  // it for its life (allocating one per file cost more than its reads).
  static std::unique_ptr<char[]>& Spare() {
    thread_local std::unique_ptr<char[]> spare;
    return spare;
  }
  std::unique_ptr<char[]> window_ =
      Spare() ? std::move(Spare()) : std::make_unique_for_overwrite<char[]>(kWindow);
  int64_t window_at_ = 0;
  int64_t window_size_ = 0;
};

std::string Utf8(const TagLib::String& s) {
  std::string out = s.to8Bit(true);
  // Tags padded with NULs or spaces (ID3v1 does both) end where the text does.
  while (!out.empty() && (out.back() == '\0' || out.back() == ' ')) out.pop_back();
  return out;
}

// The names of the fields read, made once: a name made per lookup costs
// more than the lookup.
struct FieldNames {
  TagLib::String title{"TITLE"}, artist{"ARTIST"}, album{"ALBUM"}, genre{"GENRE"},
      comment{"COMMENT"}, date{"DATE"}, track_number{"TRACKNUMBER"}, bpm{"BPM"},
      initial_key{"INITIALKEY"}, key{"KEY"};
};

const FieldNames& Names() {
  static const FieldNames names;
  return names;
}

// `key` in upper case, as the map's keys are: looked up as is
// (PropertyMap::find makes an upper-case copy of the key first).
std::string First(const TagLib::PropertyMap& map, const TagLib::String& key) {
  const TagLib::SimplePropertyMap& keys = map;
  auto it = keys.find(key);
  if (it == map.end() || it->second.isEmpty()) return "";
  return Utf8(it->second.front());
}

struct AudioFacts {
  int64_t length_ms = 0;
  int bitrate_kbps = 0;
  int sample_rate = 0;
};

// An MPEG stream's length and rate from its first frame: the frame count
// of a VBR header (Xing, Info, VBRI) where it has one, else the bytes from
// the first frame to the tags at the end at the first frame's bit rate.
// Finding the last frame as well (by a scan backwards from the end, a byte
// at a time) took more than half the time a whole MP3 took to read, for the
// same length in every constant-rate file.
AudioFacts MpegAudio(TagLib::MPEG::File& file) {
  AudioFacts out;
  const long first = file.firstFrameOffset();
  if (first < 0) return out;
  const TagLib::MPEG::Header header(&file, first, false);
  if (!header.isValid() || header.sampleRate() <= 0) return out;
  out.sample_rate = header.sampleRate();
  long end = file.length();
  if (file.hasID3v1Tag()) end -= 128;
  if (file.hasAPETag()) end -= static_cast<long>(file.APETag()->footer()->completeTagSize());
  const double bytes = static_cast<double>(std::max<long>(0, end - first));
  file.seek(first);
  const TagLib::MPEG::XingHeader vbr(
      file.readBlock(static_cast<unsigned long>(std::clamp(header.frameLength(), 0, 8192))));
  if (vbr.isValid() && vbr.totalFrames() > 0 && header.samplesPerFrame() > 0) {
    const double ms = static_cast<double>(vbr.totalFrames()) * header.samplesPerFrame() * 1000.0 /
                      out.sample_rate;
    const double size = vbr.totalSize() > 0 ? static_cast<double>(vbr.totalSize()) : bytes;
    out.length_ms = static_cast<int64_t>(ms + 0.5);
    out.bitrate_kbps = ms > 0 ? static_cast<int>(size * 8.0 / ms + 0.5) : 0;
  } else if (header.bitrate() > 0) {
    out.bitrate_kbps = header.bitrate();
    out.length_ms = static_cast<int64_t>(bytes * 8.0 / header.bitrate() + 0.5);
  }
  return out;
}

AudioFacts FactsOf(const TagLib::AudioProperties* audio) {
  AudioFacts out;
  if (!audio) return out;
  out.sample_rate = std::max(0, audio->sampleRate());
  out.length_ms = std::max(0, audio->lengthInMilliseconds());
  out.bitrate_kbps = std::max(0, audio->bitrate());
  return out;
}

double ParseBpm(const std::string& text) {
  if (text.empty()) return 0;
  std::string s = text;
  std::replace(s.begin(), s.end(), ',', '.');
  char* end = nullptr;
  const double value = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || !std::isfinite(value) || value < 20 || value > 999) return 0;
  return std::round(value * 100) / 100;
}

bool HasCover(TagLib::File* file) {
  auto id3_cover = [](TagLib::ID3v2::Tag* tag) {
    return tag && !tag->frameListMap()["APIC"].isEmpty();
  };
  auto xiph_cover = [](TagLib::Ogg::XiphComment* tag) {
    return tag && (!tag->pictureList().isEmpty() || tag->contains("METADATA_BLOCK_PICTURE") ||
                   tag->contains("COVERART"));
  };
  if (auto* f = dynamic_cast<TagLib::MPEG::File*>(file)) {
    return f->hasID3v2Tag() && id3_cover(f->ID3v2Tag());
  }
  if (auto* f = dynamic_cast<TagLib::FLAC::File*>(file)) {
    return !f->pictureList().isEmpty() || (f->hasXiphComment() && xiph_cover(f->xiphComment()));
  }
  if (auto* f = dynamic_cast<TagLib::Ogg::Vorbis::File*>(file)) return xiph_cover(f->tag());
  if (auto* f = dynamic_cast<TagLib::Ogg::Opus::File*>(file)) return xiph_cover(f->tag());
  if (auto* f = dynamic_cast<TagLib::MP4::File*>(file)) {
    return f->hasMP4Tag() && f->tag()->contains("covr");
  }
  if (auto* f = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
    return f->hasID3v2Tag() && id3_cover(f->ID3v2Tag());
  }
  if (auto* f = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) {
    return f->hasID3v2Tag() && id3_cover(f->tag());
  }
  return false;
}

// The extension of the file name ending `path`, in lower case ("" for none).
std::string LowerExtension(std::string_view path) {
  const size_t name = path.rfind('/');
  path.remove_prefix(name == std::string_view::npos ? 0 : name + 1);
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  std::string ext(path.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

std::string KeyToWheel(std::string_view text) {
  std::string s;
  for (char c : text) {
    if (c != ' ' && c != '\t') s += c;
  }
  if (s.empty()) return "";
  // Already wheel notation: "8A", "08b", "12B".
  if (std::isdigit(static_cast<unsigned char>(s[0]))) {
    size_t i = 0;
    int number = 0;
    while (i < s.size() && i < 2 && std::isdigit(static_cast<unsigned char>(s[i]))) {
      number = number * 10 + (s[i] - '0');
      ++i;
    }
    if (i + 1 != s.size() || number < 1 || number > 12) return "";
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
    if (letter != 'A' && letter != 'B') return "";
    return std::to_string(number) + letter;
  }
  static constexpr int kPitch[] = {9, 11, 0, 2, 4, 5, 7};  // A..G
  const char note = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  if (note < 'A' || note > 'G') return "";
  int pitch = kPitch[note - 'A'];
  size_t i = 1;
  if (s.compare(i, 3, "\xE2\x99\xAF") == 0) {  // ♯
    pitch += 1;
    i += 3;
  } else if (s.compare(i, 3, "\xE2\x99\xAD") == 0) {  // ♭
    pitch += 11;
    i += 3;
  } else if (i < s.size() && s[i] == '#') {
    pitch += 1;
    ++i;
  } else if (i < s.size() && s[i] == 'b') {
    pitch += 11;
    ++i;
  }
  pitch %= 12;
  std::string rest;
  for (size_t j = i; j < s.size(); ++j) {
    rest += static_cast<char>(std::tolower(static_cast<unsigned char>(s[j])));
  }
  bool minor;
  if (rest.empty() || rest == "maj" || rest == "major" || rest == "dur") {
    minor = false;
  } else if (rest == "m" || rest == "min" || rest == "minor" || rest == "moll") {
    minor = true;
  } else {
    return "";
  }
  // The wheel steps by fifths; C major and A minor are both 8.
  const int major_pitch = minor ? (pitch + 3) % 12 : pitch;
  const int number = (major_pitch * 7 % 12 + 7) % 12 + 1;
  return std::to_string(number) + (minor ? 'A' : 'B');
}

bool ReadTrackTags(platform::Env& env, const std::filesystem::path& path, TrackTags* tags,
                   std::string* error) {
  *tags = TrackTags{};
  std::string open_error;
  std::unique_ptr<platform::OpenedFile> opened =
      env.OpenFile(path, platform::Env::OpenMode::kRead, &open_error);
  if (!opened) {
    if (error) *error = open_error;
    return false;
  }
  return ReadTrackTags(std::move(opened), path.string(), tags, error);
}

bool ReadTrackTags(std::unique_ptr<platform::OpenedFile> opened, const std::string& path,
                   TrackTags* tags, std::string* error) {
  *tags = TrackTags{};
  EnvStream stream(std::move(opened), path);
  const std::string format = LowerExtension(path);
  // MPEG audio is read as such at once (what TagLib would take a file of
  // that name for), with the stream's length measured here (MpegAudio);
  // every other name goes through TagLib's choice by name and content.
  std::unique_ptr<TagLib::MPEG::File> mpeg;
  TagLib::FileRef ref;
  TagLib::File* file = nullptr;
  AudioFacts audio;
  if (format == "mp3" || format == "mp2") {
    mpeg = std::make_unique<TagLib::MPEG::File>(&stream, TagLib::ID3v2::FrameFactory::instance(),
                                                false);
    if (!stream.failed() && mpeg->isValid()) audio = MpegAudio(*mpeg);
    file = mpeg.get();
  } else {
    ref = TagLib::FileRef(&stream, true, TagLib::AudioProperties::Average);
    file = ref.file();
    if (file) audio = FactsOf(ref.audioProperties());
  }
  if (stream.failed()) {
    if (error) *error = platform::FileErrorText("Cannot read", path, "read error");
    return false;
  }
  // A name that promises audio over bytes holding neither sound nor a tag
  // (TagLib takes any file named .mp3 for one) is no track; a tagged file
  // whose stream cannot be measured (a single frame) still is.
  const bool measured = audio.sample_rate > 0;
  if (!file || !file->isValid() || (!measured && (!file->tag() || file->tag()->isEmpty()))) {
    if (error) *error = "Not an audio file: " + path;
    return false;
  }
  tags->format = format;
  if (measured) {
    tags->length_ms = audio.length_ms;
    tags->bitrate_kbps = audio.bitrate_kbps;
    tags->sample_rate = audio.sample_rate;
  }
  const TagLib::PropertyMap map = mpeg ? mpeg->properties() : file->properties();
  const FieldNames& names = Names();
  tags->title = First(map, names.title);
  tags->artist = First(map, names.artist);
  tags->album = First(map, names.album);
  tags->genre = First(map, names.genre);
  tags->comment = First(map, names.comment);
  tags->year = std::clamp(std::atoi(First(map, names.date).c_str()), 0, 9999);
  tags->track_number = std::clamp(std::atoi(First(map, names.track_number).c_str()), 0, 99999);
  tags->bpm = ParseBpm(First(map, names.bpm));
  std::string key = First(map, names.initial_key);
  if (key.empty()) key = First(map, names.key);
  tags->key = KeyToWheel(key);
  tags->has_cover = HasCover(file);
  return true;
}

}  // namespace quillon::library
