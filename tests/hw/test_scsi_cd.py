"""orvane in a guest against QEMU's own scsi-cd, a read-only CD/DVD-ROM drive behind the kernel's
sr driver: discovery, the refusals a reader gets, and the engine's answer to the commands QEMU
refuses. The trace of every command is replayed against our emulated reader with the same disc."""

import os
import unittest

import guest
import hwtest

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "samples", "disc")

# What a probe of a reader must survive: QEMU answers these with CHECK CONDITION.
REFUSED = {(0x05, 0x24, 0x00), (0x05, 0x20, 0x00)}


def parse_trace(data):
    """(opcode, status, sense key, asc, ascq) of each traced command."""
    out = []
    for line in data.decode().splitlines():
        fields = dict(f.split("=", 1) for f in line.split()[1:] if "=" in f)
        cdb = line.split()[0]
        sense = bytes.fromhex(fields["sense"]) if fields.get("sense", "-") != "-" else b""
        key, asc, ascq = ((sense[2] & 0x0F, sense[12], sense[13]) if len(sense) >= 14
                          else (0, 0, 0))
        out.append((int(cdb[:2], 16), int(fields["st"], 16), key, asc, ascq))
    return out


class ScsiCd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.guest = hwtest.make_guest()

    def run_reader(self, name, image):
        out = hwtest.work_dir(name)
        devices = guest.virtio_scsi_bus() + guest.scsi_cd(image)
        steps = [hwtest.traced("orvane drives --json --log /out/drives.log"),
                 hwtest.traced("orvane -d D media --log /out/media.log"),
                 hwtest.traced("orvane -d D ls")]
        run = self.guest.run(steps, devices, expect_sr=1, timeout=240, log_dir=out)
        drives, media, ls = run.steps
        self.assertEqual(drives.rc, 0, drives)
        found = hwtest.json_of(drives)["drives"]
        self.assertEqual(len(found), 1, drives)
        d = found[0]
        self.assertEqual((d["letter"], d["vendor"], d["model"], d["writer"], d["class"]),
                         ("D", "QEMU", "QEMU CD-ROM", False, "CCDDrive"), drives)
        # A reader is never opened: media queries and imports are refused, not attempted.
        for step in (media, ls):
            self.assertEqual(step.rc, 1, step)
            self.assertIn("drive D: is not a writer (a reader)", step.stderr, step)
        # QEMU refuses mode page 05h (and others) of the probe; the drive is still listed with its
        # page 2Ah values, the failure is logged with the drive's own sense, and nothing hung.
        answers = parse_trace(run.file("scsi.trace"))
        refused = [a for a in answers if a[1] == 2 and a[2:] in REFUSED]
        self.assertTrue(refused, "QEMU refused nothing? %s" % answers)
        log = run.file("drives.log").decode()
        self.assertIn("CCDDrive::GetWriteModePage - Failed.", log)
        self.assertIn("0x70 0x0 0x5", log)
        self.assertIn("CDController Drive Initialized - D:", log)
        self.assertGreater(d["max_read_speed"], 0)
        return run, out

    def test_reader_with_a_pressed_disc(self):
        out = hwtest.work_dir("scsi-cd-image")
        image = hwtest.mkiso(out, "disc.iso", "-V", "HWDISC", SOURCE)
        run, out = self.run_reader("scsi-cd-image-run", image)
        hwtest.replay(self, run.file("scsi.trace"), "reader", "cd-rom:" + image, out)

    def test_reader_with_an_empty_tray(self):
        run, out = self.run_reader("scsi-cd-empty", None)
        hwtest.replay(self, run.file("scsi.trace"), "reader", "none", out)

    def test_a_user_without_access_is_told_why_the_drive_is_missing(self):
        """The kernel's own permission check: a user outside the device's group cannot open
        /dev/sr0; orvane says so (and which group lets them in) instead of only "no drives".
        Joined to that group, the same user finds the drive."""
        out = hwtest.work_dir("scsi-cd-access")
        as_user = 'su burner -c "HOME=/tmp/burner XDG_STATE_HOME=/tmp/burner/state orvane %s"'
        steps = ["chgrp cdrom /dev/sr0 /dev/sg0 && chmod 660 /dev/sr0 /dev/sg0 && "
                 "mkdir -p /tmp/burner && chown burner /tmp/burner && " + as_user % "drives",
                 "sed -i 's/^cdrom:x:24:$/cdrom:x:24:burner/' /etc/group && " +
                 as_user % "drives --json"]
        run = self.guest.run(steps, guest.virtio_scsi_bus() + guest.scsi_cd(None), expect_sr=1,
                             timeout=240, log_dir=out)
        outside, member = run.steps
        self.assertEqual(outside.rc, 0, outside)
        self.assertIn("no drives found", outside.stdout, outside)
        self.assertIn("orvane: drive D: (/dev/sr0) cannot be opened: permission denied",
                      outside.stderr, outside)
        self.assertIn("belongs to group cdrom", outside.stderr, outside)
        self.assertEqual(member.rc, 0, member)
        self.assertEqual([d["model"] for d in hwtest.json_of(member)["drives"]], ["QEMU CD-ROM"],
                         member)
        self.assertNotIn("permission denied", member.stderr, member)


if __name__ == "__main__":
    hwtest.main()
