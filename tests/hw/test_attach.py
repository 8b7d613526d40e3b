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
detach() {  # detach NAME: ends the attachment and exports the last session to /out/NAME.iso.gz
  orvane virtual detach V || return 1
  orvane --json virtual export V /tmp/disc.iso >/out/$1.export.json || return 1
  gzip -c /tmp/disc.iso > /out/$1.iso.gz; rm -f /tmp/disc.iso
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

# Refusals the programs meet on a real recorder too, each with what the program does with it:
# opcode → set of (sense key, ASC, ASCQ).
EXPECTED_REFUSALS = {
    # The kernel and every program poll for a medium: no disc (2/3A) and becoming ready (2/04/01)
    # are the answers of an empty or just-closed tray.
    0x00: {(2, 0x3A, 0), (2, 0x04, 1), (6, 0x28, 0), (6, 0x29, 0)},
}


def make_tree(root, seed, files):
    rnd = random.Random(seed)
    for name, size in files:
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(bytes(rnd.getrandbits(8) for _ in range(size)))


def refusals(trace):
    """(opcode, key, asc, ascq) of every CHECK CONDITION in a trace."""
    out = []
    for line in trace.decode().splitlines():
        fields = dict(f.split("=", 1) for f in line.split()[1:] if "=" in f)
        if fields.get("st") != "02":
            continue
        sense = bytes.fromhex(fields["sense"])
        out.append((int(line[:2], 16), sense[2] & 15, sense[12], sense[13]))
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
            for op, key, asc, ascq in refusals(trace):
                self.assertIn((key, asc, ascq), EXPECTED_REFUSALS.get(op, set()),
                              "%s: opcode %02X refused with %X/%02X/%02X, which no real drive would"
                              % (name, op, key, asc, ascq))

    def disc(self, run, name):
        """The disc as a reader sees it: the exported last session at the block it starts at
        (a later session's file system addresses the whole disc)."""
        data = run.file(name + ".iso.gz")
        self.assertTrue(data, "no exported disc " + name)
        start = json.loads(run.file(name + ".export.json"))["start"]
        session = gzip.decompress(data)
        if start == 0:
            return session
        # Its volume descriptors also at block 16, where a reader that knows nothing of sessions
        # looks (the kernel and multisession-aware readers look at the last session's start).
        head = bytearray(start * 2048)
        head[16 * 2048:32 * 2048] = session[16 * 2048:32 * 2048]
        return bytes(head) + session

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
            "detach cdr",
        ]
        run = self.boot(out, scenario, {"one": t1, "two": t2, "one.iso": s1})
        self.check_steps(run)
        self.assertIn("Vendor_info    : 'ORVANESI'", run.steps[2].stdout)
        msinfo = run.steps[5].stdout.strip().split(",")
        self.assertEqual(msinfo[0], "0")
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


if __name__ == "__main__":
    hwtest.main()
