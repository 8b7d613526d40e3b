/*
 * Turns the image options and source arguments of a command into calls on the control that fill an
 * ISO 9660 image. AddImageOptions binds the options to a CImageOptions, ApplyImageOptions puts
 * their values and the boot image on the control, AddSources places files and folders, and
 * AddChecksums asks for the manifest, which comes last because it lists the files. AddSources
 * carries one map from image path to source file across the sources; SettleClash reads and edits
 * it to apply the --on-clash rule before an insert. A step that returns false has already printed
 * its error line.
 */
#include "image_options.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "control/orvane2_events.h"
#include "platform/file_io.h"
#include "platform/file_system.h"
#include "platform/system_info.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kMostFolderLevels = 7;  // below the root

// An image path for the control: "\" and the components joined by "\". The user writes "/"
// (or "\"); empty components are dropped. False for "." or ".." components, which would
// leave the volume's tree. endsWithSeparator tells whether the text ended in a separator.
bool ToImagePath(const std::string& text, std::string* out, bool* endsWithSeparator) {
  // "docs//a/" becomes "\docs\a" with endsWithSeparator true, and "/" becomes "\". On false, out
  // may hold the components read so far and endsWithSeparator is not set.
  out->clear();
  std::string component;
  auto flush = [&]() {
    if (component.empty()) return true;
    if (component == "." || component == "..") return false;
    *out += '\\';
    *out += EscapeNonUtf8(component);
    component.clear();
    return true;
  };
  // Going byte by byte is enough for UTF-8: neither separator can be a byte of a multi-byte
  // character.
  for (char ch : text) {
    if (ch == '/' || ch == '\\') {
      if (!flush()) return false;
    } else {
      component += ch;
    }
  }
  // The last component has no separator after it to flush it, so "docs/.." would pass unrefused
  // without this call.
  if (!flush()) return false;
  if (out->empty()) *out = "\\";
  *endsWithSeparator = !text.empty() && (text.back() == '/' || text.back() == '\\');
  return true;
}

// The image path as a user reads it.
std::string Shown(const std::string& imagePath) {
  std::string s = imagePath;
  for (char& ch : s)
    if (ch == '\\') ch = '/';
  return s;
}

// A name that is not UTF-8 goes into the image under its escape (as the clone puts it).
std::string Child(const std::string& imageDir, const std::string& name) {
  // The root already is a separator, so joining it like other folders would double it: "a.txt"
  // gives "\a.txt" in the root and "\docs\a.txt" in "\docs".
  const std::string shown = EscapeNonUtf8(name);
  return imageDir == "\\" ? "\\" + shown : imageDir + "\\" + shown;
}

// One line for a source whose name the image does not hold as it stands: a name that is not
// UTF-8 goes in under its escape; a Joliet name holds "_" for * / : ; ? \ and control
// characters.
bool NotUtf8(const std::string& name) { return EscapeNonUtf8(name) != name; }
bool NotJoliet(const std::string& name) {
  // The cast keeps bytes from 0x80 up, which are negative where char is signed, from counting as
  // control characters. The test for those comes first also because strchr finds a zero byte in
  // any string.
  return std::any_of(name.begin(), name.end(), [](char ch) {
    return static_cast<unsigned char>(ch) < 0x20 || std::strchr("*:;?\\", ch) != nullptr;
  });
}
bool NeedsWarning(const std::string& name, bool joliet) {
  return NotUtf8(name) || (joliet && NotJoliet(name));
}
void WarnAboutName(const std::string& source, const std::string& name, const std::string& imagePath,
                   bool joliet) {
  // One name can get both lines, as the two conditions are independent.
  if (NotUtf8(name))
    CHost::Error("warning: " + source + " is not a UTF-8 name: recorded as " + Shown(imagePath) +
                 " (each byte outside UTF-8 as %XX)");
  if (joliet && NotJoliet(name))
    CHost::Error("warning: " + source +
                 ": its Joliet name holds _ for each * : ; ? \\ and "
                 "control character, which Joliet names may not hold");
}

bool Exists(IOrvane2& c, const std::string& imagePath) {
  VARIANT_BOOL yes = VARIANT_FALSE;
  c.DoesISOItemExist(Utf8ToUtf16(imagePath), &yes);
  return IsVariantTrue(yes);
}

// Why the image did not take this file, for the error line.
std::string WhyRefused(IOrvane2& c, const std::string& source, const std::string& imagePath) {
  // The control answers an insert with yes or no only, so the reason is worked out afterwards:
  // first what is wrong with the source, then what stands in the image. The refused name is the
  // last resort, when nothing else explains it.
  CFileStat st;
  if (!StatPath(source, &st).ok()) return AccessProblem(source, kAccessRead);
  if (st.kind == FileKind::kDirectory) return "it is a folder";
  eISOComplianceLevel level = lvISO9660Level_1;
  c.get_ISOComplianceLevel(&level);
  // 0xFFFFFFFF is 4294967295, the largest size a 32-bit length field holds, so a file of exactly 4
  // GiB (4294967296 bytes) is the first one refused below level 3.
  if (st.size > 0xFFFFFFFFull && level != lvISO9660Level_3)
    return "it is 4 GiB or larger, more than an ISO9660 file can hold below level 3 (--level 3)";
  if (const std::string why = AccessProblem(source, kAccessRead); !why.empty()) return why;
  if (Exists(c, imagePath)) return "the image already holds " + Shown(imagePath);
  return "the image refuses the name " + Shown(imagePath);
}

bool InsertFile(CHost& host, const std::string& source, const std::string& imagePath) {
  IOrvane2& c = host.Control();
  VARIANT_BOOL ok = VARIANT_FALSE;
  // The two paths are converted differently: the image path has had its names escaped to UTF-8
  // already, while the source is a file system path whose bytes need not be UTF-8.
  c.InsertISOItem(Utf8ToUtf16(imagePath), PathToUtf16(source), &ok);
  if (IsVariantTrue(ok)) return true;
  CHost::Error("cannot add " + source + ": " + WhyRefused(c, source, imagePath));
  return false;
}

// What a folder holds as the image will see it: its files (and the links it follows) with their
// image paths, and what it leaves out. A link is followed when it stays inside the folder, or
// always with followLinks, as the image's clone does.
enum class eSourceKind { kFile, kLink, kDanglingLink, kSpecial };
// The kind starts as kFile, and WalkFolder changes it only for what is not a plain file or a link
// it follows to one.
struct CSourceEntry {
  std::string full, imagePath, what;  // what: "a FIFO" ..., for kSpecial
  eSourceKind kind = eSourceKind::kFile;
};

bool WalkFolder(const std::string& folder, const std::string& imageDir, bool followLinks,
                const std::function<bool(const CSourceEntry&)>& visit) {
  // Folders themselves are not passed to visit. A visit that returns false ends the walk with
  // false and must have printed its own line; the walk prints one only when a folder cannot be
  // listed.
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(folder, ec);
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
  // Cutting this many characters off an entry's path leaves the part below the folder, whether or
  // not the folder was written with a slash at its end: "src/a/b.txt" gives "a/b.txt" for "src/"
  // and "/a/b.txt" for "src". The loop that builds the image path drops the lone "/".
  const size_t prefix = fs::path(folder).string().size();
  for (; !ec && it != end; it.increment(ec)) {
    // The entry's type comes with the folder listing; only links need a stat.
    std::error_code sec;
    // The status of the link itself is needed here; a status that follows links would hide that
    // the entry is one.
    fs::file_status st = it->symlink_status(sec);
    if (sec) continue;
    CSourceEntry e;
    e.full = it->path().string();
    e.imagePath = imageDir;
    for (const fs::path& part : fs::path(e.full.substr(prefix)))
      if (part != "/" && !part.empty()) e.imagePath = Child(e.imagePath, part.string());
    if (fs::is_symlink(st)) {
      // Both the target and the root are resolved, so that a relative link, or one with "..", is
      // judged by where it really ends.
      const fs::path target = fs::weakly_canonical(it->path(), sec);
      // From here st describes what the link points to, so a link that is followed goes through
      // the folder and file tests below like an ordinary entry. An error means that the link
      // cannot be resolved.
      st = it->status(sec);
      if (sec) {
        e.kind = eSourceKind::kDanglingLink;
        if (!visit(e)) return false;
        continue;
      }
      // The character after the common prefix must be a slash: with the root /data/src, the target
      // /data/src/x is inside, but /data/src2/x is not, although it begins with the same text. The
      // root itself does not count as inside either.
      const std::string r = root.string(), t = target.string();
      const bool inside =
          t.size() > r.size() && t.compare(0, r.size(), r) == 0 && t[r.size()] == '/';
      if (!followLinks && !inside) {
        e.kind = eSourceKind::kLink;
        if (fs::is_directory(st)) it.disable_recursion_pending();
        if (!visit(e)) return false;
        continue;
      }
      if (fs::is_directory(st)) it.disable_recursion_pending();
    }
    // The iterator goes down into real folders by itself, and their files then come up as entries
    // of their own.
    if (fs::is_directory(st)) continue;
    if (!fs::is_regular_file(st)) {
      e.kind = eSourceKind::kSpecial;
      e.what = fs::is_fifo(st)             ? "a FIFO"
               : fs::is_socket(st)         ? "a socket"
               : fs::is_block_file(st)     ? "a block device"
               : fs::is_character_file(st) ? "a character device"
                                           : "not a regular file";
    }
    if (!visit(e)) return false;
  }
  if (ec) {
    CHost::Error("cannot read the folder " + folder + " (or one below it): " + ec.message());
    return false;
  }
  return true;
}

// The clone skips what it cannot take and says what: the first file it refused (other than one
// whose path an earlier source was settled to keep) or folder it could not read fails the job,
// so that an image never silently lacks one; what else it left out gets a warning line each.
// Names the image does not hold as they stand get a line each as well.
bool CheckLeftOut(CHost& host, const CImageOptions& o,
                  const std::map<std::string, std::string>& kept) {
  IOrvane2& c = host.Control();
  // The list has no count to ask for; the control ends it by leaving more false for the first
  // index past the last entry.
  for (int32_t i = 0;; ++i) {
    BSTR source, dest, kind, why;
    int32_t reason = 0;
    VARIANT_BOOL more = VARIANT_FALSE;
    c.GetISOCloneLeftOut(i, &source, &dest, &reason, &kind, &why, &more);
    if (!IsVariantTrue(more)) return true;
    const std::string src = Utf16ToPath(source), path = Utf16ToUtf8(dest);
    switch (reason) {
      // This entry did go into the image, but under a changed name, so it gets a warning and does
      // not fail the job.
      case 5:
        if (const std::string name(BaseName(src)); NeedsWarning(name, !o.noJoliet))
          WarnAboutName(src, name, path, !o.noJoliet);
        break;
      case 0:
        // The path belongs to an earlier source and the clash has been settled in CloneFolder, so
        // this refusal is the expected result of keep-first or rename. A refusal of another path
        // means that a file is lacking, and fails the job.
        if (kept.count(path)) break;
        CHost::Error("cannot add " + src + ": " + WhyRefused(c, src, path));
        return false;
      case 1: {
        const std::string text = Utf16ToUtf8(why);
        // Only the part after the last ": " is shown, because the line already names the folder:
        // "x: y: Permission denied" is cut to "Permission denied", and a text without ": " stays
        // whole.
        const size_t colon = text.rfind(": ");
        CHost::Error("cannot read the folder " + src + ": " +
                     (colon == std::string::npos ? text : text.substr(colon + 2)));
        return false;
      }
      case 2:
        CHost::Error("warning: " + src +
                     " left out: a link that leads out of the sources "
                     "(--follow-links takes what it points to)");
        break;
      case 3:
        CHost::Error("warning: " + src + " left out: a link to nothing");
        break;
      default:
        CHost::Error("warning: " + src + " left out: " + Utf16ToUtf8(kind) + " holds no file data");
        break;
    }
  }
}

// The image paths and sources of the files a clone adds, for the sources after it.
class CAddedFiles : public _IOrvane2Events {
 public:
  // The map is borrowed and must live until the sink is unadvised; in CloneFolder both are locals
  // of one call.
  explicit CAddedFiles(std::map<std::string, std::string>* added) : m_added(added) {}
  void ISOItemAdded(const BSTR&, const BSTR& dest, const BSTR&, const BSTR& source,
                    VARIANT_BOOL isDirectory, DATE, int32_t) override {
    // Folders are not recorded, since two sources may share a folder and only files can clash. For
    // a path reported twice, emplace keeps the first source.
    if (!IsVariantTrue(isDirectory)) m_added->emplace(Utf16ToUtf8(dest), Utf16ToPath(source));
  }

 private:
  std::map<std::string, std::string>* m_added;
};

// A later source that holds an image path an earlier one took. false (with the error line) for
// --on-clash error; keep-last takes the earlier file out so that the later one goes in.
bool SettleClash(CHost& host, const std::string& source, const std::string& imagePath,
                 const CImageOptions& o, std::map<std::string, std::string>* owners,
                 std::vector<std::pair<std::string, std::string>>* renames) {
  // A true result covers several outcomes, which the caller has to tell apart. No owner, or an
  // owner erased by keep-last, means insert at imagePath; a new entry in renames means insert at
  // that path instead; an owner still in place under keep-first means skip this source.
  auto it = owners->find(imagePath);
  if (it == owners->end()) return true;
  IOrvane2& c = host.Control();
  if (o.onClash == "keep-first") {
    CHost::Error("warning: " + source + " left out: " + Shown(imagePath) + " holds " + it->second +
                 " (--on-clash keep-first)");
    return true;
  }
  if (o.onClash == "keep-last") {
    VARIANT_BOOL ok = VARIANT_FALSE;
    c.RemoveISOItem(Utf8ToUtf16(imagePath), &ok);
    // The entry goes as well, so that the path counts as free and the caller can record the later
    // source as its owner.
    owners->erase(it);
    return true;
  }
  if (o.onClash == "rename") {
    // name~2.ext, name~3.ext ...: the first free one.
    const size_t sep = imagePath.rfind('\\');
    // The separator is left out of dir and put back when the candidate is built, so a file in the
    // root has an empty dir: "\a.txt" leads to "\a~2.txt".
    const std::string dir = imagePath.substr(0, sep), name = imagePath.substr(sep + 1);
    const size_t dot = name.rfind('.');
    // Only the last dot starts an extension, and a leading dot starts none: "song.tar.gz" becomes
    // "song.tar~2.gz", and ".profile" becomes ".profile~2".
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string ext = stem.size() == name.size() ? "" : name.substr(stem.size());
    for (int n = 2;; ++n) {
      const std::string candidate = dir + "\\" + stem + "~" + std::to_string(n) + ext;
      // Both tests are needed: owners knows the names given to renamed files that are not inserted
      // yet, and the image knows its folders and whatever else it holds.
      if (owners->count(candidate) || Exists(c, candidate)) continue;
      renames->push_back({source, candidate});
      // The new name is reserved at once, so that another clash found in the same walk, before
      // this file is inserted, cannot choose it too.
      owners->emplace(candidate, source);
      return true;
    }
  }
  CHost::Error("cannot add " + source + ": " + it->second + " is already in the image as " +
               Shown(imagePath) + " (--on-clash keep-first|keep-last|rename)");
  return false;
}

bool CloneFolder(CHost& host, const std::string& folder, const std::string& imageDir,
                 const CImageOptions& o, bool moreSources,
                 std::map<std::string, std::string>* owners) {
  IOrvane2& c = host.Control();
  VARIANT_BOOL ok = VARIANT_FALSE;
  // Clashes with earlier sources are settled before the clone, which keeps what it finds.
  std::vector<std::pair<std::string, std::string>> renames;
  std::set<std::string> renamed;
  // The first source has nothing to clash with and skips this walk. For later ones, say with
  // "\a.txt" taken and --on-clash rename, src/a.txt is queued in renames as "\a~2.txt", and
  // "\a.txt" goes into renamed. The clone then refuses src/a.txt at its old path, and the loop
  // after CheckLeftOut inserts it under the new one.
  if (!owners->empty() && !WalkFolder(folder, imageDir, o.followLinks, [&](const CSourceEntry& e) {
        if (e.kind != eSourceKind::kFile) return true;
        const size_t before = renames.size();
        if (!SettleClash(host, e.full, e.imagePath, o, owners, &renames)) return false;
        // SettleClash returns true for each settled clash, so a longer list is the only sign that
        // this one was a rename.
        if (renames.size() != before) renamed.insert(e.imagePath);
        return true;
      }))
    return false;
  if (imageDir != "\\") {
    // The folder itself is placed even when it is empty.
    c.InsertISOItem(Utf8ToUtf16(imageDir), u"", &ok);
    if (!IsVariantTrue(ok)) {
      CHost::Error("cannot add " + folder + " as " + Shown(imageDir) + ": " +
                   (Exists(c, imageDir) ? "a file of the image has that path"
                                        : "the image refuses that path"));
      return false;
    }
  }
  std::string pattern = folder;
  while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
  pattern += "/*.*";  // every name, with or without a dot
  c.put_FollowLinks(o.followLinks ? VARIANT_TRUE : VARIANT_FALSE);
  // The clone must not put a renamed file's new copy over the first one's path: those are
  // inserted by name below, and the clone's refusals of the paths kept are expected.
  const std::map<std::string, std::string> kept = *owners;
  // Only later sources need to know which files this one holds.
  std::map<std::string, std::string> added;
  CAddedFiles sink(&added);
  IConnectionPoint* cp = nullptr;
  uint32_t cookie = 0;
  // The sink is attached only when another source follows, because the paths it gathers serve no
  // other purpose.
  if (moreSources &&
      c.QueryInterface(IID_IConnectionPoint, reinterpret_cast<void**>(&cp)) == S_OK && cp)
    cp->Advise(&sink, &cookie);
  c.CloneDirectoryToISO(Utf8ToUtf16(imageDir), PathToUtf16(pattern), &ok);
  if (cp) {
    // The sink is a local object, so the control must let go of it before this function returns.
    // The Release after it gives back the reference that QueryInterface took; without it the
    // control would outlive the host's own Release.
    cp->Unadvise(cookie);
    c.Release();
  }
  if (!CheckLeftOut(host, o, kept)) return false;
  // The renamed files come after the clone and its check, since the clone knows only their
  // original names and would not place them under the new ones.
  for (const auto& [source, target] : renames)
    if (!InsertFile(host, source, target)) return false;
  // Paths settled for an earlier source keep their owner. A path freed by keep-last is no longer
  // in kept, so it gets this folder's file as its new owner.
  for (auto& [path, source] : added)
    if (!renamed.count(path) && !kept.count(path)) (*owners)[path] = source;
  return true;
}

std::string BaseNameOf(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return std::string(BaseName(p));
}

// Reads one to four hex digits, so the value always fits 16 bits, and leaves *out alone on
// failure. "07C0" runs through 0, 7, 7*16+12 = 124 and 124*16+0 = 1984.
bool ParseHex(const std::string& text, uint32_t* out) {
  std::string t = text;
  // A bare "0x" is too short to lose its prefix and is then refused at the "x", as it has no
  // digits.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
  if (t.empty() || t.size() > 4) return false;
  uint32_t v = 0;
  for (char ch : t) {
    int d;
    if (ch >= '0' && ch <= '9')
      d = ch - '0';
    else if (ch >= 'a' && ch <= 'f')
      d = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F')
      d = ch - 'A' + 10;
    else
      return false;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  *out = v;
  return true;
}

}  // namespace

// The options write straight into o when CLI11 parses, so o must outlive the parsing of the
// command line.
void AddImageOptions(CLI::App* sub, CImageOptions& o) {
  const char* g = "Image options";
  sub->add_option("-V,--volid", o.volumeId, "Volume identifier")->group(g)->type_name("TEXT");
  sub->add_option("--publisher", o.publisher, "Publisher identifier")->group(g)->type_name("TEXT");
  sub->add_option("--preparer", o.preparer, "Data preparer identifier")
      ->group(g)
      ->type_name("TEXT");
  sub->add_option("--application", o.application, "Application identifier")
      ->group(g)
      ->type_name("TEXT");
  sub->add_option("--system", o.system, "System identifier")->group(g)->type_name("TEXT");
  sub->add_option("--volset", o.volumeSet, "Volume set identifier")->group(g)->type_name("TEXT");
  sub->add_option("--copyright", o.copyright, "Copyright file identifier")
      ->group(g)
      ->type_name("FILE");
  sub->add_option("--abstract", o.abstractFile, "Abstract file identifier")
      ->group(g)
      ->type_name("FILE");
  sub->add_option("--biblio", o.biblio, "Bibliographic file identifier")
      ->group(g)
      ->type_name("FILE");
  sub->add_flag("--no-joliet", o.noJoliet, "ISO9660 names only, no Joliet tree")->group(g);
  sub->add_option("--level", o.level,
                  "ISO9660 level: 1 (8.3 names), 2 (longer names) or 3 (as 2, and files of 4 GiB "
                  "and more in several extents)")
      ->group(g)
      ->check(CLI::IsMember({1, 2, 3}))
      ->type_name("1|2|3");
  // The pointer is kept because --rational has to name this option to exclude it; giving both is
  // then an error of the command line.
  auto* noRock = sub->add_flag("--no-rock", o.noRock,
                               "No Rock Ridge: no POSIX names, modes, owners, times or symbolic "
                               "links on the ISO9660 tree")
                     ->group(g);
  sub->add_flag("--rational", o.rational,
                "Rock Ridge with owner and group 0, everything readable, no write bits, and "
                "execute for all where anyone had it")
      ->group(g)
      ->excludes(noRock);
  sub->add_flag("--follow-links", o.followLinks,
                "Take what every symbolic link points to; without it a link is followed only "
                "while it stays inside the sources, and recorded as a link (Rock Ridge) or left "
                "out otherwise")
      ->group(g);
  // Spelling the choices out with bars in the type name also keeps the help short: ValidatorWords
  // drops a set of choices when the placeholder holds a "|".
  sub->add_option("--on-clash", o.onClash,
                  "Two sources holding one image path: fail (the default), keep the first or the "
                  "last, or rename the later one")
      ->group(g)
      ->check(CLI::IsMember({"error", "keep-first", "keep-last", "rename"}))
      ->type_name("error|keep-first|keep-last|rename");
  sub->add_flag("--no-version", o.noVersion, "No \";1\" version suffix on ISO9660 file names")
      ->group(g);
  auto* dates =
      sub->add_flag("--file-dates", o.fileDates, "Files carry their last-write times (the default)")
          ->group(g);
  sub->add_flag("--no-file-dates", o.noFileDates, "Files carry the time they were added")
      ->group(g)
      ->excludes(dates);
  sub->add_flag("--dvd-compat", o.dvdCompat, "Pad the volume to the DVD minimum size")->group(g);
  sub->add_flag("--checksums", o.checksums,
                "Put a SHA256SUMS manifest of every file in the root (checked by orvane check)")
      ->group(g);
  auto* boot =
      sub->add_option("--boot", o.bootImage, "El Torito boot image")->group(g)->type_name("IMG");
  sub->add_option("--boot-emulation", o.bootEmulation,
                  "Boot emulation; default by the image's size (a floppy size, else none)")
      ->group(g)
      ->check(CLI::IsMember({"none", "1.2", "1.44", "2.88", "hd"}))
      ->needs(boot)
      ->type_name("none|1.2|1.44|2.88|hd");
  sub->add_option("--boot-platform", o.bootPlatform, "Boot platform (default x86)")
      ->group(g)
      ->check(CLI::IsMember({"x86", "ppc", "mac"}))
      ->needs(boot)
      ->type_name("x86|ppc|mac");
  // With the placeholder "N" the range is not visible in the option itself, so the help adds it as
  // "(1 to 65535)", taken from the validator's text.
  sub->add_option("--boot-sectors", o.bootSectors,
                  "512-byte sectors loaded at boot (default 1 with emulation, 4 without)")
      ->group(g)
      ->check(CLI::Range(1, 65535))
      ->needs(boot)
      ->type_name("N");
  sub->add_option("--boot-segment", o.bootSegment, "Load segment, hex (default 07C0)")
      ->group(g)
      ->needs(boot)
      ->type_name("HEX")
      ->check(CLI::Validator(
          [](std::string& v) {
            // An empty string tells CLI11 that the value is good. The number is thrown away here,
            // as the option stores the text, and ApplyImageOptions parses it again. The
            // validator's name equals the placeholder, so the help adds no note for it.
            uint32_t x;
            return ParseHex(v, &x) ? std::string() : "not a 16-bit hex number: " + v;
          },
          "HEX"));
}

eRockRidge RockRidgeOf(const CImageOptions& o) {
  // noRock is tested first and would win if both were set; with neither, the image gets full POSIX
  // attributes.
  return o.noRock ? rrNone : o.rational ? rrRational : rrPosix;
}

bool ApplyImageOptions(CHost& host, const CImageOptions& o) {
  IOrvane2& c = host.Control();
  // Only an identifier that was given is put, so the control otherwise keeps the one it has, for
  // instance from --settings. An identifier given as empty text still counts as given and is put.
  auto put = [&](const std::optional<std::string>& v, HRESULT (IOrvane2::*fn)(BSTR_IN)) {
    if (v) (c.*fn)(Utf8ToUtf16(*v));
  };
  put(o.volumeId, &IOrvane2::put_VolumeIdentifier);
  put(o.publisher, &IOrvane2::put_VolumePublisherIdentifier);
  put(o.preparer, &IOrvane2::put_VolumeDataPreparerIdentifier);
  put(o.application, &IOrvane2::put_VolumeApplicationIdentifier);
  put(o.system, &IOrvane2::put_VolumeSystemIdentifier);
  put(o.volumeSet, &IOrvane2::put_VolumeSetIdentifier);
  put(o.copyright, &IOrvane2::put_VolumeCopyrightFileIdentifier);
  put(o.abstractFile, &IOrvane2::put_VolumeAbstractFileIdentifier);
  put(o.biblio, &IOrvane2::put_VolumeBiblioFileIdentifier);
  if (o.noJoliet) c.put_VolumeType(vtyISO9660_ONLY);
  if (o.level == 1) c.put_ISOComplianceLevel(lvISO9660Level_1);
  if (o.level == 2) c.put_ISOComplianceLevel(lvISO9660Level_2);
  if (o.level == 3) c.put_ISOComplianceLevel(lvISO9660Level_3);
  c.put_RockRidge(RockRidgeOf(o));
  if (o.noVersion) c.put_UseVersionDelimiters(VARIANT_FALSE);
  // With neither date flag the control's own setting stands, which is why there are two flags and
  // two tests.
  if (o.fileDates) c.put_UseFileDates(VARIANT_TRUE);
  if (o.noFileDates) c.put_UseFileDates(VARIANT_FALSE);
  if (o.dvdCompat) c.put_DVDHighCompatibilityMode(VARIANT_TRUE);

  // The other boot options mean nothing without an image, and the parser accepts them only
  // together with --boot.
  if (o.bootImage.empty()) return true;
  CFileStat st;
  if (!StatPath(o.bootImage, &st).ok()) {
    CHost::Error("cannot use the boot image " + o.bootImage + ": " +
                 AccessProblem(o.bootImage, kAccessRead));
    return false;
  }
  eBootEmulation emulation = mteNoEmulation;
  // An explicit "none" matches no branch and keeps mteNoEmulation, even for an image of floppy
  // size; the size is looked at only when the option was not given.
  if (o.bootEmulation == "1.2")
    emulation = mteFloppy1_20MB;
  else if (o.bootEmulation == "1.44")
    emulation = mteFloppy1_44MB;
  else if (o.bootEmulation == "2.88")
    emulation = mteFloppy2_88MB;
  else if (o.bootEmulation == "hd")
    emulation = mteHardDisc;
  else if (o.bootEmulation.empty()) {
    // A floppy-sized image is a floppy; anything else boots without emulation.
    if (st.size == 1228800)
      emulation = mteFloppy1_20MB;
    else if (st.size == 1474560)
      emulation = mteFloppy1_44MB;
    else if (st.size == 2949120)
      emulation = mteFloppy2_88MB;
  }
  const eBootablePlatform platform = o.bootPlatform == "ppc"   ? btpPowerPC
                                     : o.bootPlatform == "mac" ? btpMac
                                                               : btpPC80_86;
  // Without emulation four sectors (one 2048-byte block) is what BIOSes load reliably.
  const int sectors = o.bootSectors ? *o.bootSectors : (emulation == mteNoEmulation ? 4 : 1);
  // Segment 0x07C0 is address 0x7C00 (0x07C0 * 16), where a PC BIOS traditionally loads a boot
  // sector. It stays in force when no segment was given.
  uint32_t segment = 0x07C0;
  if (!o.bootSegment.empty() && !ParseHex(o.bootSegment, &segment)) {
    CHost::Error("--boot-segment takes a 16-bit hex number, not " + o.bootSegment);
    return false;
  }
  VARIANT_BOOL ok = VARIANT_FALSE;
  c.SetBootOptions(VARIANT_TRUE, Utf8ToUtf16(o.bootImage), platform, emulation, sectors,
                   static_cast<int32_t>(segment), &ok);
  if (!IsVariantTrue(ok)) {
    // The control gives no reason, so the likely ones are tested here, the folder first because it
    // may well be readable.
    CHost::Error("cannot use the boot image " + o.bootImage + ": " +
                 (st.kind == FileKind::kDirectory ? std::string("it is a folder")
                  : !CanRead(o.bootImage)         ? AccessProblem(o.bootImage, kAccessRead)
                                                  : std::string("the image refuses it")));
    return false;
  }
  return true;
}

bool AddSources(CHost& host, const std::vector<std::string>& sources, const CImageOptions& o) {
  std::map<std::string, std::string> owners;  // image path -> the source file that holds it
  for (size_t i = 0; i < sources.size(); ++i) {
    const std::string& arg = sources[i];
    std::string dest, source = arg;
    CFileStat st;
    const size_t eq = arg.find('=');
    // The whole argument is tried as a path first, so an existing file named "a=b" is added as
    // itself. Otherwise the first "=" splits it: "docs/=x.txt" puts x.txt into \docs as
    // "\docs\x.txt", while "docs=x.txt" records it as "\docs". With the "=" in front there is no
    // destination, and the argument stays whole.
    if (!StatPath(arg, &st).ok() && eq != std::string::npos && eq > 0) {
      dest = arg.substr(0, eq);
      source = arg.substr(eq + 1);
    }
    // This second look also refills st for the source after a split; the kind tested below comes
    // from it.
    if (source.empty() || !StatPath(source, &st).ok()) {
      CHost::Error("cannot add " + (source.empty() ? arg : source) + ": " +
                   (source.empty() ? std::string("no source after \"=\"")
                                   : AccessProblem(source, kAccessRead)));
      return false;
    }
    std::string imagePath = "\\";
    bool intoFolder = true;
    if (!dest.empty() && !ToImagePath(dest, &imagePath, &intoFolder)) {
      CHost::Error("cannot add " + source + " as " + dest +
                   ": a destination may not hold \".\" or \"..\"");
      return false;
    }
    if (imagePath == "\\") intoFolder = true;
    if (st.kind == FileKind::kDirectory) {
      // For a folder the destination stands for the folder itself, with or without a separator at
      // its end: "docs=src" puts src/a.txt at "\docs\a.txt". Without a destination its contents go
      // straight into the root.
      if (!CloneFolder(host, source, imagePath, o, i + 1 < sources.size(), &owners)) return false;
    } else {
      std::string target = intoFolder ? Child(imagePath, BaseNameOf(source)) : imagePath;
      std::vector<std::pair<std::string, std::string>> renames;
      // This has to be noted before SettleClash, which may erase the owner. Together with
      // keep-first it marks the source to skip.
      const bool clash = owners.count(target) != 0;
      if (!SettleClash(host, source, target, o, &owners, &renames)) return false;
      if (!renames.empty())
        target = renames.front().second;
      else if (clash && o.onClash == "keep-first")
        continue;
      if (!InsertFile(host, source, target)) return false;
      // Only a name taken from the source is worth a warning; where the destination named the
      // file, the source's own name does not reach the image.
      if (intoFolder) WarnAboutName(source, BaseNameOf(source), target, !o.noJoliet);
      // The owner is recorded only after the insert succeeded. This replaces the entry removed by
      // keep-last, and for a rename repeats the one already reserved.
      owners[target] = source;
    }
  }
  // ISO 9660 holds eight levels, the root's included; deeper folders move to a relocation
  // folder that only Rock Ridge readers put back in place.
  int32_t depth = 0;
  // The depth is asked for once, after the last source, because a destination and the folders
  // below it add up. A depth of 7 passes and 8 is refused; with Rock Ridge the depth is not
  // limited here.
  host.Control().GetISODirectoryDepth(&depth);
  if (o.noRock && depth > kMostFolderLevels) {
    CHost::Error("cannot build the image: its folders go " + std::to_string(depth) +
                 " levels below the root, and without Rock Ridge ISO 9660 holds " +
                 std::to_string(kMostFolderLevels) +
                 " (leave out --no-rock: Rock Ridge relocates the deeper ones)");
    return false;
  }
  return true;
}

bool AddChecksums(CHost& host, const CImageOptions& o) {
  // Without --checksums there is nothing to do, and that counts as success, so a caller can call
  // this in any case. It belongs after AddSources, as the manifest covers the files of the image.
  if (!o.checksums) return true;
  VARIANT_BOOL ok = VARIANT_FALSE;
  host.Control().AddChecksumManifest(&ok);
  if (IsVariantTrue(ok)) return true;
  CHost::Error("cannot write the checksum manifest: a file of the image could not be read");
  return false;
}
