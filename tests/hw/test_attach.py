"""Other makers' burning programs record on the emulated recorder: in a guest with the kernel's
userspace SCSI target (target_core_user) and its loopback fabric (tcm_loop), `orvane virtual attach`
serves a virtual drive as /dev/srN, and unchanged Debian programs (wodim, cdrskin, cdrdao,
growisofs, dvd+rw-tools, xorriso) burn on it. Each disc is checked by the kernel in the guest
(mounted, files compared) and on the host from the drive's exported disc by independent readers.
Every command the programs sent is in the attachment's trace; every refusal must be one the
table below explains."""

import gzip
import hashlib
import io
import json
import os
import random
import stat
import subprocess
import unittest
import wave

import pycdlib

import guest
import hwtest

PEERS = ["/usr/bin/wodim", "/usr/bin/cdrskin", "/usr/bin/cdrdao", "/usr/bin/growisofs",
         "/usr/bin/dvd+rw-mediainfo", "/usr/bin/dvd+rw-format", "/usr/bin/xorriso",
         "/usr/bin/genisoimage", "/usr/bin/sg_reset", "/usr/bin/sg_turs", "/usr/bin/sg_prevent",
         "/usr/bin/sg_start"]
# What the programs read beside their binaries: cdrdao's table of drives.
PEER_DATA = ["/usr/share/cdrdao"]
MODULES = ["target_core_user", "tcm_loop", "isofs", "virtio_blk"]

# Shell functions every step sources. The virtual drive is V: the kernel gives the optical
# devices letters from D on, and the attached drive is one of them.
LIB = r"""
attach() {  # attach NAME MEDIUM: drive V gets MEDIUM and is served, traced to /out/NAME.trace
  orvane virtual insert V "$2" >/dev/null || return 1
  rm -f /tmp/attach.out
  ORVANE_SCSI_TRACE=/out/$1.trace orvane --json virtual attach V >/tmp/attach.out 2>/out/$1.attach.err &
  i=0
  while ! grep -q '"sr"' /tmp/attach.out 2>/dev/null; do
    sleep 0.1; i=$((i+1)); [ $i -gt 300 ] && { cat /out/$1.attach.err; return 1; }
  done
  cat /tmp/attach.out
}
detach() {  # detach NAME: ends the attachment; each session to /out/NAME.sN.iso.gz (+ .json)
  orvane virtual detach V || return 1
  n=1
  while orvane --json virtual export V /tmp/disc.iso --session $n >/out/$1.s$n.json 2>/dev/null; do
    gzip -c /tmp/disc.iso > /out/$1.s$n.iso.gz; rm -f /tmp/disc.iso; n=$((n+1))
  done
  rm -f /out/$1.s$n.json
  [ $n -gt 1 ]
}
export_audio() {  # export_audio NAME: the audio disc as it is now to /out/NAME.bin.gz, .cue, .cdt
  orvane --json virtual export V /tmp/$1.bin >/out/$1.export.json || return 1
  gzip -c /tmp/$1.bin > /out/$1.bin.gz && cp /tmp/$1.cue /out/ || return 1
  [ ! -f /tmp/$1.cdt ] || cp /tmp/$1.cdt /out/
  rm -f /tmp/$1.bin
}
# files_match DIR...: the disc mounted by the kernel holds each DIR's files, byte for byte. The
# kernel learns a recorded disc's new size only from a medium change, so the tray is cycled
# first, as after a burn on any drive.
files_match() {
  wodim dev=$SR -eject >/dev/null 2>&1 && wodim dev=$SR -load >/dev/null 2>&1 || return 1
  mkdir -p /mnt && mount -t iso9660 -o ro $SR /mnt || return 1
  rc=0
  for d in "$@"; do
    (cd $d && find . -type f) | while read f; do
      cmp "$d/$f" "/mnt/$f" || echo "differs: $f"
    done | grep . && rc=1
  done
  umount /mnt
  return $rc
}
SR=$(sed -n 's/.*"sr":"\([^"]*\)".*/\1/p' /tmp/attach.out 2>/dev/null)
SG=$(sed -n 's/.*"sg":"\([^"]*\)".*/\1/p' /tmp/attach.out 2>/dev/null)
"""

SETUP = ("mount -t configfs none /sys/kernel/config && ln -s /proc/self/fd /dev/fd && "
         "orvane virtual new V --profile dvd-writer --medium none")

# Answers about time that any command may get: no disc or tray open, becoming ready, a long
# operation or write still running, and the unit attentions of a medium change and a reset.
TIMING = {(2, 0x3A, 0): "no disc", (2, 0x3A, 1): "no disc, tray closed",
          (2, 0x3A, 2): "no disc, tray open", (2, 0x04, 1): "becoming ready",
          (2, 0x04, 4): "a format runs",
          (2, 0x04, 7): "a long operation runs", (2, 0x04, 8): "a long write runs",
          (6, 0x28, 0): "the medium changed", (6, 0x29, 0): "power on or reset"}
# Refusals the programs meet on a real recorder too, by opcode: the sense, a function of the CDB
# that picks out the cases the refusal is right for (None: all), and why a drive refuses and
# what the program does then.
EXPECTED_REFUSALS = {
    0x43: ({(5, 0x24, 0)}, lambda cdb: (cdb[2] & 0x0F or cdb[9] >> 6) in (0, 1),
           "READ TOC formats 0 and 1 (also in the old place, byte 9) of a blank disc: it has no "
           "table of contents yet. The kernel and wodim ask at every open; both take it as a "
           "blank disc"),
    0x3C: ({(5, 0x20, 0)}, None,
           "READ BUFFER: this model has no buffer of its own to show; wodim skips its DMA speed "
           "test"),
    0x44: ({(5, 0x20, 0)}, None, "READ HEADER, obsolete since MMC-4: wodim falls back to READ TOC"),
    0xE5: ({(5, 0x20, 0)}, None, "a vendor opcode wodim tries in turn to tell makers apart"),
    0xAD: ({(5, 0x30, 0x02)}, None,
           "a DVD structure of a CD: the medium has no such structure (as every DVD drive "
           "answers)"),
    0x28: ({(3, 0x11, 0)}, None,
           "libburn reads 32 blocks from 16 before a later session's start, looking for what "
           "precedes it; they begin in the border zone between the sessions, which holds no user "
           "data"),
    0x5A: ({(5, 0x24, 0)}, lambda cdb: (cdb[2] & 0x3F) == 0x30,
           "mode page 30h is one of some makers' models only; this model has none"),
    0x1A: ({(5, 0x24, 0)}, lambda cdb: (cdb[2] & 0x3F) == 0x30,
           "mode page 30h is one of some makers' models only; this model has none"),
    0x1B: ({(5, 0x53, 0x02)}, lambda cdb: (cdb[4] & 0x03) == 0x02,
           "an eject while removal is prevented (the reset step locks the tray first): medium "
           "removal prevented"),
}


# cdrdao's disc-at-once audio with CD-TEXT for the disc and each track; the files are make_tones'.
CDRDAO_TOC = """CD_DA
CD_TEXT {
  LANGUAGE_MAP { 0 : EN }
  LANGUAGE 0 { TITLE "Guest Album" PERFORMER "Orvane Guests" }
}
TRACK AUDIO
CD_TEXT { LANGUAGE 0 { TITLE "First Tone" PERFORMER "Orvane Guests" } }
FILE "t1.wav" 0
TRACK AUDIO
CD_TEXT { LANGUAGE 0 { TITLE "Second Tone" PERFORMER "Orvane Guests" } }
PREGAP 0:2:0
FILE "t2.wav" 0
"""
# Blocks (of 4 KiB) of the big Rock Ridge file the guest reads: its start, the one across the
# first extent's end at 4 GiB - 2 KiB, and its last.
ROCK_BLOCKS = [0, 4 * 1024 ** 3 - 4096, 4600 * 1024 * 1024 - 4096]


def make_tree(root, seed, files):
    rnd = random.Random(seed)
    for name, size in files:
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(bytes(rnd.getrandbits(8) for _ in range(size)))


def make_tones(root):
    """Three CD-format tone tracks made by sox, two WAVs and one raw big-endian .cdr (the form
    wodim takes a file without a header in), one of a length that is not whole blocks; returns
    the files and the little-endian samples each track must hold on the disc."""
    os.makedirs(root, exist_ok=True)
    tracks = [("t1.wav", "5", "440"), ("t2.wav", "4.51", "660"), ("t3.cdr", "4.2", "880")]
    files, samples = [], []
    for name, seconds, freq in tracks:
        path = os.path.join(root, name)
        kind = ["-t", "cdr"] if name.endswith(".cdr") else []
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16"] + kind +
                       [path, "synth", seconds, "sine", freq, "vol", "0.5"], check=True)
        with open(path, "rb") as f:
            data = f.read()
        if name.endswith(".wav"):
            with wave.open(path) as w:
                data = w.readframes(w.getnframes())
        else:
            data = b"".join(data[i + 1:i + 2] + data[i:i + 1] for i in range(0, len(data), 2))
        data += b"\0" * (-len(data) % 2352)
        files.append(path)
        samples.append(data)
    return files, samples


def ripped_tracks(run, name, out):
    """bchunk's tracks of the audio disc exported as NAME (each WAV's samples), and the .cue."""
    d = os.path.join(out, name + ".rip")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name + ".bin"), "wb") as f:
        f.write(gzip.decompress(run.file(name + ".bin.gz")))
    for ext in (".cue", ".cdt"):
        if run.file(name + ext):
            with open(os.path.join(d, name + ext), "wb") as f:
                f.write(run.file(name + ext))
    subprocess.run(["bchunk", "-w", name + ".bin", name + ".cue", "trk"], cwd=d, check=True,
                   capture_output=True)
    tracks = []
    for wav in sorted(f for f in os.listdir(d) if f.startswith("trk") and f.endswith(".wav")):
        with wave.open(os.path.join(d, wav)) as w:
            tracks.append(w.readframes(w.getnframes()))
    return tracks, d


def make_rock_tree(root):
    """A tree whose POSIX attributes only Rock Ridge keeps: modes, owners, dates, a 255-byte
    name, links (relative, absolute, dangling), folders 12 deep, and a sparse file over 4 GiB
    with data at its start, across the 4 GiB extent boundary and at its end. Returns the big
    file's (offset, length) regions that hold data."""
    rnd = random.Random(17)
    os.makedirs(root)

    def put(rel, data, mode, uid, gid, when):
        p = os.path.join(root, rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)
        os.chown(p, uid, gid)
        os.chmod(p, mode)
        os.utime(p, (when, when))

    put("plain.txt", b"plain\n", 0o644, 0, 0, 1500000000)
    put("secret", b"only me\n", 0o600, 1234, 5678, 1400000001)
    put("tool.sh", b"#!/bin/sh\necho hi\n", 0o4755, 1000, 100, 1300000002)
    put("sub/file.txt", b"in sub\n", 0o640, 7, 8, 1200000003)
    put("N" * 251 + ".txt", b"long name\n", 0o444, 0, 0, 1100000004)
    deep = "/".join("d%02d" % i for i in range(1, 13))
    put(deep + "/leaf.txt", b"twelve down\n", 0o644, 0, 0, 1000000005)
    # A link that stays inside the sources is taken for what it points to; these three are not.
    os.makedirs(root + ".elsewhere", exist_ok=True)
    open(os.path.join(root + ".elsewhere", "file.txt"), "w").close()
    os.symlink("../%s.elsewhere/file.txt" % os.path.basename(root), os.path.join(root, "rel"))
    os.symlink("/etc/passwd", os.path.join(root, "abs"))
    os.symlink("no/such/file", os.path.join(root, "dangling"))
    big = os.path.join(root, "big")
    size = 4600 * 1024 * 1024
    regions = [(0, 8192), (4 * 1024 ** 3 - 8192, 16384), (size - 8192, 8192)]
    with open(big, "wb") as f:
        f.truncate(size)
        for off, n in regions:
            f.seek(off)
            f.write(bytes(rnd.getrandbits(8) for _ in range(n)))
    os.utime(big, (1600000000, 1600000000))
    os.chmod(os.path.join(root, "sub"), 0o750)
    os.chown(os.path.join(root, "sub"), 42, 43)
    for top, dirs, _ in os.walk(root, topdown=False):
        for d in dirs:
            os.utime(os.path.join(top, d), (1450000000, 1450000000))
    return regions


def rock_listing(root):
    """What the kernel must show of each entry below root: mode, owner, group, date, size
    (files) and target (links), as `ROCK_LIST` prints it in the guest."""
    out = {}
    for top, dirs, files in os.walk(root):
        for n in dirs + files:
            p = os.path.join(top, n)
            st = os.lstat(p)
            rel = os.path.relpath(p, root)
            kind = "l" if stat.S_ISLNK(st.st_mode) else "d" if stat.S_ISDIR(st.st_mode) else "f"
            extra = os.readlink(p) if kind == "l" else str(st.st_size) if kind == "f" else ""
            out[rel] = "%s %o %d %d %d %s" % (kind, stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid,
                                              int(st.st_mtime), extra)
    return out


# The guest's side of rock_listing, over the Rock Ridge image mounted on /mnt.
ROCK_LIST = r"""cd /mnt && find . -mindepth 1 | while read p; do
  if [ -L "$p" ]; then k=l; x=$(readlink "$p"); elif [ -d "$p" ]; then k=d; x=; else k=f; x=$(stat -c %s "$p"); fi
  echo "${p#./}|$k $(stat -c '%a %u %g %Y' "$p") $x"
done"""


def refusals(trace):
    """(trace line, cdb bytes, key, asc, ascq) of every CHECK CONDITION in a trace."""
    out = []
    for n, line in enumerate(trace.decode().splitlines(), 1):
        fields = dict(f.split("=", 1) for f in line.split()[1:] if "=" in f)
        if fields.get("st") != "02":
            continue
        sense = bytes.fromhex(fields["sense"])
        out.append((n, bytes.fromhex(line.split()[0]), sense[2] & 15, sense[12], sense[13]))
    return out


def why_refused(cdb, key, asc, ascq):
    """Why a real drive refuses so too, from TIMING or EXPECTED_REFUSALS; None when neither
    explains the refusal."""
    if (key, asc, ascq) in TIMING:
        return TIMING[(key, asc, ascq)]
    codes, applies, reason = EXPECTED_REFUSALS.get(cdb[0], (set(), None, None))
    if (key, asc, ascq) in codes and (applies is None or applies(cdb)):
        return reason
    return None


def iso_files(image_bytes):
    """Path → bytes of every file of the ISO9660 tree (Rock Ridge names when present)."""
    iso = pycdlib.PyCdlib()
    iso.open_fp(io.BytesIO(image_bytes))
    try:
        out = {}
        kind = "rr_path" if iso.has_rock_ridge() else "iso_path"
        for top, _, files in iso.walk(**{kind: "/"}):
            for f in files:
                path = (top.rstrip("/") + "/" + f)
                buf = io.BytesIO()
                iso.get_file_from_iso_fp(buf, **{kind: path})
                out[path.lstrip("/").split(";")[0]] = buf.getvalue()
        return out
    finally:
        iso.close()


def tree_files(root):
    out = {}
    for top, _, files in os.walk(root):
        for f in files:
            p = os.path.join(top, f)
            with open(p, "rb") as fh:
                out[os.path.relpath(p, root)] = fh.read()
    return out


class Attach(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("the guest's kernel is set up by root tools only")
        if not hwtest.ORVANE or not os.path.exists(hwtest.ORVANE):
            raise AssertionError("ORVANE_BIN does not name the orvane binary")
        try:
            cls.guest = guest.Guest(hwtest.ORVANE, hwtest.WORK, extra_modules=MODULES,
                                    programs=PEERS, data_files=PEER_DATA)
        except guest.Unavailable as e:
            raise unittest.SkipTest(str(e))

    def boot(self, out, scenario, payload, disk=None):
        """Runs the steps (each a shell line after the library) in one guest boot; `disk`, an
        image on the host, is the guest's read-only /dev/vda."""
        steps = [SETUP] + [". /job/lib.sh\n" + s for s in scenario]
        with open(os.path.join(out, "lib.sh"), "w") as f:
            f.write(LIB)
        payload = dict(payload, **{"lib.sh": os.path.join(out, "lib.sh")})
        devices = []
        if disk:
            devices = ["-drive", "if=none,id=disk,format=raw,readonly=on,file=" + disk,
                       "-device", "virtio-blk-pci,drive=disk"]
        return self.guest.run(steps, devices, expect_sr=0, payload=payload, timeout=600,
                              log_dir=out)

    def check_steps(self, run, allowed_failures=()):
        for i, s in enumerate(run.steps):
            if i - 1 not in allowed_failures:
                self.assertEqual(s.rc, 0, s)

    def check_refusals(self, run, out, names):
        """Lists every CHECK CONDITION of the attachments' traces with its sense and why a real
        drive answers so (out/refusals.txt); a refusal nothing explains fails the test."""
        listing, bad = [], []
        for name in names:
            trace = run.file(name + ".trace")
            self.assertTrue(trace, "no trace of " + name)
            for line, cdb, key, asc, ascq in refusals(trace):
                why = why_refused(cdb, key, asc, ascq)
                text = "%s line %d: %s refused with %X/%02X/%02X" % (name, line, cdb.hex(), key,
                                                                    asc, ascq)
                listing.append("%s: %s" % (text, why or "UNEXPECTED"))
                if why is None:
                    bad.append(text)
        with open(os.path.join(out, "refusals.txt"), "w") as f:
            f.write("\n".join(listing) + "\n")
        self.assertEqual(bad, [], "refusals no real drive would give")

    def check_replay(self, run, out, name, medium):
        """The attachment's trace replayed against a fresh emulated recorder holding `medium`,
        the blocks the programs wrote taken from the exported disc: the recorder answers a
        command stream the same way however it arrives (through the kernel or not)."""
        d = os.path.join(out, "replay-" + name)
        os.makedirs(d, exist_ok=True)
        image = os.path.join(d, "written.iso")
        with open(image, "wb") as f:
            f.write(self.disc(run, name, as_written=True))
        try:
            hwtest.replay(self, run.file(name + ".trace"), "dvd-writer", medium, d,
                          written_image=image)
        finally:
            os.remove(image)

    def disc(self, run, name, as_written=False):
        """The disc as a reader sees it: every exported session at the block it starts at, and
        the last one's volume descriptors also at block 16, where a reader that knows nothing of
        sessions looks (the kernel and multisession-aware readers look at the last session).
        as_written: block 16 on holds what was recorded there (the first session's descriptors)."""
        sessions = []
        n = 1
        while run.file("%s.s%d.json" % (name, n)):
            start = json.loads(run.file("%s.s%d.json" % (name, n)))["start"]
            sessions.append((start, gzip.decompress(run.file("%s.s%d.iso.gz" % (name, n)))))
            n += 1
        self.assertTrue(sessions, "no exported disc " + name)
        disc = bytearray(max(start * 2048 + len(data) for start, data in sessions))
        for start, data in sessions:
            disc[start * 2048:start * 2048 + len(data)] = data
        first_start, first = sessions[0]
        descriptors = first if as_written and first_start == 0 else sessions[-1][1]
        disc[16 * 2048:32 * 2048] = descriptors[16 * 2048:32 * 2048]
        return bytes(disc)

    def assert_disc_holds(self, image, *trees):
        want = {}
        for t in trees:
            want.update(tree_files(t))
        got = iso_files(image)
        for rel, data in want.items():
            self.assertIn(rel, got)
            self.assertEqual(got[rel], data, rel)

    def test_cd_recorders(self):
        out = hwtest.work_dir("attach-cd")
        t1, t2 = os.path.join(out, "one"), os.path.join(out, "two")
        make_tree(t1, 1, [("a.bin", 200 * 1024 + 5), ("docs/readme.txt", 900)])
        make_tree(t2, 2, [("b.bin", 120 * 1024), ("docs/later.txt", 300)])
        s1 = hwtest.make_image(["xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-V", "ONE", t1],
                               out, "one.iso")
        tones = os.path.join(out, "tones")
        tone_files, tone_samples = make_tones(tones)
        with open(os.path.join(tones, "text.toc"), "w") as f:
            f.write(CDRDAO_TOC)
        rock = os.path.join(out, "rock")
        regions = make_rock_tree(rock)
        rock_iso = hwtest.mkiso(out, "rock.iso", "--level", "3", rock)
        self.assertLess(os.stat(rock_iso).st_blocks * 512, 64 * 1024 * 1024, "the image is not sparse")
        scenario = [
            "attach cdr cd-r",
            "wodim dev=$SR -checkdrive",
            "wodim dev=$SR -atip",
            "wodim dev=$SR -v -tao -multi -data /job/one.iso",
            "wodim dev=$SR -msinfo",
            "xorriso -as mkisofs -quiet -R -J -V TWO -C $(wodim dev=$SR -msinfo) -M $SR "
            "-o /tmp/two.iso /job/one /job/two && wodim dev=$SR -v -tao -multi -data /tmp/two.iso",
            "wodim dev=$SR -toc",
            "files_match /job/one /job/two",
            # orvane itself may not record on the drive while the kernel's programs do, nor
            # attach it a second time.
            "! orvane -d V burn -q /job/two 2>/tmp/burn.err && cat /tmp/burn.err && "
            "! orvane virtual attach V 2>/tmp/attach2.err && cat /tmp/attach2.err",
            "detach cdr",
            # Audio written raw with 96 bytes of raw sub-channel per block, exported while
            # still attached.
            "attach audio cd-r",
            "wodim dev=$SR -v -raw96r -pad -audio /job/tones/t1.wav /job/tones/t2.wav "
            "-audio /job/tones/t3.cdr",
            "wodim dev=$SR -toc",
            "export_audio audio",
            # Another shell puts a pressed disc in while the drive is served: the kernel hears
            # of the change and mounts the new disc at once.
            "orvane virtual insert V /job/one.iso && mount -t iso9660 -o ro $SR /mnt && "
            "cmp /job/one/a.bin /mnt/a.bin && umount /mnt",
            # cdrdao on a fresh CD-R: disc-at-once audio from a .toc file with CD-TEXT, which
            # cdrdao writes when told the drive can (--driver generic-mmc:0x10) in a lead-in of
            # its own, from the lead-in start the drive reports. orvane reads the texts back
            # through the kernel.
            "orvane virtual insert V cd-r",
            "cd /job/tones && cdrdao write -n --driver generic-mmc:0x10 --device $SR text.toc",
            "cdrdao disk-info --device $SR",
            "cdrdao read-toc --device $SR /tmp/read.toc && cat /tmp/read.toc",
            "orvane --json toc -d D",
            "export_audio text",
            "orvane virtual detach V",
            # The kernel reads a Rock Ridge image orvane made: attributes, links, names, the
            # deep tree and the big file in several extents.
            "mount -t iso9660 -o ro /dev/vda /mnt && (%s) && for off in %s; do "
            "dd if=/mnt/big bs=4096 skip=$off count=1 2>/dev/null | md5sum; done; umount /mnt"
            % (ROCK_LIST, " ".join(str(o // 4096) for o in ROCK_BLOCKS)),
            # The kernel's error handler resets a drive that stopped answering (here sg_reset
            # asks it to): the reset unlocks the tray, and the initiator hears of it once, from
            # the kernel's SCSI target (6/29/03), as of one reset of a real drive.
            "attach reset cd-r",
            "sg_prevent --prevent=1 $SG && ! sg_start --eject $SG 2>/dev/null && "
            "sg_reset -d $SG && for i in 1 2 3; do sg_turs $SG 2>&1; echo tur=$?; done && "
            "sg_start --eject $SG && sg_start --load $SG",
            "orvane virtual detach V",
        ]
        run = self.boot(out, scenario, {"one": t1, "two": t2, "one.iso": s1, "tones": tones},
                        disk=rock_iso)
        self.check_steps(run)
        self.assertIn("Vendor_info    : 'ORVANESI'", run.steps[2].stdout)
        msinfo = run.steps[5].stdout.strip().split(",")
        self.assertEqual(msinfo[0], "0")
        refused = run.steps[9].stdout
        self.assertIn("drive V: is in use by orvane, pid", refused)
        self.assertIn("is attached already as " + "/dev/sr0 and /dev/sg0", refused)
        self.assert_disc_holds(self.disc(run, "cdr"), t1, t2)

        # raw96r: wodim sends the files one after the other and marks the last two seconds of
        # each as the next track's pre-gap (index 0): the disc holds the samples back to back,
        # each track's index 1 where its file starts.
        ripped, rip_dir = ripped_tracks(run, "audio", out)
        self.assertEqual(len(ripped), 3)
        with open(os.path.join(rip_dir, "audio.bin"), "rb") as f:
            program = f.read()
        whole = b"".join(tone_samples)
        self.assertEqual(program[:len(whole)], whole)
        self.assertEqual(program[len(whole):].strip(b"\0"), b"")
        with open(os.path.join(rip_dir, "audio.cue")) as f:
            starts = [l.split()[-1] for l in f if "INDEX 01" in l]
        blocks = [0]
        for t in tone_samples[:-1]:
            blocks.append(blocks[-1] + len(t) // 2352)
        self.assertEqual(starts, ["%02d:%02d:%02d" % (b // 4500, b // 75 % 60, b % 75) for b in blocks])

        # cdrdao: each file is its track, the pre-gap of track 2 silence cdrdao made; cdrdao's
        # own reading of the table of contents and CD-TEXT, orvane's, and cd-info's of the
        # exported disc agree.
        ripped, rip_dir = ripped_tracks(run, "text", out)
        self.assertEqual(len(ripped), 2)
        for got, want in zip(ripped, tone_samples):
            self.assertEqual(got[:len(want)], want)
        texts = [("Guest Album", "Orvane Guests"), ("First Tone", "Orvane Guests"),
                 ("Second Tone", "Orvane Guests")]
        read_toc = run.steps[19].stdout
        self.assertEqual(read_toc.count("TRACK AUDIO"), 2)
        for title, performer in texts:
            self.assertIn('TITLE "%s"' % title, read_toc)
        self.assertEqual(read_toc.count('PERFORMER "Orvane Guests"'), 3)
        toc = json.loads(run.steps[20].stdout)
        shown = [toc["cd_text"]] + [t["cd_text"] for t in toc["tracks"]]
        self.assertEqual([(t.get("title"), t.get("performer")) for t in shown], texts)
        self.assertTrue(run.file("text.cdt"), "the export has no CD-TEXT file")
        info = subprocess.run(["cd-info", "--no-header", "--no-device-info", "--cue-file",
                               os.path.join(rip_dir, "text.cue")], capture_output=True,
                              text=True).stdout
        self.assertIn("CD-DA", info)
        for n, (title, performer) in enumerate(texts):
            block = info.split("CD-TEXT for %s:" % ("Disc" if n == 0 else "Track %2d" % n))
            self.assertEqual(len(block), 2, info)
            self.assertIn("TITLE: " + title, block[1].split("CD-TEXT for")[0])
            self.assertIn("PERFORMER: " + performer, block[1].split("CD-TEXT for")[0])

        # Rock Ridge as the kernel reads it.
        shown = {}
        for line in run.steps[23].stdout.splitlines()[:-len(ROCK_BLOCKS)]:
            path, _, rest = line.partition("|")
            shown[path] = rest.strip()
        want = rock_listing(rock)
        for path, attrs in want.items():
            if len(path) > 253:
                # Linux joins a name's NM pieces only up to 253 bytes and cuts the rest
                # (isoinfo and xorriso read all 255 from the same image).
                path = next((p for p in shown if len(p) >= 250 and path.startswith(p)), path)
            self.assertEqual(shown.get(path), attrs.strip(), path)
        sums = run.steps[23].stdout.splitlines()[-len(ROCK_BLOCKS):]
        with open(os.path.join(rock, "big"), "rb") as f:
            for off, line in zip(ROCK_BLOCKS, sums):
                f.seek(off)
                self.assertEqual(line.split()[0], hashlib.md5(f.read(4096)).hexdigest(), off)
        reset = run.steps[-2].stdout
        self.assertEqual(reset.count("Unit attention"), 1, reset)
        self.assertIn("Bus device reset function occurred", reset)
        self.assertEqual([l for l in reset.splitlines() if l.startswith("tur=")],
                         ["tur=6", "tur=0", "tur=0"])
        self.check_refusals(run, out, ["cdr", "audio", "reset"])
        # (The audio attachment holds three discs, one put in by another process; a replay
        # starts from one.)
        self.check_replay(run, out, "cdr", "cd-r")

    def test_dvd_recorders(self):
        out = hwtest.work_dir("attach-dvd")
        t1, t2 = os.path.join(out, "one"), os.path.join(out, "two")
        make_tree(t1, 3, [("a.bin", 300 * 1024 + 11), ("docs/readme.txt", 700)])
        make_tree(t2, 4, [("b.bin", 90 * 1024), ("docs/later.txt", 200)])
        scenario = [
            "attach dvdpr dvd+r",
            "growisofs -Z $SR -R -J /job/one",
            "growisofs -M $SR -R -J /job/two",
            "dvd+rw-mediainfo $SR",
            "files_match /job/one /job/two",
            "detach dvdpr",
            "attach dvdr dvd-r",
            "xorriso -outdev $SR -map /job/one / -close off -commit",
            "xorriso -dev $SR -map /job/two / -commit -toc",
            "xorriso -indev $SR -check_media --",
            "files_match /job/one /job/two",
            "detach dvdr",
        ]
        run = self.boot(out, scenario, {"one": t1, "two": t2})
        self.check_steps(run)
        self.assert_disc_holds(self.disc(run, "dvdpr"), t1, t2)
        self.assert_disc_holds(self.disc(run, "dvdr"), t1, t2)
        self.check_refusals(run, out, ["dvdpr", "dvdr"])
        for name, medium in [("dvdpr", "dvd+r"), ("dvdr", "dvd-r")]:
            self.check_replay(run, out, name, medium)

    def test_rewritable_media(self):
        out = hwtest.work_dir("attach-rw")
        t1, t2 = os.path.join(out, "one"), os.path.join(out, "two")
        make_tree(t1, 5, [("a.bin", 250 * 1024 + 3), ("docs/readme.txt", 500)])
        make_tree(t2, 6, [("b.bin", 80 * 1024)])
        s1 = hwtest.make_image(["xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-V", "ONE", t1],
                               out, "one.iso")
        scenario = [
            # CD-RW: wodim blanks and records disc-at-once; cdrskin blanks and records
            # session-at-once; xorriso blanks it again and records two sessions.
            "attach cdrw cd-rw",
            "wodim dev=$SR -v blank=fast",
            "wodim dev=$SR -v -dao -data /job/one.iso",
            "wodim dev=$SR -toc",
            "files_match /job/one",
            "cdrskin dev=$SR -v blank=fast",
            "cdrskin dev=$SR -v -sao -multi /job/one.iso",
            "cdrskin dev=$SR -toc",
            "xorriso -outdev $SR -blank as_needed -map /job/one / -close off -commit",
            # (-check_media is run on DVD-R: on a CD recorded track at once it reads the two
            # run-out blocks of each track, which no drive can read.)
            "xorriso -dev $SR -map /job/two / -commit -toc",
            "files_match /job/one /job/two",
            "detach cdrw",
            # DVD+RW: growisofs on it blank (it formats it itself), and grown.
            "attach dvdprw dvd+rw",
            "growisofs -Z $SR -R -J /job/one",
            "growisofs -M $SR -R -J /job/two",
            "dvd+rw-mediainfo $SR",
            "files_match /job/one /job/two",
            "detach dvdprw",
            # DVD+RW formatted by dvd+rw-format first.
            "attach dvdprwf dvd+rw",
            "dvd+rw-format -force $SR",
            "growisofs -Z $SR -R -J /job/one",
            "files_match /job/one",
            "detach dvdprwf",
            # DVD-RW blanked by xorriso, fully and at least, each time written again.
            "attach dvdrwx dvd-rw",
            "xorriso -outdev $SR -map /job/two / -commit",
            "xorriso -outdev $SR -blank all -map /job/one / -commit",
            "xorriso -outdev $SR -blank as_needed -map /job/two / -commit -toc",
            "files_match /job/two",
            "detach dvdrwx",
            # DVD-RW: restricted overwrite made by dvd+rw-format, then grown by growisofs. The
            # format turns the blank sequential disc (whose capacity the kernel read at the
            # first open: one block) into an overwritable one of the whole disc's size. A drive
            # reports no medium change for it (the media events are a disc loaded, removed or
            # asked out, and a DVD+RW background format ended; FORMAT UNIT raises no unit
            # attention for the initiator that sent it), and dvd+rw-format ends with a spin
            # down, not a reload. So the kernel learns the new size from a tray cycle, as with a
            # real drive; the size then stays, and -M follows -Z directly.
            "attach dvdrw dvd-rw",
            "dvd+rw-format -force $SR && wodim dev=$SR -eject >/dev/null 2>&1 && "
            "wodim dev=$SR -load >/dev/null 2>&1",
            "growisofs -Z $SR -R -J /job/one",
            "growisofs -M $SR -R -J /job/two",
            "files_match /job/one /job/two",
            "detach dvdrw",
            # DVD-R disc-at-once.
            "attach dvdrdao dvd-r",
            "growisofs -use-the-force-luke=dao -Z $SR -R -J /job/one",
            "dvd+rw-mediainfo $SR",
            "files_match /job/one",
            "detach dvdrdao",
        ]
        run = self.boot(out, scenario, {"one": t1, "two": t2, "one.iso": s1})
        self.check_steps(run)
        self.assert_disc_holds(self.disc(run, "cdrw"), t1, t2)
        self.assert_disc_holds(self.disc(run, "dvdprw"), t1, t2)
        self.assert_disc_holds(self.disc(run, "dvdprwf"), t1)
        self.assert_disc_holds(self.disc(run, "dvdrwx"), t2)
        self.assert_disc_holds(self.disc(run, "dvdrw"), t1, t2)
        self.assert_disc_holds(self.disc(run, "dvdrdao"), t1)
        media = [("cdrw", "cd-rw"), ("dvdprw", "dvd+rw"), ("dvdprwf", "dvd+rw"),
                 ("dvdrwx", "dvd-rw"), ("dvdrw", "dvd-rw"), ("dvdrdao", "dvd-r")]
        self.check_refusals(run, out, [name for name, _ in media])
        for name, medium in media:
            self.check_replay(run, out, name, medium)


if __name__ == "__main__":
    hwtest.main()
