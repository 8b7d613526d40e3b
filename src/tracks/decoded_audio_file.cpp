/*
 * Decodes a sound file piece by piece into 16-bit stereo at 44100 Hz and hands out the number of
 * bytes computed when it was opened. OpenFile settles that number and prepares a resampler if the
 * rate differs; ReadData then drains m_out and calls Refill when it is empty. Rewind returns the
 * decoder, the resampler and the counters to the start together, and both OpenFile and Seek rely
 * on it. m_state holds the handles of an open file, so dropping it is what closes the reader.
 */
#include "tracks/decoded_audio_file.h"

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr uint32_t kCdRate = 44100;
constexpr uint32_t kCdFrameBytes = 4;
constexpr sf_count_t kChunkFrames = 4096;
// DataSize is a 32-bit byte count: about 6.7 hours of CD audio, far past any disc.
constexpr uint64_t kMaxFrames = std::numeric_limits<uint32_t>::max() / kCdFrameBytes;

// 0.5 becomes 16384, while 1.0 scales to 32768, one more than int16_t holds, and is clamped to
// 32767. Clamping before the cast matters because resampling can overshoot full scale.
int16_t ToSample(float v) {
  const float scaled = std::nearbyint(v * 32768.0f);
  if (scaled >= 32767.0f) return 32767;
  if (scaled <= -32768.0f) return -32768;
  return static_cast<int16_t>(scaled);
}

void PutSample(std::vector<uint8_t>& out, int16_t s) {
  const auto u = static_cast<uint16_t>(s);
  out.push_back(static_cast<uint8_t>(u & 0xFF));
  out.push_back(static_cast<uint8_t>(u >> 8));
}

}  // namespace

struct CDecodedAudioFile::CState {
  CFile file;
  SNDFILE* sf = nullptr;
  soxr_t soxr = nullptr;
  bool inputEnded = false;
  bool flushed = false;
  std::vector<int16_t> shorts;
  std::vector<float> floats, stereo, resampled;

  ~CState() {
    // sf_close must run while the descriptor is still valid: `file` owns it and is destroyed after
    // this body.
    if (soxr) soxr_delete(soxr);
    if (sf) sf_close(sf);
  }
};

CDecodedAudioFile::CDecodedAudioFile() {
  m_format.formatTag = CWaveFormat::kTagPcm;
  m_format.channels = 2;
  m_format.samplesPerSec = kCdRate;
  m_format.avgBytesPerSec = kCdRate * kCdFrameBytes;
  m_format.blockAlign = kCdFrameBytes;
  m_format.bitsPerSample = 16;
}

CDecodedAudioFile::~CDecodedAudioFile() = default;

bool CDecodedAudioFile::IsOpen() const { return m_state != nullptr && m_state->sf != nullptr; }

double CDecodedAudioFile::Duration() const {
  return IsOpen() ? static_cast<double>(m_totalFrames) * 1000.0 / kCdRate : 0.0;
}

uint32_t CDecodedAudioFile::DataSize() const {
  // The product fits 32 bits because OpenFile refuses more than kMaxFrames frames.
  return IsOpen() ? static_cast<uint32_t>(m_totalFrames * kCdFrameBytes) : 0;
}

bool CDecodedAudioFile::Fail(const std::string& why) {
  m_error = why;
  // Dropping the state makes IsOpen false, while m_path and m_error stay for the caller to report.
  // Before OpenFile has moved its local state here there is nothing to drop, and the local one
  // cleans up after itself.
  m_state.reset();
  return false;
}

BOOL CDecodedAudioFile::OpenFile(const std::string& path) {
  if (IsOpen()) return TRUE;
  m_path = path;
  m_error.clear();
  m_title.clear();
  m_artist.clear();
  m_container.clear();
  m_totalFrames = 0;
  auto state = std::make_unique<CState>();
  // A FIFO or a device would block the decoder or never end; only a file is a sound file.
  if (Status s = CFile::Open(path, OpenMode::kRead, &state->file); !s.ok())
    return Fail(s.message());
  CFileStat st;
  if (Status s = state->file.Stat(&st); !s.ok()) return Fail(s.message());
  if (st.kind != FileKind::kRegular) return Fail(std::string("it is ") + FileKindName(st.kind));
  SF_INFO info{};
  // SF_FALSE leaves the descriptor with CFile, so it is not closed twice.
  state->sf = sf_open_fd(state->file.Descriptor(), SFM_READ, &info, SF_FALSE);
  if (state->sf == nullptr)
    return Fail(std::string("not a sound file libsndfile reads (") + sf_strerror(nullptr) + ")");
  // From here on a failure releases the handles through m_state, and Rewind needs it set.
  m_state = std::move(state);
  if (info.channels < 1 || info.samplerate < 1) return Fail("it holds no audio channels");
  m_sourceRate = static_cast<uint32_t>(info.samplerate);
  m_sourceChannels = static_cast<uint32_t>(info.channels);

  SF_FORMAT_INFO major{};
  major.format = info.format & SF_FORMAT_TYPEMASK;
  if (sf_command(m_state->sf, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0 && major.extension)
    m_container = major.extension;
  if (const char* t = sf_get_string(m_state->sf, SF_STR_TITLE)) m_title = t;
  if (const char* a = sf_get_string(m_state->sf, SF_STR_ARTIST)) m_artist = a;

  // Some streams do not say how long they are: count them once, so that the track's length is
  // known before anything is recorded.
  sf_count_t frames = info.frames;
  if (frames <= 0 || frames == SF_COUNT_MAX) {
    frames = 0;
    std::vector<float> scratch(static_cast<size_t>(kChunkFrames) * info.channels);
    for (sf_count_t n; (n = sf_readf_float(m_state->sf, scratch.data(), kChunkFrames)) > 0;)
      frames += n;
    // Counting used up the stream, so a source that cannot go back is refused.
    if (sf_seek(m_state->sf, 0, SEEK_SET) != 0)
      return Fail("it cannot be read from the start again");
  }
  if (frames <= 0) return Fail("it holds no audio");
  // Rounded up so that a last partial frame counts: 1000 frames at 48000 Hz give 918.75, hence
  // 919.
  const uint64_t out =
      m_sourceRate == kCdRate
          ? static_cast<uint64_t>(frames)
          : static_cast<uint64_t>(std::ceil(static_cast<double>(frames) * kCdRate / m_sourceRate));
  if (out > kMaxFrames) return Fail("it is longer than any audio disc holds");
  m_totalFrames = out;

  if (m_sourceRate != kCdRate) {
    soxr_error_t err = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    // Two channels whatever the source has, since Refill reduces each frame to stereo before
    // resampling.
    m_state->soxr = soxr_create(m_sourceRate, kCdRate, 2, &err, &io, &q, nullptr);
    if (m_state->soxr == nullptr || err != nullptr)
      return Fail(std::string("its rate cannot be converted (") + (err ? err : "no resampler") +
                  ")");
  }
  return Rewind() ? TRUE : FALSE;
}

BOOL CDecodedAudioFile::CloseFile() {
  const bool wasOpen = IsOpen();
  m_state.reset();
  m_out.clear();
  m_outPos = 0;
  m_bytesDone = 0;
  m_totalFrames = 0;
  // The path of a failed open survives, because no file was open then.
  if (wasOpen) m_path.clear();
  return wasOpen ? TRUE : FALSE;
}

bool CDecodedAudioFile::Rewind() {
  if (!IsOpen()) return false;
  if (sf_seek(m_state->sf, 0, SEEK_SET) != 0) return false;
  // Without this, samples still held from the previous pass would come out at the start of the new
  // one.
  if (m_state->soxr) soxr_clear(m_state->soxr);
  m_state->inputEnded = false;
  m_state->flushed = false;
  m_out.clear();
  m_outPos = 0;
  m_bytesDone = 0;
  return true;
}

bool CDecodedAudioFile::Refill() {
  CState& s = *m_state;
  m_out.clear();
  m_outPos = 0;
  const int ch = static_cast<int>(m_sourceChannels);
  if (s.soxr == nullptr) {
    // The integer path: libsndfile's own conversion to 16 bits, exact for 16-bit sources.
    s.shorts.resize(static_cast<size_t>(kChunkFrames) * ch);
    const sf_count_t n = sf_readf_short(s.sf, s.shorts.data(), kChunkFrames);
    if (n <= 0) return false;
    m_out.reserve(static_cast<size_t>(n) * kCdFrameBytes);
    for (sf_count_t f = 0; f < n; ++f) {
      const int16_t* frame = s.shorts.data() + f * ch;
      PutSample(m_out, frame[0]);
      PutSample(m_out, ch > 1 ? frame[1] : frame[0]);
    }
    return true;
  }
  // A resampler holds back its first output, so one chunk may yield nothing; the loop feeds more
  // until something comes out or the flush is done.
  while (m_out.empty() && !s.flushed) {
    size_t inFrames = 0;
    if (!s.inputEnded) {
      s.floats.resize(static_cast<size_t>(kChunkFrames) * ch);
      const sf_count_t n = sf_readf_float(s.sf, s.floats.data(), kChunkFrames);
      if (n <= 0) {
        s.inputEnded = true;
      } else {
        inFrames = static_cast<size_t>(n);
        s.stereo.resize(inFrames * 2);
        for (size_t f = 0; f < inFrames; ++f) {
          const float* frame = s.floats.data() + f * ch;
          s.stereo[2 * f] = frame[0];
          s.stereo[2 * f + 1] = ch > 1 ? frame[1] : frame[0];
        }
      }
    }
    // Room for a chunk's expected output plus a margin: from 48000 Hz, 4096 × 44100 / 48000 =
    // 3763, plus 1024 gives 4787 frames.
    const size_t cap = static_cast<size_t>(kChunkFrames) * kCdRate / m_sourceRate + 1024;
    s.resampled.resize(cap * 2);
    size_t consumed = 0;
    for (;;) {
      size_t idone = 0, odone = 0;
      // A null input tells soxr that no more is coming, so it gives up the frames it still holds.
      const bool flushing = s.inputEnded;
      soxr_error_t err =
          soxr_process(s.soxr, flushing ? nullptr : s.stereo.data() + 2 * consumed,
                       flushing ? 0 : inFrames - consumed, &idone, s.resampled.data(), cap, &odone);
      if (err != nullptr) return false;
      consumed += idone;
      for (size_t k = 0; k < odone * 2; ++k) PutSample(m_out, ToSample(s.resampled[k]));
      if (flushing) {
        if (odone == 0) s.flushed = true;
        // One batch of flushed frames is enough for this call; the next Refill goes on flushing
        // until soxr returns none.
        if (odone == 0 || !m_out.empty()) break;
      } else if (consumed >= inFrames && odone < cap) {
        // A full output buffer (odone == cap) may mean more is waiting, so feeding ends only when
        // all input is taken and there was room left.
        break;
      }
    }
  }
  return !m_out.empty();
}

uint32_t CDecodedAudioFile::ReadData(void* buffer, uint32_t size) {
  if (!IsOpen() || buffer == nullptr) return 0;
  auto* dst = static_cast<uint8_t*>(buffer);
  const uint64_t totalBytes = m_totalFrames * kCdFrameBytes;
  uint64_t doneBytes = m_bytesDone;
  uint32_t got = 0;
  while (got < size && doneBytes < totalBytes) {
    if (m_outPos >= m_out.size()) {
      if (!Refill()) {
        // The decoder gave fewer frames than the header promised: the rest is silence, so that
        // the track is as long as it was said to be.
        const uint64_t pad = std::min<uint64_t>(size - got, totalBytes - doneBytes);
        std::memset(dst + got, 0, static_cast<size_t>(pad));
        got += static_cast<uint32_t>(pad);
        doneBytes += pad;
        break;
      }
    }
    // The cap by totalBytes drops frames the decoder or resampler gives beyond the length fixed at
    // open.
    const uint64_t n =
        std::min<uint64_t>({size - got, m_out.size() - m_outPos, totalBytes - doneBytes});
    std::memcpy(dst + got, m_out.data() + m_outPos, static_cast<size_t>(n));
    m_outPos += static_cast<size_t>(n);
    got += static_cast<uint32_t>(n);
    doneBytes += n;
  }
  m_bytesDone = doneBytes;
  return got;
}

double CDecodedAudioFile::Seek(double milliseconds) {
  // Rewinding first lets one forward decode serve both directions.
  if (!IsOpen() || !Rewind()) return 0.0;
  if (!(milliseconds > 0)) return 0.0;
  // Decoded up to the target rather than seeking the source, so that the resampler's state is
  // the one an unbroken pass would have there.
  uint64_t target = static_cast<uint64_t>(milliseconds * kCdRate / 1000.0);
  // A target past the end stops at the last frame. For 1000 ms it is 44100 frames, 176400 bytes,
  // decoded in pieces of 65536, 65536 and 45328.
  target = std::min(target, m_totalFrames);
  std::vector<uint8_t> scratch(64 * 1024);
  while (m_bytesDone < target * kCdFrameBytes) {
    const uint64_t want = std::min<uint64_t>(scratch.size(), target * kCdFrameBytes - m_bytesDone);
    if (ReadData(scratch.data(), static_cast<uint32_t>(want)) == 0) break;
  }
  return static_cast<double>(m_bytesDone / kCdFrameBytes) * 1000.0 / kCdRate;
}
