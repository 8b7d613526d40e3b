// A small driver of the image library for the interop tests and the benchmark: builds an .iso
// from folders and files given on the command line.
//
//   iso_make -o OUT [-J] [-1|-2] [-n] [-x] [-s START] [-V VOLID] [-b BOOT -e EMUL [-c SECTORS]]
//            [-H] ITEM...
// ITEM is FOLDER (cloned into the root), SRC=DEST (one file, DEST with backslashes), or =DEST
// (a directory). -n turns version suffixes off, -x sets XA, -H the DVD minimum size. Prints the
// layout values on standard output as key=value lines.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "isofs/iso_image.h"
#include "platform/system_info.h"

int main(int argc, char** argv) {
  CISOImage image;
  image.SetJoliet(FALSE);
  image.SetLevel1(FALSE);
  std::string out, boot;
  uint32_t emulation = 0, sectors = 4;
  bool xa = false, noVersions = false;
  uint32_t start = 0;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "missing value after %s\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "-o")
      out = next();
    else if (a == "-J")
      image.SetJoliet(TRUE);
    else if (a == "-1")
      image.SetLevel1(TRUE);
    else if (a == "-2")
      image.SetLevel1(FALSE);
    else if (a == "-n")
      noVersions = true;
    else if (a == "-x")
      xa = true;
    else if (a == "-H")
      image.SetDVDMinimumSize(TRUE);
    else if (a == "-s")
      start = static_cast<uint32_t>(std::strtoul(next().c_str(), nullptr, 10));
    else if (a == "-V")
      image.SetIdentifier(eVolumeIdentifier::kVolume, next());
    else if (a == "-P")
      image.SetIdentifier(eVolumeIdentifier::kPublisher, next());
    else if (a == "-b")
      boot = next();
    else if (a == "-e")
      emulation = static_cast<uint32_t>(std::strtoul(next().c_str(), nullptr, 10));
    else if (a == "-c")
      sectors = static_cast<uint32_t>(std::strtoul(next().c_str(), nullptr, 10));
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (out.empty()) {
    std::fprintf(stderr, "no output (-o)\n");
    return 2;
  }
  if (noVersions) image.SetUseVersionDelimiters(FALSE);
  for (; i < argc; ++i) {
    const std::string item = argv[i];
    const size_t eq = item.find('=');
    if (eq == std::string::npos) {
      image.CloneDirectory(item + "/*.*", "\\");
    } else if (!image.InsertItem(item.substr(0, eq), item.substr(eq + 1))) {
      std::fprintf(stderr, "refused: %s\n", item.c_str());
      return 3;
    }
  }
  if (!boot.empty()) {
    image.BootOptions().emulation = emulation;
    image.BootOptions().sectorCount = static_cast<uint16_t>(sectors);
    if (!image.SetBootImage(TRUE, boot)) {
      std::fprintf(stderr, "boot image refused: %s\n", boot.c_str());
      return 3;
    }
  }
  image.SetXA(xa ? TRUE : FALSE);
  image.SetInitialLBA(start);
  const std::string structure = CreateUniqueTempFile(GetTempFolder(), "cdrxi");
  image.SetStructureFilePath(structure);
  const BOOL ok = image.CreateImageFile(out);
  std::remove(structure.c_str());
  if (!ok) {
    std::fprintf(stderr, "image not written: %s\n", out.c_str());
    return 1;
  }
  std::printf("track_blocks=%u\npv_space=%u\nsv_space=%u\nfiles=%u\ndirs=%u\n",
              image.LengthBlocks(), image.PVVolumeSpaceSize(), image.SVVolumeSpaceSize(),
              image.FileCount(), image.DirCount());
  std::printf("pv_root=%u\npv_l=%u\npv_m=%u\npv_pt_size=%u\n",
              image.Root().DirExtentLBA(eHierarchy::kPrimary),
              image.LPathTableLBA(eHierarchy::kPrimary), image.MPathTableLBA(eHierarchy::kPrimary),
              image.PathTableSizeBytes(eHierarchy::kPrimary));
  std::printf("sv_root=%u\nsv_l=%u\nsv_m=%u\nsv_pt_size=%u\nboot_catalog=%u\nboot_lba=%u\n",
              image.Root().DirExtentLBA(eHierarchy::kJoliet),
              image.LPathTableLBA(eHierarchy::kJoliet), image.MPathTableLBA(eHierarchy::kJoliet),
              image.PathTableSizeBytes(eHierarchy::kJoliet), image.BootCatalogLBA(),
              image.BootItem().ExtentLBA());
  return 0;
}
