// The image entries of Orvane2, the conversions, CreateISOImageFile, the image's notification
// sink and the track-file path (the image track event sender and kTrackFileMessage).
#include <memory>

#include "control/orvane2.h"
#include "isofs/iso_item.h"
#include "platform/text.h"
#include "tracks/msf.h"

namespace {

std::string In(BSTR_IN s) { return Utf16ToUtf8(s); }
// An image path as the host reads it: a backslash that a cloned name held is shown as one.
BSTR HostPath(const std::string& key) { return Utf8ToUtf16(NameFromKey(key)); }
// A path of this system's files, byte for byte (PathToUtf16).
std::string InPath(BSTR_IN s) { return Utf16ToPath(s); }
VARIANT_BOOL Answer(BOOL ok) { return ok ? VARIANT_TRUE : VARIANT_FALSE; }

}  // namespace

// ---- The image's notification sink ---------------------------------------------------------

namespace {

// What an ISO event carries about an item: the name of the hierarchy the host sees (Joliet when
// the image has it), and for a directory no source, size 0 and the automation date 0.
struct CItemValues {
  BSTR parent, dest, name, source;
  bool isDirectory = false;
  DATE date = 0;
  int32_t size = 0;
};

CItemValues ValuesOf(const CISOItem& item, BOOL joliet) {
  CItemValues v;
  v.parent = item.Parent() ? HostPath(item.Parent()->DestPath()) : BSTR();
  v.dest = HostPath(item.DestPath());
  v.name = Utf8ToUtf16(joliet ? item.JolietName() : item.ISOName());
  v.isDirectory = item.IsDirectory() != FALSE;
  if (!v.isDirectory) {
    v.source = Utf8ToUtf16(item.SourcePath());
    v.date = TimeToLocalDate(item.Date());
    // The event's size is a 32-bit long; larger sizes arrive as its largest value, never as a
    // negative one (GetISOItemSize gives them whole).
    v.size = static_cast<int32_t>(std::min<uint64_t>(item.FileSize(), INT32_MAX));
  }
  return v;
}

}  // namespace

void Orvane2::CImageSink::ItemAdded(CISOItem* item) {
  if (!item || !m_owner.HasSinks()) return;
  const CItemValues v = ValuesOf(*item, m_owner.m_image.GetJoliet());
  m_owner.m_events.FireISOItemAdded(v.parent, v.dest, v.name, v.source, v.isDirectory, v.date,
                                    v.size);
}

void Orvane2::CImageSink::ItemRemoved(CISOItem* item) {
  if (!item || !m_owner.HasSinks()) return;
  const CItemValues v = ValuesOf(*item, m_owner.m_image.GetJoliet());
  m_owner.m_events.FireISOItemRemoved(v.dest, v.name, v.isDirectory);
}

void Orvane2::CImageSink::ItemRenamed(CISOItem* item) {
  if (!item || !m_owner.HasSinks()) return;
  const CItemValues v = ValuesOf(*item, m_owner.m_image.GetJoliet());
  m_owner.m_events.FireISOItemRenamed(HostPath(item->OldDestPath()), v.dest, v.name, v.isDirectory);
}

void Orvane2::CImageSink::DestPathChanged(CISOItem* item) {
  if (!item || !m_owner.HasSinks()) return;
  m_owner.m_events.FireISODestPathChanged(HostPath(item->OldDestPath()), HostPath(item->DestPath()),
                                          item->IsDirectory() != FALSE);
}

void Orvane2::CImageSink::EnumeratedItem(CISOItem* item) {
  if (!item || !m_owner.HasSinks()) return;
  const CItemValues v = ValuesOf(*item, m_owner.m_image.GetJoliet());
  m_owner.m_events.FireEnumISOItems(v.parent, v.dest, v.name, v.source, v.isDirectory, v.date,
                                    v.size);
}

BOOL Orvane2::CImageSink::ReplaceImportedFile(CISOItem* item) {
  // No item, no question: nothing can be replaced.
  if (!item) return FALSE;
  const CItemValues v = ValuesOf(*item, m_owner.m_image.GetJoliet());
  return m_owner.m_events.FireReplaceImportedISOFile(v.dest, Utf8ToUtf16(item->SourcePath()),
                                                     v.name)
             ? TRUE
             : FALSE;
}

void Orvane2::CImageSink::ImageReset() { m_owner.m_events.FireISOImageReset(); }

void Orvane2::CImageSink::VerifyStart(uint32_t fileCount) {
  m_owner.m_events.FireFileVerifyStart(static_cast<int32_t>(fileCount));
}

void Orvane2::CImageSink::VerifyStatus(CISOItem* item, uint64_t bytesCompared, uint64_t fileSize,
                                       eVerifyStatus status, uint32_t currentFile,
                                       uint32_t fileCount, int16_t* cancel) {
  if (!item) return;
  m_owner.m_events.FireFileVerifyStatus(
      HostPath(item->DestPath()), Utf8ToUtf16(item->SourcePath()),
      // The event's longs carry at most 2^31 - 1; larger counts stop there.
      static_cast<int32_t>(std::min<uint64_t>(bytesCompared, INT32_MAX)),
      static_cast<int32_t>(std::min<uint64_t>(fileSize, INT32_MAX)), status,
      static_cast<int32_t>(currentFile), static_cast<int32_t>(fileCount), cancel);
}

void Orvane2::CImageSink::VerifyComplete(uint32_t filesCompared, uint32_t filesMatched) {
  m_owner.m_events.FireFileVerifyComplete(static_cast<int32_t>(filesCompared),
                                          static_cast<int32_t>(filesMatched));
}

// ---- Track-file path ------------------------------------------------------------------------

BOOL Orvane2::CImageTrackEventSender::SendTrackFile(const CTrackFileMessage& message) {
  EventWindow* window = message.window;
  if (!window) return FALSE;
  auto copy = std::make_unique<CTrackFileMessage>();
  copy->code = message.code;
  copy->record = message.record ? new CTrackFileRecord(*message.record) : new CTrackFileRecord();
  copy->window = window;
  // The streaming thread stops here until the host's thread has raised the event.
  return window->Send(kTrackFileMessage, 0, std::move(copy)) ? TRUE : FALSE;
}

void Orvane2::OnTrackFileMessage(CWindowMessage* record) {
  const auto* m = dynamic_cast<const CTrackFileMessage*>(record);
  if (!m || !m->record) return;
  const CTrackFileRecord& r = *m->record;
  const int32_t track = r.trackNumber;  // sign-extended from 16 bits
  switch (m->code) {
    case kTrackFileOpened:
      m_events.FireReadingTrackFile(Utf8ToUtf16(r.fileName), static_cast<int32_t>(r.fileIndex),
                                    track);
      break;
    case kTrackFileOpenFailed:
      m_events.FireReadingTrackFileError(r.error, Utf8ToUtf16(r.fileName), track);
      break;
    default:
      break;
  }
}

// ---- Image entries --------------------------------------------------------------------------

// The recording's reader thread builds and streams the image without a lock, and an image file
// recorded as it is takes the image's track for its length; the verification walks the tree and
// raises events from inside which a host could change it. A change meanwhile would free or move
// items under the reader, so the changing entries wait until that is over.
bool Orvane2::ImageInUse() const {
  if (m_bVerifying) return true;
  for (const CRunningOperation& op : m_running)
    if ((op.kind == eOperation::kWriteImage || op.kind == eOperation::kWriteImageFile) &&
        op.writer != nullptr && op.writer->IsBusy())
      return true;
  return false;
}

HRESULT Orvane2::ClearISOImage() {
  if (!ImageInUse()) m_image.Clear();
  return S_OK;
}

HRESULT Orvane2::GetISOVolumeSizeBlocks(int32_t* out) {
  if (!out) return E_POINTER;
  *out = 0;
  // A layout rewrites the image's positions and track length, which the reader is using; the
  // tree cannot change meanwhile, so the last layout's answer still holds.
  if (!ImageInUse()) m_imageVolumeBlocks = m_image.VolumeSizeBlocks();
  *out = static_cast<int32_t>(m_imageVolumeBlocks);
  return S_OK;
}

HRESULT Orvane2::GetISOFileCount(int32_t* out) {
  if (!out) return E_POINTER;
  *out = static_cast<int32_t>(m_image.FileCount());
  return S_OK;
}

HRESULT Orvane2::GetISODirectoryCount(int32_t* out) {
  if (!out) return E_POINTER;
  *out = static_cast<int32_t>(m_image.DirCount());
  return S_OK;
}

HRESULT Orvane2::GetISODirectoryDepth(int32_t* out) {
  if (!out) return E_POINTER;
  *out = static_cast<int32_t>(m_image.DirectoryDepth());
  return S_OK;
}

HRESULT Orvane2::DoesISOItemExist(BSTR_IN destPath, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  *out = Answer(m_image.ItemExists(In(destPath)));
  return S_OK;
}

HRESULT Orvane2::InsertISOItem(BSTR_IN destinationPath, BSTR_IN sourcePath, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  if (ImageInUse()) return S_OK;
  *out = Answer(m_image.InsertItem(InPath(sourcePath), In(destinationPath)));
  return S_OK;
}

HRESULT Orvane2::CloneDirectoryToISO(BSTR_IN destinationPath, BSTR_IN sourcePath,
                                     VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  if (ImageInUse()) return S_OK;
  *out = Answer(m_image.CloneDirectory(InPath(sourcePath), In(destinationPath)));
  return S_OK;
}

HRESULT Orvane2::GetISOCloneLeftOut(int32_t index, BSTR* sourcePath, BSTR* destPath,
                                    int32_t* reason, BSTR* kind, BSTR* why, VARIANT_BOOL* out) {
  if (!sourcePath || !destPath || !reason || !kind || !why || !out) return E_POINTER;
  sourcePath->clear(), destPath->clear(), kind->clear(), why->clear();
  *reason = 0;
  *out = VARIANT_FALSE;
  const std::vector<CLeftOut>& all = m_image.CloneLeftOut();
  if (index < 0 || static_cast<size_t>(index) >= all.size()) return S_OK;
  const CLeftOut& e = all[static_cast<size_t>(index)];
  *sourcePath = PathToUtf16(e.source);
  *destPath = HostPath(e.dest);
  *reason = static_cast<int32_t>(e.reason);
  *kind = Utf8ToUtf16(FileKindName(e.kind));
  *why = Utf8ToUtf16(e.why);
  *out = VARIANT_TRUE;
  return S_OK;
}

HRESULT Orvane2::RemoveISOItem(BSTR_IN destinationPath, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  if (ImageInUse()) return S_OK;
  *out = Answer(m_image.RemoveItem(In(destinationPath)));
  return S_OK;
}

HRESULT Orvane2::RenameISOFile(BSTR_IN destinationPath, BSTR_IN newFileName, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  if (ImageInUse()) return S_OK;
  *out = Answer(m_image.RenameFile(In(destinationPath), In(newFileName)));
  return S_OK;
}

HRESULT Orvane2::RenameISODirectory(BSTR_IN originalDestPath, BSTR_IN newDirName,
                                    VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  if (ImageInUse()) return S_OK;
  *out = Answer(m_image.RenameDirectory(In(originalDestPath), In(newDirName)));
  return S_OK;
}

HRESULT Orvane2::EnumerateISOItems(BSTR_IN parentDestPath) {
  m_image.Enumerate(In(parentDestPath));
  return S_OK;
}

HRESULT Orvane2::SetBootOptions(VARIANT_BOOL enable, BSTR_IN bootImageFilePath,
                                eBootablePlatform platform, eBootEmulation emulation,
                                int32_t sectors, int32_t loadSegmentWord, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  if (ImageInUse()) return S_OK;
  const std::string path = InPath(bootImageFilePath);
  if (IsVariantTrue(enable)) {
    CBootOptions& o = m_image.BootOptions();
    o.bootable = TRUE;
    o.platform = static_cast<uint32_t>(platform);
    o.emulation = static_cast<uint32_t>(emulation);
    o.sectorCount = static_cast<uint16_t>(sectors);
    o.loadSegment = static_cast<uint16_t>(loadSegmentWord);
    *out = Answer(m_image.SetBootImage(TRUE, path));
  } else {
    *out = Answer(m_image.SetBootImage(FALSE, path));
  }
  return S_OK;
}

HRESULT Orvane2::GetBootOptions(VARIANT_BOOL* enable, BSTR* bootImageFilePath,
                                eBootablePlatform* platform, eBootEmulation* emulation,
                                int32_t* sectors, int32_t* loadSegmentWord) {
  if (!enable || !bootImageFilePath || !platform || !emulation || !sectors || !loadSegmentWord)
    return E_POINTER;
  const CBootOptions& o = m_image.BootOptions();
  *enable = Answer(o.bootable);
  *bootImageFilePath = Utf8ToUtf16(o.bootImagePath);
  *platform = static_cast<eBootablePlatform>(o.platform);
  *emulation = static_cast<eBootEmulation>(o.emulation);
  *sectors = o.sectorCount;
  *loadSegmentWord = o.loadSegment;
  return S_OK;
}

// ---- Conversions ----------------------------------------------------------------------------

HRESULT Orvane2::ConvertBlocksToBytes(int32_t blocks, eWriteType writeType, double* out) {
  if (!out) return E_POINTER;
  *out = 0;
  *out = static_cast<double>(blocks) * (writeType == wtpCDDA ? 2352.0 : 2048.0);
  return S_OK;
}

HRESULT Orvane2::ConvertBlocksToMSFString(int32_t blocks, BSTR* out) {
  if (!out) return E_POINTER;
  out->clear();
  *out = Utf8ToUtf16(CMSF(static_cast<uint32_t>(blocks)).ToString());
  return S_OK;
}

// ---- Image file -----------------------------------------------------------------------------

HRESULT Orvane2::CreateISOImageFile(BSTR_IN fileName, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  // A second stream of the image while the recording's reader streams it would share its state.
  if (ImageInUse()) return S_OK;
  m_image.SetXA(m_writeType != wtpDataMode1 ? TRUE : FALSE);
  // The image's own copy writes the same bytes as a cache copy without listener (no
  // CachingStatus), in large pieces, and removes its output when any part failed.
  *out = Answer(m_image.CreateImageFile(InPath(fileName)));
  return S_OK;
}
