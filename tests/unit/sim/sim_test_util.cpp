/*
 * Runs single commands against an emulated recorder and returns the outcome together with any data
 * read. Send forwards to SendCdb, which handles reads and commands without data, while SendOut
 * carries bytes to the drive. A refused command is not a test failure here: callers check the
 * reply.
 */
#include "sim_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

std::string CSimReply::Sense() const {
  if (Good()) return "ok";
  char b[16];
  std::snprintf(b, sizeof b, "%X/%02X/%02X", Key(), Asc(), Ascq());
  return b;
}

CSimReply SendCdb(CEmulatedRecorder& r, const std::vector<uint8_t>& cdb, uint32_t inLength) {
  CSimReply rep;
  // The 0xCC fill tells bytes the drive left unwritten from zeros it returned.
  rep.data.assign(inLength, 0xCC);
  CScsiCommand c;
  c.cdb = cdb.data();
  c.cdbLength = static_cast<uint8_t>(cdb.size());
  c.data = inLength ? rep.data.data() : nullptr;
  c.dataLength = inLength;
  c.direction = inLength ? eScsiDirection::kFromDevice : eScsiDirection::kNone;
  rep.out = r.Execute(c);
  // Keeps only what was transferred: 255 asked with a residual of 235 leaves 20 bytes.
  rep.data.resize(inLength - rep.out.residual);
  return rep;
}

CSimReply Send(CEmulatedRecorder& r, std::initializer_list<uint8_t> cdb, uint32_t inLength) {
  return SendCdb(r, std::vector<uint8_t>(cdb), inLength);
}

CSimReply SendOut(CEmulatedRecorder& r, const std::vector<uint8_t>& cdb, const std::vector<uint8_t>& data) {
  CSimReply rep;
  std::vector<uint8_t> buf = data;
  CScsiCommand c;
  c.cdb = cdb.data();
  c.cdbLength = static_cast<uint8_t>(cdb.size());
  c.data = buf.empty() ? nullptr : buf.data();
  c.dataLength = static_cast<uint32_t>(buf.size());
  c.direction = buf.empty() ? eScsiDirection::kNone : eScsiDirection::kToDevice;
  rep.out = r.Execute(c);
  return rep;
}

std::unique_ptr<CEmulatedRecorder> MakeRecorder(const std::string& profile, const std::string& medium,
                                                const std::string& stateDir) {
  std::string error;
  auto r = CEmulatedRecorder::Open(profile, stateDir, &error);
  EXPECT_TRUE(r) << error;
  // EXPECT_TRUE records the failure but carries on, so a null recorder must leave before
  // LoadMedium.
  if (!r) return r;
  if (medium != "none") {
    EXPECT_TRUE(r->LoadMedium(medium, &error)) << error;
  }
  return r;
}

std::string ScratchDir(const std::string& name) {
  std::filesystem::path p = std::filesystem::path(ORVANE_BINARY_DIR) / "sim-scratch" / name;
  std::error_code ec;
  // Clears leftovers of an earlier run; errors land in ec and are ignored.
  std::filesystem::remove_all(p, ec);
  std::filesystem::create_directories(p, ec);
  return p.string();
}
