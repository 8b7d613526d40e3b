#include "cue_import.h"

#include <libcue.h>
#include <sndfile.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>

#include "platform/file_io.h"
#include "platform/text.h"

namespace fs = std::filesystem;

// libcue 2.2 leaks its parse tree when a sheet has a syntax error; the leak checker of the
// sanitizer builds is told so rather than failing every refused sheet.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcue.so"; }

namespace {

// libcue reports syntax errors on standard error, line by line; the host says in one line
// that the sheet could not be read, so the parser's own lines are kept out of the terminal.
Cd* ParseQuietly(const std::string& text) {
  const CQuietStandardError quiet;
  return cue_parse_string(text.c_str());
}

constexpr long kSamplesPerBlock = 588;  // 44100 / 75
constexpr size_t kMaxCueBytes = 1 << 20;

struct CCdDeleter {
  void operator()(Cd* cd) const { cd_delete(cd); }
};
struct CSndDeleter {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
using CSndFile = std::unique_ptr<SNDFILE, CSndDeleter>;

// Cue sheets come in UTF-8 or in the ripper's 8-bit code page; a text that is not valid UTF-8
// is taken as ISO 8859-1, the character set CD-TEXT records.
std::string ToUtf8(const std::string& s) { return IsUtf8(s) ? s : Latin1ToUtf8(s); }

CCueTexts TextsOf(const Cdtext* text) {
  static constexpr Pti kItems[] = {PTI_TITLE,    PTI_PERFORMER, PTI_SONGWRITER,
                                   PTI_COMPOSER, PTI_ARRANGER,  PTI_MESSAGE};
  CCueTexts out;
  if (!text) return out;
  for (size_t k = 0; k < out.size(); ++k)
    if (const char* v = cdtext_get(kItems[k], text)) out[k] = ToUtf8(v);
  return out;
}

// libcue reads CATALOG but offers no accessor for it: the line is taken from the text itself.
bool FindCatalog(const std::string& cue, std::string* catalog, std::string* error) {
  std::istringstream lines(cue);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string keyword, value;
    words >> keyword >> value;
    for (char& c : keyword) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (keyword != "CATALOG") continue;
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    bool digits = value.size() == 13;
    for (char c : value) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (!digits) {
      *error = "CATALOG " + value + " is not a 13-digit catalogue number";
      return false;
    }
    *catalog = value;
  }
  return true;
}

struct CSource {
  std::string path;
  bool raw = false;  // a BINARY track image: CD-DA samples without a header
  SF_INFO info{};
};

// A .bin (or .raw, .img, .cdda) file of a cue sheet's BINARY FILE holds CD-DA as it is on the
// disc: 16-bit little-endian stereo at 44100 Hz, without a header; anything else is a sound
// file libsndfile recognises.
SNDFILE* OpenSound(const CSource& src, SF_INFO* info) {
  if (!src.raw) return sf_open(src.path.c_str(), SFM_READ, info);
  *info = SF_INFO{};
  info->samplerate = 44100;
  info->channels = 2;
  info->format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
  return sf_open(src.path.c_str(), SFM_READ, info);
}

bool OpenSource(const std::string& path, CSource* src, std::string* error) {
  src->path = path;
  std::string ext = fs::path(path).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  src->raw = ext == ".bin" || ext == ".raw" || ext == ".img" || ext == ".cdda";
  CSndFile f(OpenSound(*src, &src->info));
  if (!f) {
    *error = "cannot read " + path + " (" + sf_strerror(nullptr) + ")";
    return false;
  }
  return true;
}

// Cutting counts in CD blocks of 588 stereo samples, so only a file at the CD's rate can be cut.
bool RequireCdFormat(const CSource& src, std::string* error) {
  if (src.info.samplerate == 44100 && src.info.channels == 2) return true;
  *error = src.path + " is " + std::to_string(src.info.samplerate) + " Hz with " +
           std::to_string(src.info.channels) +
           " channels: a FILE of several tracks (or with sound "
           "before INDEX 01) must be 44100 Hz stereo to be cut at the cue sheet's times";
  return false;
}

// Samples [from, to) of the source, as 16-bit stereo; to < 0 means the end of the file.
bool ReadRange(const CSource& src, long from, long to, std::vector<short>* out,
               std::string* error) {
  SF_INFO info{};
  CSndFile f(OpenSound(src, &info));
  if (to < 0 || to > info.frames) to = static_cast<long>(info.frames);
  if (!f || from > to || sf_seek(f.get(), from, SEEK_SET) < 0) {
    *error = "cannot read " + src.path + " from sample " + std::to_string(from);
    return false;
  }
  out->assign(static_cast<size_t>(to - from) * 2, 0);
  if (sf_readf_short(f.get(), out->data(), to - from) != to - from) {
    *error = "cannot read " + src.path + " up to sample " + std::to_string(to);
    return false;
  }
  return true;
}

bool IsSilent(const CSource& src, long from, long to, bool* silent, std::string* error) {
  std::vector<short> samples;
  if (!RequireCdFormat(src, error) || !ReadRange(src, from, to, &samples, error)) return false;
  *silent = true;
  for (short s : samples) *silent = *silent && s == 0;
  return true;
}

// Samples [from, to) of the source as a CD WAV, behind `silence` blocks of digital silence.
bool WritePiece(const CSource& src, long from, long to, const std::string& path, std::string* error,
                long silence = 0) {
  std::vector<short> samples;
  if (!RequireCdFormat(src, error) || !ReadRange(src, from, to, &samples, error)) return false;
  samples.insert(samples.begin(), static_cast<size_t>(silence * kSamplesPerBlock * 2), 0);
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  CSndFile f(sf_open(path.c_str(), SFM_WRITE, &info));
  const auto frames = static_cast<sf_count_t>(samples.size() / 2);
  if (!f || sf_writef_short(f.get(), samples.data(), frames) != frames) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace

bool LoadCueSheet(const std::string& path, const std::string& tempDir, CCuePlan* plan,
                  std::string* error) {
  *plan = CCuePlan();
  std::string text;
  if (!ReadFileBounded(path, kMaxCueBytes, &text).ok()) {
    CFileStat st;
    const bool tooLarge =
        StatPath(path, &st).ok() && st.kind == FileKind::kRegular && st.size > kMaxCueBytes;
    *error = tooLarge ? path + " is too large for a cue sheet" : "cannot read " + path;
    return false;
  }
  if (text.find('\0') != std::string::npos) {
    *error = path + " is not a cue sheet (it holds NUL bytes)";
    return false;
  }
  std::unique_ptr<Cd, CCdDeleter> cd(ParseQuietly(text));
  if (!cd || cd_get_ntrack(cd.get()) < 1) {
    *error = path + " is not a cue sheet libcue can read, or it has no track";
    return false;
  }
  if (!FindCatalog(text, &plan->catalog, error)) return false;
  plan->discTexts = TextsOf(cd_get_cdtext(cd.get()));
  const fs::path folder = fs::path(path).parent_path();

  struct CCueTrack {
    Track* track;
    std::string file;
    long index0, index1;  // in CD frames from the file's start; index0 -1 when not given
  };
  std::vector<CCueTrack> tracks;
  const int n = cd_get_ntrack(cd.get());
  if (n > 99) {
    *error = "the cue sheet has " + std::to_string(n) + " tracks; an audio CD holds at most 99";
    return false;
  }
  for (int k = 1; k <= n; ++k) {
    Track* t = cd_get_track(cd.get(), k);
    const std::string where = "track " + std::to_string(k) + ": ";
    if (track_get_mode(t) != MODE_AUDIO) {
      *error = where + "a data track; orvane audio records audio tracks only";
      return false;
    }
    if (track_is_set_flag(t, FLAG_ANY)) {
      *error =
          where +
          "FLAGS (pre-emphasis, copy permitted, four channels) are not recorded by this engine";
      return false;
    }
    if (track_get_zero_post(t) > 0) {
      *error = where + "POSTGAP is not recorded by this engine";
      return false;
    }
    if (track_get_index(t, 2) >= 0) {
      *error = where + "index points after INDEX 01 are not recorded by this engine";
      return false;
    }
    const char* name = track_get_filename(t);
    if (!name || !*name) {
      *error = where + "no FILE";
      return false;
    }
    fs::path file(name);
    if (file.is_relative()) file = folder / file;
    tracks.push_back({t, file.string(), track_get_index(t, 0), track_get_index(t, 1)});
    if (tracks.back().index1 < 0) {
      *error = where + "no INDEX 01";
      return false;
    }
  }

  std::vector<CSource> sources;
  sources.reserve(tracks.size());  // sourceOf hands out pointers into it
  auto sourceOf = [&](const std::string& file, CSource** out) {
    for (CSource& s : sources)
      if (s.path == file) return (*out = &s), true;
    CSource s;
    if (!OpenSource(file, &s, error)) return false;
    sources.push_back(s);
    *out = &sources.back();
    return true;
  };

  // Each track plays from its INDEX 01 to the next track's INDEX 01 in the same file (or the
  // file's end); the stretch before INDEX 01 is looked at for silence.
  std::vector<long> ends(tracks.size(), -1);
  for (size_t k = 0; k + 1 < tracks.size(); ++k)
    if (tracks[k + 1].file == tracks[k].file) ends[k] = tracks[k + 1].index1 * kSamplesPerBlock;
  for (size_t k = 0; k < tracks.size(); ++k) {
    CCueTrack& t = tracks[k];
    CCueTrackPlan p;
    p.number = static_cast<unsigned>(k + 1);
    p.texts = TextsOf(track_get_cdtext(t.track));
    if (const char* isrc = track_get_isrc(t.track)) p.isrc = isrc;
    const bool sharesFile = k > 0 && tracks[k - 1].file == t.file;
    const long gapFrom = t.index0 >= 0 ? t.index0 : (sharesFile ? t.index1 : 0);
    const long gapBlocks = t.index1 - gapFrom;
    const long silenceBefore = t.index0 < 0 ? std::max<long>(0, track_get_zero_pre(t.track)) : 0;
    CSource* src = nullptr;
    if (!sourceOf(t.file, &src)) return false;
    bool silent = true;
    if (gapBlocks > 0 &&
        !IsSilent(*src, gapFrom * kSamplesPerBlock, t.index1 * kSamplesPerBlock, &silent, error))
      return false;
    const std::string where = "track " + std::to_string(k + 1) + ": ";
    if (k == 0) {
      if (gapBlocks > 0 && !silent) {
        *error = where +
                 "audio before INDEX 01 (a hidden track) cannot be recorded; track 1's pre-gap is "
                 "2 seconds of silence";
        return false;
      }
      if (gapBlocks > 0 || silenceBefore > 0)
        plan->notices.push_back("track 1 keeps the 2-second pre-gap every CD begins with");
      p.preGapBlocks = 150;
    } else if (gapBlocks > 0) {
      // The stretch before INDEX 01 is the track's pre-gap, recorded as index 0: silence as
      // silence, sound as a piece of its own behind the PREGAP silence.
      p.preGapBlocks = static_cast<unsigned>(gapBlocks + silenceBefore);
      if (sharesFile) ends[k - 1] = gapFrom * kSamplesPerBlock;
      if (!silent) {
        char name[40];
        std::snprintf(name, sizeof name, "track%02zu-pregap.wav", k + 1);
        p.preGapFile = (fs::path(tempDir) / name).string();
        if (!WritePiece(*src, gapFrom * kSamplesPerBlock, t.index1 * kSamplesPerBlock, p.preGapFile,
                        error, silenceBefore))
          return false;
      }
    } else {
      p.preGapBlocks = static_cast<unsigned>(silenceBefore);
    }
    plan->tracks.push_back(p);
  }

  // A sound file played whole goes to the control as it is (its decoder reads any format); a
  // stretch of a file, or a BINARY image, becomes a piece.
  for (size_t k = 0; k < tracks.size(); ++k) {
    CSource* src = nullptr;
    if (!sourceOf(tracks[k].file, &src)) return false;
    const long from = tracks[k].index1 * kSamplesPerBlock;
    const long to = ends[k];
    if (from == 0 && to < 0 && !src->raw) {
      plan->tracks[k].file = src->path;
      continue;
    }
    char name[32];
    std::snprintf(name, sizeof name, "track%02zu.wav", k + 1);
    const std::string piece = (fs::path(tempDir) / name).string();
    if (!WritePiece(*src, from, to, piece, error)) return false;
    plan->tracks[k].file = piece;
  }
  return true;
}
