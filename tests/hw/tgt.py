"""A tgt SCSI target daemon of the test's own, on loopback only, whose mmc LUNs the guest reaches
through QEMU's iSCSI initiator and scsi-generic. The test stops exactly the daemon it started:
targets deleted first, then the daemon asked to stop, and only its own process waited for."""

import os
import random
import shutil
import socket
import subprocess
import time

from guest import Unavailable

QEMU_MODULE_DIRS = ["/usr/lib/x86_64-linux-gnu/qemu", "/usr/lib/qemu"]


def check_available():
    for tool in ("tgtd", "tgtadm", "tgtimg"):
        if shutil.which(tool) is None:
            raise Unavailable("%s not found (package tgt)" % tool)
    if os.geteuid() != 0:
        raise Unavailable("tgtd needs root (it creates its control socket under /var/run/tgtd)")
    if not any(os.path.exists(os.path.join(d, "block-iscsi.so")) for d in QEMU_MODULE_DIRS):
        raise Unavailable("QEMU's iSCSI block driver is missing (package qemu-block-extra)")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def new_dvd_plus_r(path):
    """A blank DVD+R image of tgt's own format."""
    subprocess.run(["tgtimg", "--op", "new", "--device-type", "cd", "--type", "dvd+r",
                    "--file=" + path], check=True, capture_output=True)


class TgtTarget:
    """with TgtTarget(log_dir) as t: lun = t.add_cd_lun(path); t.qemu_devices(lun) ..."""

    IQN = "iqn.2026-12.org.orvane.hw:t%d"

    def __init__(self, log_dir):
        check_available()
        self.log_dir = log_dir
        self.port = free_port()
        # The control channel is a socket named by this number (tgtd takes up to 32767); pick
        # one no other daemon uses.
        self.control = random.randint(1024, 32767)
        while os.path.exists("/var/run/tgtd/socket.%d" % self.control):
            self.control = random.randint(1024, 32767)
        self.tid = 1
        self.iqn = self.IQN % os.getpid()
        self.luns = 0
        self.proc = None

    def adm(self, *args, check=True):
        p = subprocess.run(["tgtadm", "-C", str(self.control), "--lld", "iscsi"] + list(args),
                           capture_output=True, text=True)
        if check and p.returncode != 0:
            raise AssertionError("tgtadm %s failed: %s%s" % (" ".join(args), p.stdout, p.stderr))
        return p

    def __enter__(self):
        os.makedirs(self.log_dir, exist_ok=True)
        os.makedirs("/var/run/tgtd", exist_ok=True)  # where tgtd puts its control socket
        self.log = open(os.path.join(self.log_dir, "tgtd.log"), "w")
        self.proc = subprocess.Popen(
            ["tgtd", "-f", "-C", str(self.control), "--iscsi", "portal=127.0.0.1:%d" % self.port],
            stdout=self.log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        deadline = time.time() + 20
        while True:
            if self.proc.poll() is not None:
                self.log.close()
                with open(self.log.name) as f:
                    said = f.read()
                raise AssertionError("tgtd exited at start (%s): %s" % (self.proc.returncode,
                                                                      said))
            if self.adm("--mode", "target", "--op", "show", check=False).returncode == 0:
                break
            if time.time() > deadline:
                self._stop()
                raise AssertionError("tgtd did not answer on its control port")
            time.sleep(0.1)
        try:
            self.adm("--mode", "target", "--op", "new", "--tid", str(self.tid),
                     "--targetname", self.iqn)
            self.adm("--mode", "target", "--op", "bind", "--tid", str(self.tid),
                     "--initiator-address", "127.0.0.1")
        except BaseException:
            self._stop()
            raise
        return self

    def add_cd_lun(self, backing):
        """An mmc LUN backed by a file: tgt's DVD+R image, or an existing .iso (a DVD-ROM)."""
        self.luns += 1
        self.adm("--mode", "logicalunit", "--op", "new", "--tid", str(self.tid),
                 "--lun", str(self.luns), "--device-type", "cd", "--backing-store", backing)
        return self.luns

    def qemu_devices(self, lun):
        url = "iscsi://127.0.0.1:%d/%s/%d" % (self.port, self.iqn, lun)
        return ["-drive", "if=none,id=tgt%d,format=raw,file=%s" % (lun, url),
                "-device", "scsi-generic,drive=tgt%d,bus=scsi0.0" % lun]

    def _stop(self):
        if self.proc is None:
            return
        if self.proc.poll() is None:
            self.adm("--op", "delete", "--mode", "target", "--tid", str(self.tid), "--force",
                     check=False)
            self.adm("--op", "delete", "--mode", "system", check=False)
            # tgtd ignores SIGTERM; the system delete above is how it is asked to stop.
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.terminate()
                try:
                    self.proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    self.proc.kill()
                    self.proc.wait()
        self.log.close()
        for f in ("/var/run/tgtd/socket.%d" % self.control,
                  "/var/run/tgtd/socket.%d.lock" % self.control):
            try:
                os.unlink(f)
            except OSError:
                pass
        self.proc = None

    def __exit__(self, *exc):
        self._stop()
        return False
