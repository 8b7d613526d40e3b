#pragma once
// The checksum manifest a disc may carry: SHA256SUMS in its root, in sha256sum's own format
// ("<64 hex digits>  <path from the root, '/' between names>\n"), so that `sha256sum -c` checks
// a mounted disc as well. It is built from an image's host files before the image is written,
// and checked later from the disc (or an image file) alone: the manifest and every file it
// names are read through a CBlockReader and hashed again.
//
// Threading: none; the caller's thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "isofs/block_reader.h"

class CISOImage;

inline constexpr const char* kChecksumManifestName = "SHA256SUMS";

// SHA-256 (OpenSSL's libcrypto).
class CSha256 {
 public:
  CSha256();
  ~CSha256();
  CSha256(const CSha256&) = delete;
  CSha256& operator=(const CSha256&) = delete;
  void Update(const void* data, size_t n);
  // The digest as 64 lower-case hex digits; the hash starts again afterwards.
  std::string HexDigest();

 private:
  struct CContext;
  std::unique_ptr<CContext> m_ctx;
};

struct CChecksumEntry {
  std::string hex;   // 64 lower-case hex digits
  std::string path;  // from the root, '/' between names
};

// Hashes every file of `image` that comes from a host file, in path order; links, devices and
// files imported from an earlier session are not read here. `progress` (may be empty) hears of
// each file before it is read. 0 with `error` naming the file when one cannot be read.
BOOL BuildChecksumManifest(const CISOImage& image, std::string* manifest, std::string* error,
                           const std::function<void(const std::string& path)>& progress = {});

// The entries of a manifest; 0 with `error` naming the line when one is not "<hex>  <path>".
BOOL ParseChecksumManifest(const std::string& text, std::vector<CChecksumEntry>* entries,
                           std::string* error);

enum class eChecksumResult { kMatch, kDiffers, kMissing, kUnreadable };

// What Check reports for each entry, in manifest order.
struct CChecksumReport {
  const CChecksumEntry* entry;
  size_t index, count;     // 0-based position, number of entries
  uint64_t bytes, size;    // read so far, the file's size
  bool done;               // false while the file is being read, true with its result
  eChecksumResult result;  // valid when done
};

// Checks an imported volume against its manifest. `image` holds the items of the import (their
// extents on the medium that `reader` reads); `report` (may be empty) hears of progress and of
// each result, and may answer false to stop. Answers the number of entries that did not match
// (differs, missing, unreadable), or -1 with `error` saying why when the manifest itself cannot
// be found, read or parsed.
int64_t CheckChecksumManifest(CBlockReader& reader, const CISOImage& image, std::string* error,
                              const std::function<bool(const CChecksumReport&)>& report = {});
