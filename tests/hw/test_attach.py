"""Other makers' burning programs record on the emulated recorder: in a guest with the kernel's
userspace SCSI target (target_core_user) and its loopback fabric (tcm_loop), `orvane virtual attach`
serves a virtual drive as /dev/srN, and unchanged Debian programs (wodim, cdrskin, cdrdao,
growisofs, dvd+rw-tools, xorriso) burn on it. Each disc is checked by the kernel in the guest
(mounted, files compared) and on the host from the drive's exported disc by independent readers.
Every command the programs sent is in the attachment's trace; every refusal must be one the
table below explains."""

import gzip
import io
import json
import os
import random
import subprocess
import unittest

import pycdlib

import guest
import hwtest

PEERS = ["/usr/bin/wodim", "/usr/bin/cdrskin", "/usr/bin/cdrdao", "/usr/bin/growisofs",
         "/usr/bin/dvd+rw-mediainfo", "/usr/bin/dvd+rw-format", "/usr/bin/xorriso",
         "/usr/bin/genisoimage"]
# What the programs read beside their binaries: cdrdao's table of drives.
PEER_DATA = ["/usr/share/cdrdao"]
MODULES = ["target_core_user", "tcm_loop", "isofs"]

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
"""

SETUP = ("mount -t configfs none /sys/kernel/config && ln -s /proc/self/fd /dev/fd && "
         "orvane virtual new V --profile dvd-writer --medium none")

# Answers about time that any command may get: no disc or tray open, becoming ready, a long
# operation or write still running, and the unit attention of a medium change.
TIMING = {(2, 0x3A, 0), (2, 0x3A, 1), (2, 0x3A, 2), (2, 0x04, 1), (2, 0x04, 7), (2, 0x04, 8),
          (6, 0x28, 0), (6, 0x29, 0)}
# Refusals the programs meet on a real recorder too, by opcode, each with why a drive refuses and
# what the program does then. A function of the CDB picks out the cases the refusal is right for.
EXPECTED_REFUSALS = {
    # READ TOC formats 0 and 1 (also in the old place, byte 9) of a blank disc: it has no table
    # of contents yet. The kernel and wodim ask at every open; both take it as a blank disc.
    0x43: ({(5, 0x24, 0)}, lambda cdb: (cdb[2] & 0x0F or cdb[9] >> 6) in (0, 1)),
    # READ BUFFER: this model has no buffer of its own to show; wodim skips its DMA speed test.
    0x3C: ({(5, 0x20, 0)}, None),
    # READ HEADER, obsolete since MMC-4: wodim falls back to READ TOC.
    0x44: ({(5, 0x20, 0)}, None),
    # Vendor opcodes wodim tries in turn to tell makers apart.
    0xE5: ({(5, 0x20, 0)}, None),
    # A DVD structure of a CD: the medium has no such structure (as every DVD drive answers).
    0xAD: ({(5, 0x30, 0x02)}, None),
    # libburn reads 32 blocks from 16 before a later session's start, looking for what precedes
    # it; they begin in the border zone between the sessions, which holds no user data.
    0x28: ({(3, 0x11, 0)}, None),
    # Mode page 30h is one of some makers' models only; this model has none.
    0x5A: ({(5, 0x24, 0)}, lambda cdb: (cdb[2] & 0x3F) == 0x30),
    0x1A: ({(5, 0x24, 0)}, lambda cdb: (cdb[2] & 0x3F) == 0x30),
}


def make_tree(root, seed, files):
    rnd = random.Random(seed)
    for name, size in files:
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(bytes(rnd.getrandbits(8) for _ in range(size)))


def refusals(trace):
    """(cdb bytes, key, asc, ascq) of every CHECK CONDITION in a trace."""
    out = []
    for line in trace.decode().splitlines():
        fields = dict(f.split("=", 1) for f in line.split()[1:] if "=" in f)
        if fields.get("st") != "02":
            continue
        sense = bytes.fromhex(fields["sense"])
        out.append((bytes.fromhex(line.split()[0]), sense[2] & 15, sense[12], sense[13]))
    return out


def unexplained(trace):
    """The refusals of a trace that neither TIMING nor EXPECTED_REFUSALS explains."""
    out = []
    for cdb, key, asc, ascq in refusals(trace):
        if (key, asc, ascq) in TIMING:
            continue
        codes, applies = EXPECTED_REFUSALS.get(cdb[0], (set(), None))
        if (key, asc, ascq) in codes and (applies is None or applies(cdb)):
            continue
        out.append("%s refused with %X/%02X/%02X" % (cdb.hex(), key, asc, ascq))
    return out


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

    def boot(self, out, scenario, payload):
        """Runs the steps (each a shell line after the library) in one guest boot."""
        steps = [SETUP] + [". /job/lib.sh\n" + s for s in scenario]
        with open(os.path.join(out, "lib.sh"), "w") as f:
            f.write(LIB)
        payload = dict(payload, **{"lib.sh": os.path.join(out, "lib.sh")})
        return self.guest.run(steps, [], expect_sr=0, payload=payload, timeout=600, log_dir=out)

    def check_steps(self, run, allowed_failures=()):
        for i, s in enumerate(run.steps):
            if i - 1 not in allowed_failures:
                self.assertEqual(s.rc, 0, s)

    def check_refusals(self, run, names):
        for name in names:
            trace = run.file(name + ".trace")
            self.assertTrue(trace, "no trace of " + name)
            bad = unexplained(trace)
            self.assertEqual(bad, [], "%s: refusals no real drive would give" % name)

    def disc(self, run, name):
        """The disc as a reader sees it: every exported session at the block it starts at, and
        the last one's volume descriptors also at block 16, where a reader that knows nothing of
        sessions looks (the kernel and multisession-aware readers look at the last session)."""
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
        last = sessions[-1][1]
        disc[16 * 2048:32 * 2048] = last[16 * 2048:32 * 2048]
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
        ]
        run = self.boot(out, scenario, {"one": t1, "two": t2, "one.iso": s1})
        self.check_steps(run)
        self.assertIn("Vendor_info    : 'ORVANESI'", run.steps[2].stdout)
        msinfo = run.steps[5].stdout.strip().split(",")
        self.assertEqual(msinfo[0], "0")
        refused = run.steps[9].stdout
        self.assertIn("drive V: is in use by orvane, pid", refused)
        self.assertIn("is attached already as " + "/dev/sr0 and /dev/sg0", refused)
        self.assert_disc_holds(self.disc(run, "cdr"), t1, t2)
        self.check_refusals(run, ["cdr"])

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
        self.check_refusals(run, ["dvdpr", "dvdr"])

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
            # DVD-RW: restricted overwrite made by dvd+rw-format, then grown by growisofs.
            "attach dvdrw dvd-rw",
            "dvd+rw-format -force $SR",
            "growisofs -Z $SR -R -J /job/one",
            "files_match /job/one",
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
        self.assert_disc_holds(self.disc(run, "dvdrw"), t1, t2)
        self.assert_disc_holds(self.disc(run, "dvdrdao"), t1)
        self.check_refusals(run, ["cdrw", "dvdprw", "dvdprwf", "dvdrw", "dvdrdao"])


if __name__ == "__main__":
    hwtest.main()
