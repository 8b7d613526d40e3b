#pragma once
// A recorded audio CD for the tests that read discs back: a pressed audio CD of the given WAV
// files is made in an emulator state folder, then the lead-in and sub-channel fields of its
// medium model are set as a disc-at-once recording leaves them (pre-gaps, ISRCs, catalogue
// number, CD-TEXT packs). Needs orvane_sim and nlohmann_json.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/crc16.h"
#include "sim/emulated_recorder.h"

namespace orvane_test {

// One CD-TEXT pack: header, 12 payload bytes (padded with zeros), inverted CRC-16.
inline std::vector<uint8_t> CDTextPack(uint8_t type, uint8_t track, uint8_t seq, uint8_t blockChar,
                                       const std::string& payload) {
  // Sized first and filled in place: GCC 12 misreads an insert into the 4-byte vector as an
  // overrun when optimising.
  std::vector<uint8_t> p(16, 0);
  p[0] = type, p[1] = track, p[2] = seq, p[3] = blockChar;
  std::copy_n(payload.begin(), std::min<size_t>(payload.size(), 12), p.begin() + 4);
  const uint16_t crc = static_cast<uint16_t>(~Crc16Ccitt(p.data(), 16));
  p.push_back(static_cast<uint8_t>(crc >> 8));
  p.push_back(static_cast<uint8_t>(crc));
  return p;
}

// A pack set made by hand: disc title "ABC", track 1 "Song One", track 2 "Caf\xE9" (ISO
// 8859-1); performer "Band" for the disc and, by TAB, for tracks 1 and 2; block 0 in English
// (language 09h), with its three size information packs.
inline std::vector<uint8_t> CDTextReferencePacks() {
  const std::vector<std::vector<uint8_t>> packs = {
      CDTextPack(0x80, 0, 0, 0x00, std::string("ABC\0Song One", 12)),
      CDTextPack(0x80, 1, 1, 0x08, std::string("\0Caf\xE9\0", 6)),
      CDTextPack(0x81, 0, 2, 0x00, std::string("Band\0\t\0\t\0", 9)),
      CDTextPack(0x8F, 0, 3, 0x00,
                 std::string("\x00\x01\x02\x00\x02\x01\x00\x00\x00\x00\x00\x00", 12)),
      CDTextPack(0x8F, 1, 4, 0x00,
                 std::string("\x00\x00\x00\x00\x00\x00\x00\x03\x05\x00\x00\x00", 12)),
      CDTextPack(0x8F, 2, 5, 0x00,
                 std::string("\x00\x00\x00\x00\x09\x00\x00\x00\x00\x00\x00\x00", 12)),
  };
  std::vector<uint8_t> out;
  for (const auto& p : packs) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct CModelTrack {
  std::string wav;
  uint32_t pregap = 0;  // index 0 blocks just before the track's start
  std::string isrc;
};

inline bool MakeModelAudioDisc(const std::string& stateDir, const std::vector<CModelTrack>& tracks,
                               const std::string& mcn, const std::vector<uint8_t>& cdText,
                               std::string* error) {
  std::string medium = "audio-cd:";
  for (size_t k = 0; k < tracks.size(); ++k) medium += (k ? "," : "") + tracks[k].wav;
  {
    auto r = CEmulatedRecorder::Open("cd-writer", stateDir, error);
    if (!r || !r->LoadMedium(medium, error) || !r->Save(error)) return false;
  }
  const std::filesystem::path meta = std::filesystem::path(stateDir) / "medium.json";
  nlohmann::json j;
  std::ifstream(meta) >> j;
  auto& session = j["sessions"][0];
  for (size_t k = 0; k < tracks.size(); ++k) {
    session["tracks"][k]["pregap"] = tracks[k].pregap;
    session["tracks"][k]["isrc"] = tracks[k].isrc;
  }
  session["mcn"] = mcn;
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : cdText) hex += std::string{kHex[b >> 4], kHex[b & 15]};
  session["cd_text"] = hex;
  std::ofstream(meta) << j.dump();
  return true;
}

}  // namespace orvane_test
