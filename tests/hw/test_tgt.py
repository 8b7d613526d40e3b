"""orvane in a guest against the tgt SCSI target's mmc LUN over iSCSI (QEMU scsi-generic, the
kernel's sr driver): media queries and import of pressed discs, and a whole recording with
verification on tgt's DVD+R. Every answer is compared with the same commands on the emulated
recorder given the same medium, and every command the engine sent is replayed against it."""

import filecmp
import io
import os
import random
import shutil
import subprocess
import unittest

import pycdlib

import guest
import hwtest
import tgt

SAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "samples", "disc")

# What the medium is, not what the drive is: the drive's speeds are its own on either side.
MEDIUM_KEYS = ["media_type", "disc_status", "session_status", "disc_type", "sessions",
               "free_blocks", "used_blocks", "total_blocks", "file_systems", "atip",
               "appendable", "importable"]


def medium_of(media_json):
    return {k: media_json.get(k) for k in MEDIUM_KEYS}


def make_tree(root):
    """A few files over several write commands, nested folders and a long Joliet name."""
    rnd = random.Random(20261222)
    os.makedirs(os.path.join(root, "docs", "deep"))
    with open(os.path.join(root, "big.bin"), "wb") as f:
        f.write(bytes(rnd.getrandbits(8) for _ in range(300 * 1024 + 77)))
    with open(os.path.join(root, "docs", "readme.txt"), "w") as f:
        f.write("read on a drive nobody here wrote\n")
    with open(os.path.join(root, "docs", "deep", "a rather long name for the joliet tree.txt"),
              "w") as f:
        f.write("deep\n" * 100)
    open(os.path.join(root, "empty.txt"), "w").close()


def files_under(root):
    out = {}
    for top, _, files in os.walk(root):
        for f in files:
            p = os.path.join(top, f)
            out[os.path.relpath(p, root)] = p
    return out


def pycdlib_files(image):
    """Path → bytes of every file of the Joliet tree, read by pycdlib."""
    iso = pycdlib.PyCdlib()
    iso.open(image)
    try:
        out = {}
        for top, _, files in iso.walk(joliet_path="/"):
            for f in files:
                # Joliet names carry the ";1" version, as the naming rules of the tree give.
                path = (top.rstrip("/") + "/" + f).lstrip("/")
                name = path[:-2] if path.endswith(";1") else path
                buf = io.BytesIO()
                iso.get_file_from_iso_fp(buf, joliet_path="/" + path)
                out[name] = buf.getvalue()
        return out
    finally:
        iso.close()


class Tgt(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.guest = hwtest.make_guest()
        try:
            tgt.check_available()
        except guest.Unavailable as e:
            raise unittest.SkipTest(str(e))

    def guest_run(self, out, backing, steps, payload=None):
        with tgt.TgtTarget(out) as t:
            lun = t.add_cd_lun(backing)
            devices = guest.virtio_scsi_bus() + t.qemu_devices(lun)
            return self.guest.run(steps, devices, expect_sr=1, timeout=300, log_dir=out,
                                  payload=payload)

    def check_pressed(self, name, image):
        out = hwtest.work_dir(name)
        backing = os.path.join(out, "pressed.iso")
        shutil.copyfile(image, backing)
        steps = [hwtest.traced("orvane drives --json"),
                 hwtest.traced("orvane -d D media --json --log /out/media.log"),
                 hwtest.traced("orvane -d D ls --json"),
                 hwtest.traced("orvane -d D ls --joliet --json")]
        run = self.guest_run(out, backing, steps)
        for s in run.steps:
            self.assertEqual(s.rc, 0, s)
        d = hwtest.json_of(run.steps[0])["drives"]
        self.assertEqual([(x["vendor"], x["writer"], x["class"]) for x in d],
                         [("IET", True, "CDVDWriter")])
        # The same commands on the emulated recorder with the same disc (tgt presents any .iso
        # backing file as a DVD-ROM).
        state = os.path.join(out, "emulated")
        env = hwtest.emulated("dvd-rom:" + backing, state)
        host = [hwtest.host_orvane(["-d", "D"] + a, state, env)
                for a in (["media", "--json"], ["ls", "--json"], ["ls", "--joliet", "--json"])]
        peer_media = hwtest.json_of(run.steps[1])
        self.assertEqual(peer_media["media_type"], "mtDVDRom")
        self.assertEqual(medium_of(peer_media), medium_of(hwtest.json_of(host[0])))
        for peer, ours in zip(run.steps[2:], host[1:]):
            self.assertEqual(hwtest.json_of(peer), hwtest.json_of(ours))
        self.assertTrue(hwtest.json_of(run.steps[3])["files"])
        hwtest.replay(self, run.file("scsi.trace"), "dvd-writer", "dvd-rom:" + backing, out)

    def test_pressed_disc_made_by_orvane(self):
        out = hwtest.work_dir("tgt-mkiso")
        image = hwtest.mkiso(out, "orvane.iso", "-V", "PRESSED", SAMPLES)
        self.check_pressed("tgt-mkiso-run", image)

    def test_pressed_disc_made_by_xorriso(self):
        out = hwtest.work_dir("tgt-xorriso")
        tree = os.path.join(out, "tree")
        make_tree(tree)
        image = hwtest.make_image(["xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-V",
                                   "XORRISO", tree], out, "xorriso.iso")
        self.check_pressed("tgt-xorriso-run", image)

    def test_burn_and_verify_on_dvd_plus_r(self):
        out = hwtest.work_dir("tgt-burn")
        tree = os.path.join(out, "tree")
        make_tree(tree)
        backing = os.path.join(out, "dvd+r.img")
        tgt.new_dvd_plus_r(backing)
        # tgt ignores the test bit and records for real: a test write on a DVD+R is refused
        # before anything is sent, and the disc stays blank.
        steps = [hwtest.traced("orvane -d D burn -q --test tree"),
                 hwtest.traced("orvane -d D media --json"),
                 hwtest.traced("orvane -d D burn -q --verify -V HWBURN --log /out/burn.log tree"),
                 hwtest.traced("orvane -d D media --json"),
                 hwtest.traced("orvane -d D ls --joliet --json")]
        run = self.guest_run(out, backing, steps, payload={"tree": tree})
        refused = run.steps.pop(0)
        self.assertEqual(refused.rc, 1, refused)
        self.assertIn("is a DVD+R, which has no test write", refused.stderr, refused)
        for s in run.steps:
            self.assertEqual(s.rc, 0, s)
        blank, after = hwtest.json_of(run.steps[0]), hwtest.json_of(run.steps[2])
        self.assertEqual((blank["media_type"], blank["disc_status"]), ("mtDVDPR", "dsEmpty"))

        # What tgt kept is an image that independent readers take for the folder.
        read = pycdlib_files(backing)
        want = files_under(tree)
        self.assertEqual(sorted(read), sorted(want))
        for rel, path in want.items():
            with open(path, "rb") as f:
                self.assertEqual(read[rel], f.read(), rel)
        extracted = os.path.join(out, "xorriso-extract")
        p = subprocess.run(["xorriso", "-osirrox", "on", "-indev", backing, "-extract", "/",
                            extracted], capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        for rel, path in want.items():
            self.assertTrue(filecmp.cmp(path, os.path.join(extracted, rel), shallow=False), rel)

        # The emulated recorder, given a blank DVD+R and the same recording, ends the same way.
        state = os.path.join(out, "emulated")
        env = hwtest.emulated("dvd+r", state)
        host_blank = hwtest.host_orvane(["-d", "D", "media", "--json"], state, env)
        hwtest.host_orvane(["-d", "D", "burn", "-q", "--verify", "-V", "HWBURN", tree], state, env)
        host_after = hwtest.host_orvane(["-d", "D", "media", "--json"], state, env)
        host_ls = hwtest.host_orvane(["-d", "D", "ls", "--joliet", "--json"], state, env)
        self.assertEqual(medium_of(blank), medium_of(hwtest.json_of(host_blank)))
        # A known peer quirk (the replay's table has the evidence): tgt closes the session as the
        # disc's last and turns the disc into a DVD-ROM (READ DISC INFORMATION disc status 2,
        # current profile 0010h, book type 0 after CLOSE SESSION 5B 01 02 with page 05h asking
        # for multi-session); a recorder, and the emulator, keep the DVD+R open for a next
        # session. What the import reads agrees.
        ours = hwtest.json_of(host_after)
        self.assertEqual((after["media_type"], after["disc_status"], after["appendable"]),
                         ("mtDVDRom", "dsComplete", False))
        self.assertEqual((ours["media_type"], ours["disc_status"], ours["appendable"]),
                         ("mtDVDPR", "dsIncomplete", True))
        for key in ("file_systems", "importable"):
            self.assertEqual(after[key], ours[key], key)
        self.assertEqual(hwtest.json_of(run.steps[3]), hwtest.json_of(host_ls))
        hwtest.replay(self, run.file("scsi.trace"), "dvd-writer", "dvd+r", out,
                      written_image=backing)

    def test_tray_and_lock(self):
        """Lock, eject, unlock, eject, load on a pressed disc. With the medium gone the medium
        probe ends at once instead of polling for a disc (it used to hold `media` for minutes);
        loaded again, the disc reads as before."""
        out = hwtest.work_dir("tgt-tray")
        backing = hwtest.mkiso(out, "pressed.iso", SAMPLES)
        steps = [hwtest.traced("orvane -d D media --json"),
                 hwtest.traced("orvane -d D lock"), hwtest.traced("orvane -d D eject"),
                 hwtest.traced("orvane -d D unlock"), hwtest.traced("orvane -d D eject"),
                 # A hang shows as 143 (killed), not as the guest's own time-out.
                 hwtest.traced("timeout 60 orvane -d D media --json"),
                 hwtest.traced("orvane -d D load"),
                 hwtest.traced("orvane -d D media --json")]
        run = self.guest_run(out, backing, steps)
        for s in run.steps:
            self.assertEqual(s.rc, 0, s)
        before, ejected, after = (hwtest.json_of(run.steps[i]) for i in (0, 5, 7))
        self.assertEqual(before, after)
        self.assertEqual(before["media_type"], "mtDVDRom")
        # tgt still answers the disc information of the ejected disc (a known quirk: the
        # replay's table), so the engine sees no import-worthy file system, not "no disc".
        self.assertFalse(ejected["importable"], ejected)
        hwtest.replay(self, run.file("scsi.trace"), "dvd-writer", "dvd-rom:" + backing, out)

    def test_reader_and_writer_in_one_guest(self):
        """Two sr devices of two makes: letters from D on in the kernel's order, and the first
        writer taken when no drive is named, for the media query and for an image recording."""
        out = hwtest.work_dir("tgt-two-drives")
        image = hwtest.mkiso(out, "disc.iso", "-V", "TWODRIVES", SAMPLES)
        backing = os.path.join(out, "dvd+r.img")
        tgt.new_dvd_plus_r(backing)
        steps = [hwtest.traced("orvane drives --json"), hwtest.traced("orvane media --json"),
                 hwtest.traced("orvane burn-image -q --verify disc.iso")]
        with tgt.TgtTarget(out) as t:
            lun = t.add_cd_lun(backing)
            devices = (guest.virtio_scsi_bus() + guest.scsi_cd(image) + t.qemu_devices(lun))
            run = self.guest.run(steps, devices, expect_sr=2, timeout=300, log_dir=out,
                                 payload={"disc.iso": image})
        for s in run.steps:
            self.assertEqual(s.rc, 0, s)
        drives, media, _ = run.steps
        found = hwtest.json_of(drives)["drives"]
        self.assertEqual([d["letter"] for d in found], ["D", "E"], drives)
        by_make = {d["vendor"]: d for d in found}
        self.assertEqual(sorted(by_make), ["IET", "QEMU"], drives)
        reader, writer = by_make["QEMU"], by_make["IET"]
        self.assertFalse(reader["writer"])
        self.assertTrue(writer["writer"])
        m = hwtest.json_of(media)
        self.assertEqual((m["drive"], m["media_type"], m["disc_status"]),
                         (writer["letter"], "mtDVDPR", "dsEmpty"))
        # The writer's disc now starts with the image, byte for byte.
        with open(image, "rb") as f:
            want = f.read()
        with open(backing, "rb") as f:
            self.assertEqual(f.read(len(want)), want)
        # Every command of either drive, replayed against its own emulated counterpart.
        trace = run.file("scsi.trace")
        hwtest.replay(self, trace, "reader", "cd-rom:" + image, out, drive=reader["letter"])
        hwtest.replay(self, trace, "dvd-writer", "dvd+r", out, drive=writer["letter"],
                      written_image=backing)

if __name__ == "__main__":
    hwtest.main()
