#pragma once
// CMSF: a time code as minutes, seconds and frames over a frame count; 75 frames a second and
// one frame per block. No 150-block offset is applied here; callers that map disc addresses to
// time codes apply it themselves.

#include <cstdint>
#include <cstdio>
#include <string>

class CMSF {
 public:
  static constexpr uint32_t kFramesPerSecond = 75;
  static constexpr uint32_t kFramesPerMinute = 60 * kFramesPerSecond;  // 4500

  CMSF() = default;
  explicit CMSF(uint32_t frames) { SetFrames(frames); }
  CMSF(uint16_t minutes, uint16_t seconds, uint16_t frames) { SetMSF(minutes, seconds, frames); }

  void SetFrames(uint32_t n) {
    m_frames = n;
    m_minutes = static_cast<uint16_t>(n / kFramesPerMinute);
    m_seconds = static_cast<uint16_t>((n % kFramesPerMinute) / kFramesPerSecond);
    m_frame = static_cast<uint16_t>(n % kFramesPerSecond);
  }
  void SetMSF(uint16_t minutes, uint16_t seconds, uint16_t frames) {
    SetFrames(minutes * kFramesPerMinute + seconds * kFramesPerSecond + frames);
  }

  uint32_t Frames() const { return m_frames; }
  uint16_t Minutes() const { return m_minutes; }
  uint16_t Seconds() const { return m_seconds; }
  uint16_t FrameInSecond() const { return m_frame; }

  // "%02d:%02d:%02d"
  std::string ToString() const {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", m_minutes, m_seconds, m_frame);
    return buf;
  }

  // Two time codes as "MM:SS:FF-MM:SS:FF".
  static std::string RangeText(const CMSF& first, const CMSF& second) {
    return first.ToString() + "-" + second.ToString();
  }

  CMSF operator+(const CMSF& o) const { return CMSF(m_frames + o.m_frames); }
  CMSF operator-(const CMSF& o) const { return CMSF(m_frames - o.m_frames); }
  bool operator==(const CMSF& o) const { return m_frames == o.m_frames; }

 private:
  uint16_t m_minutes = 0;
  uint16_t m_seconds = 0;
  uint16_t m_frame = 0;
  uint32_t m_frames = 0;
};
