#pragma once
// The image options shared by `orvane mkiso` and `orvane burn`, and the sources they take:
// parsed by CLI11 into CImageOptions, applied to the control and its image through IOrvane2.
//
// SOURCE is a file (placed in the image root under its own name), a folder (its contents go to
// the root) or DEST=SRC (the file or folder at image path DEST; a DEST ending in "/" takes a
// file under its own name). An argument that names an existing path as a whole is a plain
// source even if it holds a "=".

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host.h"

struct CImageOptions {
  // Descriptor identifiers; only those given are set.
  std::optional<std::string> volumeId, publisher, preparer, application, system, volumeSet,
      copyright, abstractFile, biblio;
  bool noJoliet = false;
  int level = 0;          // 0: the control's setting; 1, 2 or 3
  bool noRock = false;    // Rock Ridge is on unless asked otherwise
  bool rational = false;  // Rock Ridge with owner 0, readable by all, no write bits
  bool noVersion = false;
  bool fileDates = false;
  bool noFileDates = false;
  bool dvdCompat = false;
  std::string bootImage;
  std::string bootEmulation;  // none|1.2|1.44|2.88|hd; "" picks one from the image's size
  std::string bootPlatform = "x86";
  std::optional<int> bootSectors;
  std::string bootSegment;   // hex, "" for the default 07C0
  bool followLinks = false;  // take what every link points to, wherever it leads
  std::string onClash =
      "error";             // two sources of one image path: error|keep-first|keep-last|rename
  bool checksums = false;  // a SHA256SUMS manifest in the root
};

// Adds every image option to sub; values land in o (which must outlive the parse).
void AddImageOptions(CLI::App* sub, CImageOptions& o);
// The RockRidge value the options ask for.
eRockRidge RockRidgeOf(const CImageOptions& o);
// Sets the control's properties and boot options. False, with an error line, when a value
// cannot be used (a boot image that cannot be read, a load segment that is not hex).
bool ApplyImageOptions(CHost& host, const CImageOptions& o);
// Inserts every source into the image. False, with an error line naming the source, for a
// missing source, a destination the image refuses, or a file of a folder that could not be
// taken (unreadable, 4 GiB or more).
// Two sources holding one image path are an error naming both, unless o.onClash says which
// to keep (or to rename the later one). Links, FIFOs, sockets and devices left out of a folder
// are named on one warning line each.
bool AddSources(CHost& host, const std::vector<std::string>& sources, const CImageOptions& o);
// With --checksums, hashes the image's files into its SHA256SUMS (after the last source). False,
// with an error line, when a file cannot be read.
bool AddChecksums(CHost& host, const CImageOptions& o);
