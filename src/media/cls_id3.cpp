#include "media/cls_id3.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "media/text_encoding.h"

namespace quillon::media {
namespace {

// Numbers 0..147, spelled as tags have always been read.
// clang-format off
constexpr const char* kGenres[kGenreCount] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz",
    "metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno",
    "Industrial", "Alternative", "Ska", "Death metal", "Pranks", "Soundtrack", "Euro-Techno",
    "Ambient", "Trip Hop", "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental",
    "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise", "Alt. Rock", "Bass", "Soul", "Punk",
    "Space", "meditative", "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic", "Darkwave",
    "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy",
    "Cult", "Gangsta Rap", "Top 40", "Christian Rap", "Pop/Punk", "Jungle", "Native American",
    "Cabaret", "New Wave", "Phychedelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal",
    "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock", "Folk",
    "Folk/Rock", "National Folk", "Swing", "Fast-Fusion", "Bebob", "Latin", "Revival", "Celtic",
    "Blue Grass", "Avantegarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock",
    "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour",
    "Speech", "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus",
    "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad",
    "power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock", "Drum Solo", "A Capella",
    "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House", "Hardcore", "Terror", "indie",
    "Brit Pop", "Negerpunk", "Polsk Punk", "Beat", "Christian Gangsta Rap", "Heavy metal",
    "Black metal", "Crossover", "Comteporary Christian", "Christian Rock", "merengue", "Salsa",
    "Trash metal", "Anime", "JPop", "Synth Pop"
};
// clang-format on

// Version 1 and 2 by sample-rate index 0..2.
constexpr int32_t kFrequencies[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};

// kbit/s by version (1, 2), layer (1..3) and index 0..14; index 15 has no entry.
constexpr int32_t kBitRates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};

// The scan reads this much at a time.
constexpr size_t kScanBlockBytes = 1 << 20;

// The error of a read that came back short: the file shrank under us.
std::string ShortReadText(const std::string& path) {
  return platform::FileErrorText("Cannot read", path, EIO);
}

bool HasMp3Extension(const std::string& path) {
  if (path.size() < 4) return false;
  std::string ext = path.substr(path.size() - 4);
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext == ".MP3";
}

// Blanks off both ends, then every NUL deleted (in that order: blanks that
// stand before NUL padding survive).
std::string DecodeField(const uint8_t* bytes, int size) {
  std::string_view raw(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
  size_t first = raw.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  raw = raw.substr(first, raw.find_last_not_of(' ') - first + 1);
  std::string kept;
  for (char c : raw) {
    if (c != '\0') kept.push_back(c);
  }
  return Latin1ToUtf8(kept);
}

// The second and third bytes of a frame header (after FF): see the header.
bool IsHeader(uint8_t second, uint8_t third) {
  int layer_code = (second >> 1) & 3;
  return second >= kSecondByteMin && layer_code != 0 && (third >> 4) != 15 &&
         ((third >> 2) & 3) != 3;
}

// Where the scan starts: after an ID3v2 tag at the start of the file, or 0.
int64_t AudioStart(platform::OpenedFile& file, int64_t file_size) {
  uint8_t h[kId3v2HeaderSize];
  if (file.ReadAt(0, sizeof h, h, nullptr) != kId3v2HeaderSize ||
      std::memcmp(h, kId3v2Marker, 3) != 0 || h[3] == 0xFF || h[4] == 0xFF) {
    return 0;
  }
  int64_t size = 0;
  for (int i = 6; i < 10; ++i) {
    if (h[i] & 0x80) return 0;
    size = size * 128 + h[i];
  }
  int64_t start = kId3v2HeaderSize + size + ((h[5] & kId3v2FooterFlag) ? kId3v2HeaderSize : 0);
  // A tag that claims more than the file holds is not one to trust.
  return start <= file_size ? start : 0;
}

// 1-based position of the first frame header at or after `start` within the
// first `file_size` bytes; 0 when there is none. The three bytes the test
// looks at must be in the file; a fourth cut by the end reads as 0.
int64_t FindHeader(platform::OpenedFile& file, int64_t file_size, int64_t start) {
  std::vector<uint8_t> block(static_cast<size_t>(
      std::min<int64_t>(std::max<int64_t>(file_size - start, 3), kScanBlockBytes)));
  int64_t offset = start;
  while (offset < file_size) {
    size_t want = static_cast<size_t>(std::min<int64_t>(block.size(), file_size - offset));
    int64_t n = file.ReadAt(offset, want, block.data(), nullptr);
    if (n <= 0) break;
    bool last = offset + n >= file_size;
    const uint8_t* begin = block.data();
    const uint8_t* end = begin + n;
    for (const uint8_t* p = begin;
         (p = static_cast<const uint8_t*>(std::memchr(p, kSyncByte, end - p))) != nullptr; ++p) {
      // A candidate whose next two bytes lie in the next block is looked at
      // there: blocks overlap by two bytes.
      if (!last && p + 2 >= end) break;
      if (p + 2 < end && IsHeader(p[1], p[2])) {
        return offset + (p - begin) + 1;
      }
    }
    if (last || n <= 2) break;
    offset += n - 2;
  }
  return 0;
}

// Bits of every byte, most significant first, without the zeros before the
// first one.
std::string BitsText(const std::array<uint8_t, kFrameHeaderSize>& bytes) {
  std::string text;
  for (uint8_t b : bytes) {
    for (int bit = 7; bit >= 0; --bit) {
      bool set = (b >> bit) & 1;
      if (set || !text.empty()) text.push_back(set ? '1' : '0');
    }
  }
  return text;
}

// Characters pos..pos+length-1 (1-based) of `text`, cut at its end.
std::string_view Mid(const std::string& text, int pos, int length) {
  if (pos > static_cast<int>(text.size())) return {};
  return std::string_view(text).substr(static_cast<size_t>(pos - 1), static_cast<size_t>(length));
}

int BitsValue(std::string_view bits) {
  int value = 0;
  for (char c : bits) value = value * 2 + (c == '1');
  return value;
}

// A one-bit field: "1" gives `on_one`, "0" the other text; no character (the
// bit text is too short) keeps `field` as it was.
void DecodeFlag(const std::string& bits, int pos, const char* on_one, const char* on_zero,
                std::string* field) {
  std::string_view c = Mid(bits, pos, 1);
  if (c == "1") *field = on_one;
  if (c == "0") *field = on_zero;
}

}  // namespace

bool clsID3::SetFileName(const std::string& path, std::string* error) {
  if (!HasMp3Extension(path)) {
    file_name_ = kFailedRead;
    return true;
  }
  std::string open_error;
  std::unique_ptr<platform::OpenedFile> file =
      env_->OpenFile(path, platform::Env::OpenMode::kRead, &open_error);
  if (!file) {
    // No regular file by that name has no tag; one that cannot be opened is
    // a failure. Asked only now, so that a search's tag reads cost one look
    // at each file less.
    if (!env_->IsRegularFile(path)) {
      file_name_ = kFailedRead;
      return true;
    }
    if (error) *error = open_error;
    return false;
  }
  int64_t size = 0;
  if (!file->Size(&size, error)) return false;
  if (size < kTagSize) {
    file_name_ = kFailedRead;
    return true;
  }
  std::array<uint8_t, kTagSize> image;
  int64_t n = file->ReadAt(size - kTagSize, image.size(), image.data(), error);
  if (n < 0) return false;
  if (n != kTagSize) {
    if (error) *error = ShortReadText(path);
    return false;
  }
  tag_image_ = image;
  if (std::memcmp(image.data(), kTagMarker, kTagMarkerSize) != 0) {
    file_name_ = kFailedRead;
    return true;
  }
  title_ = DecodeField(&image[kTitleOffset], kTextFieldSize);
  artist_ = DecodeField(&image[kArtistOffset], kTextFieldSize);
  album_ = DecodeField(&image[kAlbumOffset], kTextFieldSize);
  year_ = DecodeField(&image[kYearOffset], kYearSize);
  comment_ = DecodeField(&image[kCommentOffset], kTextFieldSize);
  genre_ = image[kGenreOffset];
  file_name_ = path;
  return true;
}

bool clsID3::TagFileExists() const {
  // "FALSE" (a failed read) can never name a tagged file: it has no ".mp3".
  return file_name_ != kFailedRead && env_->IsRegularFile(file_name_);
}

std::string clsID3::FieldOrEmpty(const std::string& field) const {
  return TagFileExists() ? field : std::string();
}

TagText clsID3::LastRead() const {
  if (file_name_.empty() || file_name_ == kFailedRead) return {};
  return {title_, artist_, album_, year_, comment_, genre_};
}

std::string clsID3::Title() const { return FieldOrEmpty(title_); }
std::string clsID3::Artist() const { return FieldOrEmpty(artist_); }
std::string clsID3::Album() const { return FieldOrEmpty(album_); }
std::string clsID3::Comment() const { return FieldOrEmpty(comment_); }
std::string clsID3::Year() const { return FieldOrEmpty(year_); }
int clsID3::Genre() const { return TagFileExists() ? genre_ : 0; }

void clsID3::SetTextField(int offset, int size, std::string_view text, std::string* field) {
  if (!TagFileExists()) return;
  std::string bytes = Utf8ToLatin1(text);
  bytes.resize(static_cast<size_t>(size), '\0');
  std::copy(bytes.begin(), bytes.end(), tag_image_.begin() + offset);
  *field = Latin1ToUtf8(bytes);
}

void clsID3::SetTitle(std::string_view text) {
  SetTextField(kTitleOffset, kTextFieldSize, text, &title_);
}
void clsID3::SetArtist(std::string_view text) {
  SetTextField(kArtistOffset, kTextFieldSize, text, &artist_);
}
void clsID3::SetAlbum(std::string_view text) {
  SetTextField(kAlbumOffset, kTextFieldSize, text, &album_);
}
void clsID3::SetComment(std::string_view text) {
  SetTextField(kCommentOffset, kTextFieldSize, text, &comment_);
}
void clsID3::SetYear(std::string_view text) { SetTextField(kYearOffset, kYearSize, text, &year_); }

void clsID3::SetGenre(int genre) {
  if (!TagFileExists()) return;
  if (genre < 0 || genre > 255) genre = 255;
  tag_image_[kGenreOffset] = static_cast<uint8_t>(genre);
  genre_ = genre;
}

std::string clsID3::SaveTag(std::string* error) {
  if (error) error->clear();
  std::string result;
  if (!TagFileExists()) {
    result = "File not found";
  } else if (!HasMp3Extension(file_name_)) {
    result = "Wrong file extension. Must be .mp3";
  } else {
    // Only the tag's own bytes are written: a crash leaves the old tag or
    // the new one, and the audio before it is never rewritten.
    std::unique_ptr<platform::OpenedFile> file =
        env_->OpenFile(file_name_, platform::Env::OpenMode::kReadWrite, error);
    int64_t size = 0;
    if (!file || !file->Size(&size, error)) return "";
    if (size > kTagSize) {
      char marker[kTagMarkerSize];
      int64_t n = file->ReadAt(size - kTagSize, sizeof marker, marker, error);
      if (n < 0) return "";
      if (n == kTagMarkerSize && std::memcmp(marker, kTagMarker, kTagMarkerSize) == 0) {
        std::string_view image(reinterpret_cast<const char*>(tag_image_.data()), tag_image_.size());
        if (file->WriteAt(size - kTagSize, image, error)) file->Sync(error);
        return "";
      }
    }
  }
  file_name_.clear();
  return result;
}

std::string clsID3::GenreText(int genre_id) {
  if (genre_id < 0 || genre_id >= kGenreCount) return "Unknown";
  return kGenres[genre_id];
}

void clsID3::GetMPEGInfo(const std::string& path) {
  info_.Path = path;
  info_.Header = 0;
  std::array<uint8_t, kFrameHeaderSize> bytes{};
  std::unique_ptr<platform::OpenedFile> file =
      env_->OpenFile(path, platform::Env::OpenMode::kRead, nullptr);
  int64_t size = 0;
  if (file && file->Size(&size, nullptr)) {
    info_.FileSize = size;
    info_.Header = FindHeader(*file, info_.FileSize, AudioStart(*file, info_.FileSize));
    // Bytes past the end of the file read as 0. Without a header the read
    // starts at position 0, which does not exist: the first byte stays 0 and
    // the next three are the file's first three.
    if (info_.Header > 0) {
      file->ReadAt(info_.Header - 1, bytes.size(), bytes.data(), nullptr);
    } else {
      file->ReadAt(0, bytes.size() - 1, bytes.data() + 1, nullptr);
    }
  }
  DecodeHeader(bytes, info_.FileSize);
}

void clsID3::DecodeHeader(const std::array<uint8_t, kFrameHeaderSize>& bytes, int64_t file_size) {
  MPEGInfo& m = info_;
  m.BitStr = BitsText(bytes);
  const std::string& bits = m.BitStr;

  m.Version = BitsValue(Mid(bits, kVersionBit, 1)) == 1 ? 1 : 2;
  static constexpr int32_t kLayers[4] = {0, 3, 2, 1};
  m.Layer = kLayers[BitsValue(Mid(bits, kLayerBits, 2))];
  static constexpr const char* kModes[4] = {"Stereo", "Joint Stereo", "Dual Channel", "Mono"};
  m.Mode = kModes[BitsValue(Mid(bits, kModeBits, 2))];
  static constexpr const char* kEmphases[4] = {"None", "50/15", "Reserved", "CCITT J 17"};
  m.Emphasis = kEmphases[BitsValue(Mid(bits, kEmphasisBits, 2))];
  int frequency_index = BitsValue(Mid(bits, kFrequencyBits, 2));
  if (frequency_index < 3) m.Frequency = kFrequencies[m.Version - 1][frequency_index];
  int bit_rate_index = BitsValue(Mid(bits, kBitRateBits, 4));
  if (bit_rate_index < 15 && m.Layer != 0) {
    m.BitRate = kBitRates[m.Version - 1][m.Layer - 1][bit_rate_index];
  }
  DecodeFlag(bits, kOriginalBit, "Yes", "No", &m.Original);
  DecodeFlag(bits, kCopyrightBit, "Yes", "No", &m.Copyright);
  DecodeFlag(bits, kPrivateBit, "Yes", "No", &m.PrivateBit);
  DecodeFlag(bits, kPaddingBit, "Yes", "No", &m.Padding);
  DecodeFlag(bits, kProtectionBit, "No", "Yes", &m.CRC);

  // Rounding is to the nearest integer, ties to even (the default mode).
  const int coefficient = m.Layer == 1 ? 48 : (m.Layer == 3 && m.Version == 2 ? 72 : 144);
  if (m.Frequency != 0) {
    m.FrameLength =
        static_cast<int32_t>(std::nearbyint(m.BitRate * coefficient * 1000.0 / m.Frequency));
  }
  if (m.Padding == "Yes") m.FrameLength += m.Layer == 1 ? 4 : 1;
  if (m.FrameLength != 0) m.Frames = file_size / m.FrameLength;
  if (m.BitRate != 0) {
    m.Seconds = static_cast<int64_t>(
        std::nearbyint(static_cast<double>(file_size) * 8.0 / (m.BitRate * 1000.0)));
  }
}

std::string clsID3::VersionLayer() const { return "MPEG " + Version() + ".0 Layer " + Layer(); }

std::vector<GenreEntry> FillComboGenre(int* which) {
  if (*which < 0 || *which >= kGenreCount) *which = 0;
  std::vector<GenreEntry> entries;
  entries.reserve(kGenreCount + 1);
  for (int i = 0; i < kGenreCount; ++i) entries.push_back({kGenres[i], i});
  const auto lower = [](const std::string& s) {
    std::string out = s;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  std::stable_sort(entries.begin(), entries.end(), [&](const GenreEntry& a, const GenreEntry& b) {
    return lower(a.text) < lower(b.text);
  });
  entries.insert(entries.begin(), GenreEntry{"", 0});
  return entries;
}

}  // namespace quillon::media
