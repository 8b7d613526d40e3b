/*
 * Hashes the host files behind an image into a sha256sum-style listing, and later hashes the
 * listed paths again from the medium and compares. Building and checking both start from FilesOf,
 * which flattens the item tree into sorted path and item pairs, so paths are spelled alike on both
 * sides. Checking loads the listing from its own extent, parses it, then reads the entries'
 * extents in order. One CSha256 serves a whole run because HexDigest leaves it ready for the next
 * file.
 */
#include "isofs/checksum_manifest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <map>
#include <utility>

#include "isofs/iso_image.h"
#include "isofs/iso_item.h"
#include "platform/file_io.h"

namespace {

constexpr size_t kHexDigits = 64;
// The manifest is read whole: a line per file, so even a disc of a million files stays far
// below this.
constexpr uint64_t kMaxManifestBytes = 256ull << 20;
constexpr uint32_t kReadBlocks = 32;

// Goes depth first, joining names with '/' and no leading slash, so file b in folder a becomes
// "a/b". The collected item pointers are borrowed from the tree and hold only while it is
// unchanged.
void Walk(const CISODirItem& dir, const std::string& prefix,
          std::vector<std::pair<std::string, const CISOFileItem*>>* files) {
  for (const auto& child : dir.Children()) {
    const std::string path =
        prefix.empty() ? child->PosixName() : prefix + "/" + child->PosixName();
    if (child->IsDirectory()) {
      Walk(*const_cast<CISOItem&>(*child).AsDirectory(), path, files);
    } else {
      const CISOFileItem* f = const_cast<CISOItem&>(*child).AsFile();
      if (f != nullptr && !f->IsSymlink() && !f->IsDevice()) files->emplace_back(path, f);
    }
  }
}

// Sorting by path makes the order independent of how the tree holds its children. Whole strings
// are compared, so "a-b" comes before "a/b" ('-' is 0x2D, '/' is 0x2F).
std::vector<std::pair<std::string, const CISOFileItem*>> FilesOf(const CISOImage& image) {
  std::vector<std::pair<std::string, const CISOFileItem*>> files;
  Walk(const_cast<CISOImage&>(image).Root(), "", &files);
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return files;
}

// Upper-case digits are refused: the check compares this text directly with HexDigest's lower-case
// output.
bool IsHex(const std::string& s) {
  return s.size() == kHexDigits && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

struct CSha256::CContext {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~CContext() { EVP_MD_CTX_free(ctx); }
};

CSha256::CSha256() : m_ctx(std::make_unique<CContext>()) {
  EVP_DigestInit_ex(m_ctx->ctx, EVP_sha256(), nullptr);
}

// Defined here because unique_ptr needs the complete CContext to delete it.
CSha256::~CSha256() = default;

void CSha256::Update(const void* data, size_t n) { EVP_DigestUpdate(m_ctx->ctx, data, n); }

std::string CSha256::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(m_ctx->ctx, digest, &n);
  // A finalised context takes no more data until it is initialised again.
  EVP_DigestInit_ex(m_ctx->ctx, EVP_sha256(), nullptr);
  static const char* kDigits = "0123456789abcdef";
  std::string hex;
  for (unsigned int k = 0; k < n; ++k) {
    hex += kDigits[digest[k] >> 4];
    hex += kDigits[digest[k] & 15];
  }
  return hex;
}

BOOL BuildChecksumManifest(const CISOImage& image, std::string* manifest, std::string* error,
                           const std::function<void(const std::string& path)>& progress) {
  manifest->clear();
  CSha256 sha;
  std::vector<uint8_t> buffer(1 << 20);
  CFolderOpener folders;  // sources are opened in their folders, however deep
  for (const auto& [path, file] : FilesOf(image)) {
    // The listing cannot hold its own hash, so a source file at its path is left out.
    if (file->IsImported() || file->SourcePath().empty() || path == kChecksumManifestName) continue;
    if (path.find('\n') != std::string::npos) {
      *error = "a file name holds a line break, which the manifest cannot list: " + path;
      return FALSE;
    }
    if (progress) progress(path);
    CFile in;
    if (Status s = folders.Open(file->SourcePath(), OpenMode::kRead, &in); !s.ok()) {
      *error = s.message();
      return FALSE;
    }
    for (;;) {
      size_t got = 0;
      if (Status s = in.Read(buffer.data(), buffer.size(), &got); !s.ok()) {
        *error = s.message();
        return FALSE;
      }
      // An empty file still gets its line, with the hash of no data.
      if (got == 0) break;
      sha.Update(buffer.data(), got);
    }
    *manifest += sha.HexDigest() + "  " + path + "\n";
  }
  return TRUE;
}

BOOL ParseChecksumManifest(const std::string& text, std::vector<CChecksumEntry>* entries,
                           std::string* error) {
  entries->clear();
  size_t line = 0;
  for (size_t pos = 0; pos < text.size();) {
    ++line;
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string l = text.substr(pos, end - pos);
    pos = end + 1;
    if (l.empty()) continue;
    // sha256sum writes "  " for text mode and " *" for binary mode; both name the same bytes.
    if (l.size() < kHexDigits + 3 || !IsHex(l.substr(0, kHexDigits)) || l[kHexDigits] != ' ' ||
        (l[kHexDigits + 1] != ' ' && l[kHexDigits + 1] != '*')) {
      *error = "line " + std::to_string(line) + " of " + kChecksumManifestName +
               " is not a checksum line";
      return FALSE;
    }
    // The digits fill 0 to 63 and two separator characters follow, so the path starts at 66; the
    // minimum length of 67 keeps it from being empty.
    entries->push_back({l.substr(0, kHexDigits), l.substr(kHexDigits + 2)});
  }
  return TRUE;
}

int64_t CheckChecksumManifest(CBlockReader& reader, const CISOImage& image, std::string* error,
                              const std::function<bool(const CChecksumReport&)>& report) {
  std::map<std::string, const CISOFileItem*> byPath;
  for (const auto& [path, file] : FilesOf(image)) byPath.emplace(path, file);
  const auto manifestItem = byPath.find(kChecksumManifestName);
  if (manifestItem == byPath.end()) {
    *error = std::string("the disc has no ") + kChecksumManifestName +
             " (it was not written with --checksums)";
    return -1;
  }
  const CISOFileItem& m = *manifestItem->second;
  // Tested before the buffer is sized from the recorded length, so a bogus size cannot ask for a
  // huge allocation.
  if (m.FileSize() > kMaxManifestBytes) {
    *error = std::string(kChecksumManifestName) + " is larger than any manifest can be";
    return -1;
  }
  // Whole blocks are read, so the size rounds up: 5000 bytes take 3 blocks, 6144 bytes. The parser
  // is then given only the first 5000, leaving the padding out.
  std::vector<uint8_t> blocks(static_cast<size_t>((m.FileSize() + 2047) / 2048) * 2048);
  if (!blocks.empty() &&
      !reader.ReadBlocks(m.ExtentLBA(), static_cast<uint32_t>(blocks.size() / 2048),
                         blocks.data())) {
    *error = std::string(kChecksumManifestName) + " cannot be read";
    return -1;
  }
  std::vector<CChecksumEntry> entries;
  if (!ParseChecksumManifest(
          std::string(blocks.begin(), blocks.begin() + static_cast<long>(m.FileSize())), &entries,
          error))
    return -1;

  int64_t bad = 0;
  CSha256 sha;
  std::vector<uint8_t> buffer(static_cast<size_t>(kReadBlocks) * 2048);
  for (size_t k = 0; k < entries.size(); ++k) {
    CChecksumReport r{&entries[k], k, entries.size(), 0, 0, false, eChecksumResult::kMatch};
    const auto found = byPath.find(entries[k].path);
    if (found == byPath.end()) {
      r.done = true;
      r.result = eChecksumResult::kMissing;
    } else {
      const CISOFileItem& f = *found->second;
      r.size = f.FileSize();
      if (report && !report(r)) return bad;
      uint64_t lba = f.ExtentLBA();
      bool readable = true;
      while (r.bytes < r.size) {
        const uint64_t left = r.size - r.bytes;
        // With 70000 bytes left, the first round reads 32 blocks (65536 bytes) and the second 3
        // blocks for the remaining 4464, of which only those 4464 are hashed.
        const uint32_t n =
            static_cast<uint32_t>(std::min<uint64_t>(kReadBlocks, (left + 2047) / 2048));
        // Block numbers are 32 bits wide; the 64-bit sum catches an extent that would run past the
        // last one.
        if (lba + n > UINT32_MAX + 1ull ||
            !reader.ReadBlocks(static_cast<uint32_t>(lba), n, buffer.data())) {
          readable = false;
          break;
        }
        const uint64_t take = std::min<uint64_t>(left, static_cast<uint64_t>(n) * 2048);
        sha.Update(buffer.data(), static_cast<size_t>(take));
        r.bytes += take;
        lba += n;
        if (report && !report(r)) return bad;
      }
      // Called even after a failed read, because it also clears the partial data that would
      // otherwise spill into the next entry's hash.
      const std::string hex = sha.HexDigest();
      r.done = true;
      r.result = !readable               ? eChecksumResult::kUnreadable
                 : hex == entries[k].hex ? eChecksumResult::kMatch
                                         : eChecksumResult::kDiffers;
    }
    // Counted before the final report, so stopping there still includes this entry; stopping while
    // a file is being read leaves that file out.
    if (r.result != eChecksumResult::kMatch) ++bad;
    if (report && !report(r)) return bad;
  }
  return bad;
}
