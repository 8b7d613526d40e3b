// El Torito boots for real: a boot sector written here prints a marker on the first serial port
// and leaves through the isa-debug-exit port; qemu boots the image from its CD drive.

#include <gtest/gtest.h>

#include "isofs/iso_image.h"
#include "support/checkers.h"
#include "support/interop_util.h"

using namespace interop;

namespace {

const char kMarker[] = "ORVANE-ELTORITO-BOOT-OK";

// Position-independent real-mode code: it runs wherever the BIOS loaded it.
std::string BootSector() {
  std::string code;
  auto b = [&](std::initializer_list<int> bytes) {
    for (int v : bytes) code.push_back(static_cast<char>(v));
  };
  b({0xFA});              // cli
  b({0xBA, 0xF8, 0x03});  // mov dx, 0x3f8 (COM1 data)
  for (const char* c = kMarker; *c; ++c)
    b({0xB0, static_cast<unsigned char>(*c), 0xEE});  // mov al, c; out dx, al
  b({0xB0, '\r', 0xEE, 0xB0, '\n', 0xEE});
  b({0xBA, 0xF4, 0x00});  // mov dx, 0xf4 (isa-debug-exit)
  b({0xB0, 0x00, 0xEE});  // out: qemu exits with status 1
  b({0xF4, 0xEB, 0xFD});  // hlt; jmp back to hlt
  code.resize(510, '\0');
  code += "\x55\xAA";
  return code;
}

class IsoBoot : public ::testing::TestWithParam<int> {};

TEST_P(IsoBoot, BootSectorRunsUnderQemu) {
  if (!HaveTool("qemu-system-i386"))
    ORVANE_CHECKER_MISSING() << "qemu-system-i386 is not installed";
  std::string out;
  if (RunCommand("qemu-system-i386 -version", &out, 20) != 0)
    GTEST_SKIP() << "qemu-system-i386 cannot run here: " << out;
  CTempDir dir;
  const int emulation = GetParam();
  std::string img = BootSector();
  img.resize(emulation == 0 ? 2048 : 1474560, '\0');  // no emulation, or a 1.44 MB floppy
  Write(dir.Dir() / "boot.img", img);
  Write(dir.Dir() / "src/hello.txt", "hello\n");

  CISOImage image;
  image.SetStructureFilePath((dir.Dir() / "structure.tmp").string());
  ASSERT_EQ(image.InsertItem((dir.Dir() / "src/hello.txt").string(), "\\hello.txt"), TRUE);
  image.BootOptions().emulation = static_cast<uint32_t>(emulation);
  image.BootOptions().sectorCount = emulation == 0 ? 4 : 1;
  ASSERT_EQ(image.SetBootImage(TRUE, (dir.Dir() / "boot.img").string()), TRUE);
  const std::string iso = (dir.Dir() / "boot.iso").string();
  ASSERT_EQ(image.CreateImageFile(iso), TRUE);

  const int rc = RunCommand(
      "qemu-system-i386 -accel tcg -m 32 -display none -monitor none -serial stdio "
      "-no-reboot -cdrom " +
          Quote(iso) + " -boot d -device isa-debug-exit,iobase=0xf4,iosize=0x04 </dev/null",
      &out, 30);
  if (rc != 1 && out.find(kMarker) == std::string::npos &&
      (out.find("Could not") != std::string::npos || out.find("failed to") != std::string::npos))
    GTEST_SKIP() << "qemu could not start a machine here: " << out;
  EXPECT_NE(out.find(kMarker), std::string::npos) << "exit " << rc << ", output: " << out;
  EXPECT_EQ(rc, 1) << "the boot sector leaves through isa-debug-exit with status 1";
}

INSTANTIATE_TEST_SUITE_P(Emulation, IsoBoot, ::testing::Values(0, 2),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return p.param == 0 ? "NoEmulation" : "Floppy144";
                         });

}  // namespace
