// Disc-at-once entries of Orvane2: the write method of WriteDisc and WriteISOImage, the audio
// tracks' pre-gaps, CD-TEXT, ISRCs and the catalogue number. None of them is persisted.
#include <cctype>

#include "control/disc_texts.h"
#include "control/orvane2.h"
#include "platform/text.h"
#include "recording/cd_text.h"
#include "tracks/audio_track.h"

namespace {

// Checks and stores the settings for a disc-at-once recording. CD-TEXT, ISRC and catalogue number
// arrive as host strings and are tested first, so a refused one leaves the track list in
// m_audioTracks as it was. The setters that change this list refuse while AudioListInUse reports
// true; the getters do not ask. A refusal shows as VARIANT_FALSE with S_OK. For CD-TEXT, track
// number 0 means the disc itself.
constexpr int32_t kFirstTrackPreGap = 150;
// Lengths are in blocks of 1/75 second, so this is 4500 blocks, and the first track's 150 are two
// seconds.
constexpr int32_t kMaxPreGap = 60 * 75;  // one minute

}  // namespace

// The limit is tested on the Latin-1 form, where a character is one byte; in UTF-8 an accented
// letter would count as two.
bool CheckCDTextItem(const std::string& utf8, std::string* why) {
  std::string latin1;
  if (!CDTextLatin1(utf8, &latin1, why)) return false;
  if (latin1.size() > kCDTextMaxItemLength) {
    if (why)
      *why = "\"" + utf8.substr(0, 20) + "...\" is longer than " +
             std::to_string(kCDTextMaxItemLength) + " characters";
    return false;
  }
  return true;
}

// Hyphens are dropped and letters raised before the test: us-abc-24-00001 becomes USABC2400001, 12
// characters. The first five are stored as character codes, the last seven as digit values 0 to 9.
// The array is filled as the test goes, so use it only after true is returned.
bool ParseIsrc(const std::string& text, std::array<uint8_t, 12>* isrc, std::string* why) {
  std::string s;
  for (char c : text)
    if (c != '-') s.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  auto fail = [&] {
    if (why)
      *why = "\"" + text + "\" is not an ISRC (CC-OOO-YY-NNNNN: country, owner, year, serial)";
    return false;
  };
  if (s.size() != 12) return fail();
  for (int k = 0; k < 12; ++k) {
    const unsigned char c = static_cast<unsigned char>(s[k]);
    if (k < 2 && !std::isupper(c)) return fail();
    if (k >= 2 && k < 5 && !std::isupper(c) && !std::isdigit(c)) return fail();
    if (k >= 5 && !std::isdigit(c)) return fail();
    (*isrc)[k] = k < 5 ? static_cast<uint8_t>(c) : static_cast<uint8_t>(c - '0');
  }
  return true;
}

bool ParseCatalogNumber(const std::string& text, std::array<uint8_t, 13>* digits,
                        std::string* why) {
  if (text.size() != 13) {
    if (why) *why = "\"" + text + "\" is not an EAN-13 (13 digits)";
    return false;
  }
  int sum = 0;
  for (int k = 0; k < 13; ++k) {
    if (!std::isdigit(static_cast<unsigned char>(text[k]))) {
      if (why) *why = "\"" + text + "\" is not an EAN-13 (13 digits)";
      return false;
    }
    (*digits)[k] = static_cast<uint8_t>(text[k] - '0');
    if (k < 12) sum += (*digits)[k] * (k % 2 ? 3 : 1);
  }
  // Weights 1 and 3 alternate over the first twelve digits. For 1234567890128 the sum is 26 + 3 *
  // 22 = 92, and 10 - 2 gives the check digit 8. The outer % 10 turns 10 into 0 when the sum ends
  // in 0.
  if ((10 - sum % 10) % 10 != (*digits)[12]) {
    if (why) *why = "\"" + text + "\" is not an EAN-13 (its check digit is wrong)";
    return false;
  }
  return true;
}

HRESULT Orvane2::get_WriteMethod(eWriteMethod* out) {
  if (!out) return E_POINTER;
  *out = m_writeMethod;
  return S_OK;
}

HRESULT Orvane2::put_WriteMethod(eWriteMethod value) {
  // A number outside these three is ignored and the former method stays, still with S_OK.
  if (value == wmTrackAtOnce || value == wmSessionAtOnce || value == wmRaw) m_writeMethod = value;
  return S_OK;
}

HRESULT Orvane2::SetAudioTrackPreGap(int32_t track, int32_t blocks, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  if (AudioListInUse()) return S_OK;
  // Null both for a number without a track and for a track of another type.
  auto* audio = dynamic_cast<CAudioTrack*>(m_audioTracks.Get(static_cast<int16_t>(track)));
  if (audio == nullptr || blocks < 0 || blocks > kMaxPreGap) return S_OK;
  // The first track's two seconds before index 1 are the disc's own pre-gap.
  if (track == 1 && blocks != kFirstTrackPreGap) return S_OK;
  audio->SetPreGap(static_cast<uint32_t>(blocks));
  m_audioTracks.Renumber();
  *out = VARIANT_TRUE;
  return S_OK;
}

// Track 1 may at least be given its fixed length of 150 blocks, but a pre-gap file is refused for
// it outright.
HRESULT Orvane2::SetAudioTrackPreGapFile(int32_t track, BSTR_IN fileName, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  if (AudioListInUse() || track == 1) return S_OK;
  auto* audio = dynamic_cast<CAudioTrack*>(m_audioTracks.Get(static_cast<int16_t>(track)));
  if (audio == nullptr || !audio->SetPreGapFile(OpenAudioFile(Utf16ToUtf8(fileName)))) return S_OK;
  m_audioTracks.Renumber();
  *out = VARIANT_TRUE;
  return S_OK;
}

HRESULT Orvane2::GetAudioTrackPreGap(int32_t track, int32_t* out) {
  if (!out) return E_POINTER;
  *out = -1;
  if (auto* audio = dynamic_cast<CAudioTrack*>(m_audioTracks.Get(static_cast<int16_t>(track))))
    *out = static_cast<int32_t>(audio->PreGap());
  return S_OK;
}

HRESULT Orvane2::SetCDText(int32_t track, eCDTextField item, BSTR_IN text, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  if (AudioListInUse() || item < cdtTitle || item > cdtMessage) return S_OK;
  const std::string utf8 = Utf16ToUtf8(text);
  std::string why;
  // Empty text skips the test and is stored as it is, which blanks the item.
  if (!utf8.empty() && !CheckCDTextItem(utf8, &why)) {
    if (m_bLoggingOn) m_log.WriteLine("Orvane2::SetCDText - Refused: " + why);
    return S_OK;
  }
  // The value is carried over by a cast, so the two enumerations must number their items alike.
  const auto which = static_cast<eCDTextItem>(item);
  if (track == 0) {
    m_audioTracks.SetDiscCDText(which, utf8);
  } else if (CTrack* t = m_audioTracks.Get(static_cast<int16_t>(track))) {
    t->SetCDText(which, utf8);
  } else {
    return S_OK;
  }
  *out = VARIANT_TRUE;
  return S_OK;
}

HRESULT Orvane2::GetCDText(int32_t track, eCDTextField item, BSTR* out) {
  if (!out) return E_POINTER;
  out->clear();
  // The range test also guards the index into the texts below.
  if (item < cdtTitle || item > cdtMessage) return S_OK;
  const auto which = static_cast<eCDTextItem>(item);
  if (track == 0) {
    *out = Utf8ToUtf16(m_audioTracks.DiscCDText()[which]);
  } else if (const CTrack* t = m_audioTracks.Get(static_cast<int16_t>(track))) {
    *out = Utf8ToUtf16(t->CDText()[which]);
  }
  return S_OK;
}

HRESULT Orvane2::SetAudioTrackISRC(int32_t track, BSTR_IN isrc, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  CTrack* t = m_audioTracks.Get(static_cast<int16_t>(track));
  if (AudioListInUse() || t == nullptr) return S_OK;
  const std::string text = Utf16ToUtf8(isrc);
  // Empty text takes the code away instead of being parsed.
  if (text.empty()) {
    t->ClearIsrc();
  } else {
    std::array<uint8_t, 12> code{};
    if (!ParseIsrc(text, &code, nullptr)) return S_OK;
    t->SetIsrc(code);
  }
  *out = VARIANT_TRUE;
  return S_OK;
}

HRESULT Orvane2::SetCatalogNumber(BSTR_IN ean13, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  if (AudioListInUse()) return S_OK;
  const std::string text = Utf16ToUtf8(ean13);
  if (text.empty()) {
    m_audioTracks.ClearCatalogueNumber();
  } else {
    std::array<uint8_t, 13> digits{};
    if (!ParseCatalogNumber(text, &digits, nullptr)) return S_OK;
    m_audioTracks.SetCatalogueNumber(digits);
  }
  *out = VARIANT_TRUE;
  return S_OK;
}
