// Audio entries of Orvane2: thin wrappers over the audio track list. None needs a drive.
#include <cctype>
#include <cstdio>
#include <memory>
#include <vector>

#include "control/orvane2.h"
#include "platform/local_time.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "recording/cd_text.h"
#include "tracks/audio_track.h"
#include "tracks/decoded_audio_file.h"
#include "tracks/wave_file.h"

namespace {
// The silence in front of every track, and what the volume size counts per track.
constexpr uint32_t kPreGapBlocks = CAudioTrack::kDefaultPreGapBlocks;
constexpr uint32_t kPostGapBlocks = 0;

// A tag as CD-TEXT carries it: UTF-8 (a tag that is not is taken as ISO 8859-1), cut to the
// longest item; "" when it holds a character CD-TEXT cannot carry.
std::string TagText(const std::string& tag) {
  std::string latin1;
  if (!CDTextLatin1(IsUtf8(tag) ? tag : Latin1ToUtf8(tag), &latin1, nullptr)) return std::string();
  if (latin1.size() > kCDTextMaxItemLength) latin1.resize(kCDTextMaxItemLength);
  return Latin1ToUtf8(latin1);
}

// The title and artist tags of the track's sound file, for CD-TEXT disc at once. A CD-format
// WAV is played by the WAV reader, so its tags are read by the decoder beside it.
void TakeTags(CAudioTrack& track) {
  const auto* decoded = dynamic_cast<const CDecodedAudioFile*>(track.Segment(1).File());
  CDecodedAudioFile reader;
  if (decoded == nullptr) {
    if (!reader.OpenFile(track.FileName())) return;
    decoded = &reader;
  }
  track.SetTagCDText(kCDTextTitle, TagText(decoded->Title()));
  track.SetTagCDText(kCDTextPerformer, TagText(decoded->Artist()));
}
}  // namespace

// The list is streamed by the recording's reader thread without a lock; a change made meanwhile
// would delete or move tracks under it. Edits wait until that recording's worker has ended.
bool Orvane2::AudioListInUse() const {
  for (const CRunningOperation& op : m_running)
    if (op.kind == eOperation::kWriteAudio && op.writer != nullptr && op.writer->IsBusy())
      return true;
  return false;
}

HRESULT Orvane2::ClearAudioTracks() {
  if (AudioListInUse()) return S_OK;
  m_audioTracks.Clear();
  // The disc's texts and catalogue number belong to the list that is gone.
  for (int item = 0; item < kCDTextItemCount; ++item)
    m_audioTracks.SetDiscCDText(static_cast<eCDTextItem>(item), "");
  m_audioTracks.ClearCatalogueNumber();
  return S_OK;
}

HRESULT Orvane2::GetAudioTrackCount(int32_t* out) {
  if (!out) return E_POINTER;
  *out = static_cast<int32_t>(static_cast<int16_t>(m_audioTracks.Count()));
  return S_OK;
}

HRESULT Orvane2::GetAudioVolumeSizeBlocks(int32_t* out) {
  if (!out) return E_POINTER;
  *out = 0;
  const int64_t count = m_audioTracks.Count();
  // The track lengths already hold their pre-gaps; the volume size adds one more per track.
  // Summed here rather than by the list's TotalBlocks, which also stores the byte total that a
  // running recording's reader thread keeps.
  int64_t blocks = count * kPreGapBlocks;
  for (const CTrack* t : m_audioTracks.Tracks()) blocks += t->LengthBlocks();
  *out = static_cast<int32_t>(blocks);
  return S_OK;
}

HRESULT Orvane2::RemoveAudioTrack(int32_t trackNumber, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  // Range-checked before narrowing, so that 65537 is out of range rather than track 1.
  if (trackNumber < 1 || trackNumber > m_audioTracks.Count() || AudioListInUse()) return S_OK;
  *out = ToVariantBool(m_audioTracks.Remove(static_cast<int16_t>(trackNumber)) != FALSE);
  return S_OK;
}

HRESULT Orvane2::InsertAudioTrack(BSTR_IN fileName, int32_t track, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  if (AudioListInUse()) return S_OK;
  const std::string path = Utf16ToUtf8(fileName);
  auto audio = std::make_unique<CAudioTrack>();
  if (audio->SetFile(OpenAudioFile(path), kPreGapBlocks, kPostGapBlocks)) {
    TakeTags(*audio);
  } else {
    LogRefusedAudioFile(path, *audio);
  }
  // The track goes in even when its file was refused; it then records as 0 blocks.
  if (!m_audioTracks.Insert(audio.get(), static_cast<int16_t>(track))) return S_OK;
  audio.release();  // the list owns it now
  *out = VARIANT_TRUE;
  return S_OK;
}

// The WAV reader for CD-format WAV (and for everything while the decoder is off, so that other
// files are refused as before); the decoder for the rest.
std::unique_ptr<CAudioFile> Orvane2::OpenAudioFile(const std::string& path) {
  auto wave = std::make_unique<CWaveFile>();
  const bool cdWave = wave->OpenFile(path) && CdAudioFormatRefusal(wave->Format()) == nullptr;
  if (cdWave || !m_decodeAudio) return wave;  // a failed open shows as the track's refusal
  wave.reset();
  auto decoded = std::make_unique<CDecodedAudioFile>();
  decoded->OpenFile(path);
  return decoded;
}

namespace {
eAudioFormatType FormatTypeOf(const CAudioTrack* audio) {
  const auto* decoded =
      audio ? dynamic_cast<const CDecodedAudioFile*>(audio->Segment(1).File()) : nullptr;
  if (decoded == nullptr) return aftWave;
  if (decoded->Container() == "mp3" || decoded->Container() == "mpeg") return aftMP3;
  if (decoded->Container() == "oga" || decoded->Container() == "ogg") return aftOgg;
  return aftWave;
}
}  // namespace

HRESULT Orvane2::EnumerateAudioTracks() {
  // The values are taken before the first event: a sink may change the list from inside one.
  struct CEntry {
    BSTR name;
    int32_t blocks, bytes, number;
    eAudioFormatType type;
  };
  std::vector<CEntry> entries;
  for (CTrack* t : m_audioTracks.Tracks()) {
    const auto* audio = dynamic_cast<const CAudioTrack*>(t);
    entries.push_back({Utf8ToUtf16(audio ? audio->FileName() : std::string()),
                       static_cast<int32_t>(t->LengthBlocks()),
                       static_cast<int32_t>(audio ? audio->AudioDataBytes() : 0), t->TrackNumber(),
                       FormatTypeOf(audio)});
  }
  for (const CEntry& e : entries)
    m_events.FireEnumAudioTrack(e.name, e.blocks, e.bytes, e.number, e.type);
  return S_OK;
}

HRESULT Orvane2::SetExtAudioDecoder(BSTR_IN decoderPath, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  std::string name = Utf16ToUtf8(decoderPath);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  m_decodeAudio = name == "libsndfile";
  *out = ToVariantBool(m_decodeAudio);
  return S_OK;
}

// A log entry in the frame the drives use (time, message, thread, separator), so that a host
// can see why a track it inserted will record as 0 blocks.
void Orvane2::LogRefusedAudioFile(const std::string& path, const CAudioTrack& track) {
  if (!m_bLoggingOn || !m_log.IsOpen()) return;
  const CSystemTime t = GetLocalTime();
  char time[96];
  std::snprintf(time, sizeof time, "Time: %u/%u/%u - %u:%u:%u:%u", unsigned{t.month},
                unsigned{t.day}, unsigned{t.year}, unsigned{t.hour}, unsigned{t.minute},
                unsigned{t.second}, unsigned{t.milliseconds});
  const char* why = track.RefusalReason() ? track.RefusalReason() : "refused";
  m_log.WriteLine(time);
  m_log.WriteLine("Orvane2::InsertAudioTrack - File refused: \"" + path + "\" (" + why +
                  "); the track records as 0 blocks.");
  m_log.WriteLabelledNumber("Thread #: ", CurrentThreadId());
  m_log.WriteLine(CLog::kSeparator);
}
