// Checksum entries of Orvane2: the SHA256SUMS manifest put into the image, and the check of a
// disc or an image file against the manifest it carries.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "control/disc_import.h"
#include "control/orvane2.h"
#include "isofs/checksum_manifest.h"
#include "isofs/image_file_reader.h"
#include "isofs/import_iso_track.h"
#include "isofs/iso_image.h"
#include "isofs/iso_item.h"
#include "platform/file_io.h"
#include "platform/text.h"

namespace {

// Puts a checksum manifest into the image, and compares the files of a disc or image file with the
// manifest found there. Adding joins lines still valid from the imported manifest with newly built
// ones, writes them to a temporary file and inserts that file under this destination. Checking
// imports the tree into a separate image, lets CheckChecksumManifest drive the reading and turns
// its reports into events. Refusals are told through the out arguments while the HRESULT stays
// S_OK.
const std::string kManifestDest = std::string("\\") + kChecksumManifestName;

// The lines of the image's imported manifest (read from the disc the drive holds) for files
// that are still the imported ones: an appended session keeps their checksums.
std::string ImportedLines(CCDDrive* drive, CISOImage& image) {
  CISOItem* old = image.FindItem(kManifestDest);
  if (drive == nullptr || old == nullptr || old->IsDirectory() || !old->IsImported()) return {};
  const uint64_t size = old->FileSize();
  if (size == 0 || size > (64ull << 20)) return {};
  CDriveBlockReader reader(*drive);
  CHoldDevice hold(*drive);
  // Whole 2048-byte blocks are read, so the size is rounded up: 5000 bytes give (5000 + 2047) /
  // 2048 = 3 blocks, or 6144 bytes. The parser then gets just the first 5000.
  std::vector<uint8_t> blocks(static_cast<size_t>((size + 2047) / 2048) * 2048);
  if (!reader.ReadBlocks(old->ExtentLBA(), static_cast<uint32_t>(blocks.size() / 2048),
                         blocks.data()))
    return {};
  std::vector<CChecksumEntry> entries;
  std::string error;
  if (!ParseChecksumManifest(std::string(blocks.begin(), blocks.begin() + static_cast<long>(size)),
                             &entries, &error))
    return {};
  std::string kept;
  for (const CChecksumEntry& e : entries) {
    std::string dest;
    // Manifest paths use slashes and image paths backslashes: docs/a.txt is looked up as
    // \docs\a.txt. A file since removed, or replaced by a new one, loses its old line.
    for (char c : e.path) dest += c == '/' ? '\\' : c;
    const CISOItem* item = image.FindItem("\\" + dest);
    if (item != nullptr && !item->IsDirectory() && item->IsImported())
      kept += e.hex + "  " + e.path + "\n";
  }
  return kept;
}

}  // namespace

HRESULT Orvane2::AddChecksumManifest(VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  if (ImageInUse()) return S_OK;
  std::string manifest, error;
  // Must run before the old item is removed below, since that item gives the extent and size to
  // read.
  const std::string kept = ImportedLines(m_openDrive, m_image);
  if (!BuildChecksumManifest(m_image, &manifest, &error)) return S_OK;
  manifest = kept + manifest;
  CTempFile file;
  const std::string folder = m_cacheFolder.empty() ? GetTempFolder() : m_cacheFolder;
  if (!file.Create(folder, "sums") || !WriteFileAtomic(file.Path(), manifest).ok()) return S_OK;
  VARIANT_BOOL ok = VARIANT_FALSE;
  if (m_image.FindItem(kManifestDest) != nullptr) RemoveISOItem(Utf8ToUtf16(kManifestDest), &ok);
  InsertISOItem(Utf8ToUtf16(kManifestDest), Utf8ToUtf16(file.Path()), &ok);
  if (!IsVariantTrue(ok)) return S_OK;
  // The insert was given only the file's path, so the member takes over the file and it outlasts
  // this call. By now the item for an earlier manifest has been removed.
  m_manifestFile = std::move(file);
  *out = VARIANT_TRUE;
  return S_OK;
}

HRESULT Orvane2::CheckChecksums(BSTR_IN imageFile, BSTR* why, int32_t* out) {
  if (!why || !out) return E_POINTER;
  why->clear();
  *out = -1;
  const std::string path = Utf16ToUtf8(imageFile);
  auto fail = [&](const std::string& text) {
    *why = Utf8ToUtf16(text);
    return S_OK;
  };
  // The disc's tree goes into an image of its own: the host's image is not touched.
  CISOImage image;
  image.SetRockRidge(eRockRidgeMode::kOn);
  CImportISOTrack importer;
  std::unique_ptr<CBlockReader> reader;
  // Stays empty for an image file; for a disc it lasts through both the import and the comparison.
  std::unique_ptr<CHoldDevice> hold;
  if (path.empty()) {
    if (m_openDrive == nullptr) return fail("no drive is open");
    hold = std::make_unique<CHoldDevice>(*m_openDrive);
    if (!ImportLastSession(*m_openDrive, importer, image, TRUE))
      return fail("the disc's last session holds no file system that can be read");
    reader = std::make_unique<CDriveBlockReader>(*m_openDrive);
  } else {
    auto file = std::make_unique<CImageFileReader>();
    std::string error;
    if (!file->OpenFile(path, &error)) return fail(error);
    if (!importer.Import(file.get(), 0, &image, TRUE, 0))
      return fail(path + " holds no ISO9660 volume that can be read");
    reader = std::move(file);
  }
  reader->Open(eReadPreparation::kVerify);
  const BSTR source = Utf8ToUtf16(kChecksumManifestName);
  int32_t matched = 0, compared = 0;
  bool started = false;
  std::string error;
  const int64_t bad = CheckChecksumManifest(*reader, image, &error, [&](const CChecksumReport& r) {
    // The number of files comes with the first report, so the start event waits for it. If no
    // report comes, the start with 0 further down still precedes the complete event.
    if (!started) m_events.FireFileVerifyStart(static_cast<int32_t>(r.count));
    started = true;
    int32_t status = fvsComparing;
    if (r.done) {
      ++compared;
      status = r.result == eChecksumResult::kMatch     ? fvsMatched
               : r.result == eChecksumResult::kDiffers ? fvsNoMatch
                                                       : fvsReadingDiscError;
      if (r.result == eChecksumResult::kMatch) ++matched;
    }
    VARIANT_BOOL cancel = VARIANT_FALSE;
    // The event's numbers are 32-bit, so larger sizes are capped: 3,221,225,472 bytes are shown as
    // 2,147,483,647. The zero-based index is sent as a position from 1.
    m_events.FireFileVerifyStatus(Utf8ToUtf16(r.entry->path), source,
                                  static_cast<int32_t>(std::min<uint64_t>(r.bytes, INT32_MAX)),
                                  static_cast<int32_t>(std::min<uint64_t>(r.size, INT32_MAX)),
                                  status, static_cast<int32_t>(r.index + 1),
                                  static_cast<int32_t>(r.count), &cancel);
    return !IsVariantTrue(cancel);
  });
  reader->Close();
  // A negative count means the check itself failed: *out keeps its -1 and no complete event
  // follows.
  if (bad < 0) return fail(error);
  if (!started) m_events.FireFileVerifyStart(0);
  m_events.FireFileVerifyComplete(compared, matched);
  *out = static_cast<int32_t>(bad);
  return S_OK;
}
