// Orvane2's disc layout entries: one ReadDiscTOC, then answers from what it read.
#include "control/orvane2.h"
#include "drive/cd_drive.h"
#include "drive/disc_layout.h"
#include "platform/text.h"

// Drops the old layout before anything can fail, so after a failed read, or one with no drive
// open, the entries below give their empty answers instead of an earlier disc's. Those cases also
// return S_OK, and only *out tells them from success.
HRESULT Orvane2::ReadDiscTOC(VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  m_discLayout.reset();
  if (!m_openDrive) return S_OK;
  auto layout = std::make_unique<CDiscLayout>();
  CHoldDevice hold(*m_openDrive);
  if (!layout->Read(*m_openDrive)) return S_OK;
  // The layout is filled as a local and kept only once Read has succeeded, so the other entries
  // never see a half-read one.
  m_discLayout = std::move(layout);
  *out = VARIANT_TRUE;
  return S_OK;
}

// The index is a 1-based position in the track list, not a track number: with 3 tracks, 1 to 3
// reach elements 0 to 2, while 0 and 4 give nullptr. The pointer leads into m_discLayout, so the
// next ReadDiscTOC invalidates it.
const CLayoutTrack* Orvane2::LayoutTrack(int32_t index) const {
  if (!m_discLayout || index < 1 || static_cast<size_t>(index) > m_discLayout->Tracks().size())
    return nullptr;
  return &m_discLayout->Tracks()[static_cast<size_t>(index) - 1];
}

HRESULT Orvane2::GetTOCTrackCount(int32_t* out) {
  if (!out) return E_POINTER;
  *out = m_discLayout ? static_cast<int32_t>(m_discLayout->Tracks().size()) : 0;
  return S_OK;
}

namespace {

// The answer of a per-track entry: the value of the track at the index, or the failure value.
template <typename T, typename F>
HRESULT TrackAnswer(const CLayoutTrack* t, T* out, T none, F value) {
  // T is deduced from both out and none, so the failure value must have exactly the type of *out;
  // that is why the ISRC entry passes BSTR().
  if (!out) return E_POINTER;
  *out = t ? value(*t) : none;
  return S_OK;
}

}  // namespace

HRESULT Orvane2::GetTOCTrackNumber(int32_t index, int32_t* out) {
  return TrackAnswer(LayoutTrack(index), out, 0,
                     [](const CLayoutTrack& t) { return static_cast<int32_t>(t.number); });
}

// VARIANT_FALSE also answers a bad index or a missing layout, so it does not by itself mean a data
// track.
HRESULT Orvane2::IsTOCTrackAudio(int32_t index, VARIANT_BOOL* out) {
  return TrackAnswer(LayoutTrack(index), out, VARIANT_FALSE,
                     [](const CLayoutTrack& t) { return ToVariantBool(t.IsAudio()); });
}

HRESULT Orvane2::GetTOCTrackStart(int32_t index, int32_t* out) {
  return TrackAnswer(LayoutTrack(index), out, 0, [](const CLayoutTrack& t) { return t.start; });
}

HRESULT Orvane2::GetTOCTrackLength(int32_t index, int32_t* out) {
  return TrackAnswer(LayoutTrack(index), out, 0,
                     [](const CLayoutTrack& t) { return static_cast<int32_t>(t.length); });
}

HRESULT Orvane2::GetTOCTrackPreGap(int32_t index, int32_t* out) {
  return TrackAnswer(LayoutTrack(index), out, 0,
                     [](const CLayoutTrack& t) { return static_cast<int32_t>(t.preGap); });
}

HRESULT Orvane2::GetTOCTrackSession(int32_t index, int32_t* out) {
  return TrackAnswer(LayoutTrack(index), out, 0,
                     [](const CLayoutTrack& t) { return static_cast<int32_t>(t.session); });
}

HRESULT Orvane2::GetTOCTrackISRC(int32_t index, BSTR* out) {
  return TrackAnswer(LayoutTrack(index), out, BSTR(),
                     [](const CLayoutTrack& t) { return Utf8ToUtf16(t.isrc); });
}

HRESULT Orvane2::GetTOCLeadOut(int32_t* out) {
  if (!out) return E_POINTER;
  *out = m_discLayout ? m_discLayout->LeadOut() : 0;
  return S_OK;
}

HRESULT Orvane2::GetDiscCatalogNumber(BSTR* out) {
  if (!out) return E_POINTER;
  out->clear();
  if (m_discLayout) *out = Utf8ToUtf16(m_discLayout->CatalogNumber());
  return S_OK;
}

HRESULT Orvane2::GetCDTextItem(int32_t track, int32_t packType, BSTR* out) {
  if (!out) return E_POINTER;
  out->clear();
  // Track 0 is allowed because CD-Text uses it for the disc as a whole. The limits also keep both
  // values within a byte for the casts below.
  if (!m_discLayout || track < 0 || track > 99 || packType < 0x80 || packType > 0x8E) return S_OK;
  const CCDTextReader& text = m_discLayout->CDText();
  const std::vector<uint8_t> blocks = text.Blocks();
  // Text comes from the first block only, even when the disc carries several.
  if (blocks.empty()) return S_OK;
  *out = Utf8ToUtf16(
      text.Text(blocks.front(), static_cast<uint8_t>(packType), static_cast<uint8_t>(track)));
  return S_OK;
}

HRESULT Orvane2::GetCDTextPackCount(int32_t* out) {
  if (!out) return E_POINTER;
  *out =
      m_discLayout ? static_cast<int32_t>(m_discLayout->CDTextPacks().size() / kCDTextPackSize) : 0;
  return S_OK;
}
