"""A throw-away Linux guest under QEMU in which the unchanged orvane binary reaches SCSI devices
through the kernel's sr/sg drivers (SG_IO on /dev/srN), as it would on a user's machine.

The guest is built in seconds from Debian packages: the kernel and modules of a
linux-image-*-cloud-amd64 package (downloaded by scripts/install-deps, extracted here with
dpkg-deb -x), busybox-static as init, and orvane with the shared libraries it links. The init loads
the SCSI and virtio modules, waits for the optical devices, runs the job's steps one by one with
their output in files, prints those files on the serial console between markers and powers off.
"""

import base64
import fcntl
import glob
import lzma
import os
import re
import shutil
import stat
import subprocess
import tempfile

SKIP = 77  # CTest's SKIP_RETURN_CODE for these tests

# The drivers between virtio-scsi and /dev/srN, /dev/sgN. Their own dependencies are read from
# each module's .modinfo, so the load order follows the package and not a list kept here.
WANTED_MODULES = ["virtio_pci", "virtio_scsi", "sr_mod", "sg"]

QEMU = "qemu-system-x86_64"
BUSYBOX_CANDIDATES = ["/bin/busybox", "/usr/bin/busybox"]


class Unavailable(Exception):
    """What the guest needs is not on this machine: the test reports skipped with the reason."""


def kernel_package_dirs():
    dirs = []
    if os.environ.get("ORVANE_GUEST_CACHE"):
        dirs.append(os.environ["ORVANE_GUEST_CACHE"])
    dirs.append("/var/cache/orvane/guest")
    home_cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    dirs.append(os.path.join(home_cache, "orvane", "guest"))
    return dirs


def find_kernel_package():
    for d in kernel_package_dirs():
        debs = sorted(glob.glob(os.path.join(d, "linux-image-*-cloud-amd64_*.deb")))
        if debs:
            return debs[-1]
    raise Unavailable("no linux-image-*-cloud-amd64 package in %s (scripts/install-deps downloads it)"
                      % ", ".join(kernel_package_dirs()))


def find_busybox():
    for b in BUSYBOX_CANDIDATES:
        if os.path.exists(b):
            out = subprocess.run(["file", "-b", b], capture_output=True, text=True).stdout \
                if shutil.which("file") else "statically linked"
            if "dynamically" not in out:
                return b
    raise Unavailable("no statically linked busybox (package busybox-static)")


def check_qemu():
    if shutil.which(QEMU) is None:
        raise Unavailable("%s not found (package qemu-system-x86)" % QEMU)


class Kernel:
    """The extracted kernel package: vmlinuz and the module files the guest needs, in load order."""

    def __init__(self, work_root, extra_modules=()):
        self.wanted = WANTED_MODULES + [m for m in extra_modules if m not in WANTED_MODULES]
        deb = find_kernel_package()
        name = os.path.basename(deb)[:-len(".deb")]
        self.root = os.path.join(work_root, "kernel", name)
        os.makedirs(os.path.dirname(self.root), exist_ok=True)
        # Tests run in parallel; the first one extracts, the others wait for it.
        with open(self.root + ".lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            if not os.path.exists(os.path.join(self.root, ".done")):
                shutil.rmtree(self.root, ignore_errors=True)
                subprocess.run(["dpkg-deb", "-x", deb, self.root], check=True)
                open(os.path.join(self.root, ".done"), "w").close()
        vmlinuz = glob.glob(os.path.join(self.root, "boot", "vmlinuz-*"))
        if not vmlinuz:
            raise Unavailable("%s holds no vmlinuz" % deb)
        self.vmlinuz = vmlinuz[0]
        self.modules = self._load_order()

    def _index(self):
        index = {}
        for path in glob.glob(os.path.join(self.root, "lib", "modules", "*", "kernel", "**", "*.ko*"),
                              recursive=True):
            base = os.path.basename(path)
            name = re.sub(r"\.ko(\.xz|\.zst|\.gz)?$", "", base).replace("-", "_")
            index[name] = path
        return index

    @staticmethod
    def module_bytes(path):
        if path.endswith(".xz"):
            with lzma.open(path) as f:
                return f.read()
        if path.endswith(".ko"):
            with open(path, "rb") as f:
                return f.read()
        raise Unavailable("module %s is compressed in a form this harness does not read" % path)

    @staticmethod
    def depends(data):
        m = re.search(rb"(?:^|\0)depends=([^\0]*)", data)
        if not m or not m.group(1):
            return []
        return [d.decode().replace("-", "_") for d in m.group(1).split(b",") if d]

    def _builtin(self):
        names = set()
        for path in glob.glob(os.path.join(self.root, "lib", "modules", "*", "modules.builtin")):
            with open(path) as f:
                names.update(re.sub(r"\.ko$", "", os.path.basename(l.strip())).replace("-", "_")
                             for l in f if l.strip())
        return names

    def _load_order(self):
        index = self._index()
        order, seen = [], set()

        def visit(name, chain):
            if name in seen:
                return
            if name in chain:
                raise Unavailable("module dependency cycle at %s" % name)
            if name not in index:
                # Built into this kernel: nothing to load.
                seen.add(name)
                return
            data = self.module_bytes(index[name])
            for dep in self.depends(data):
                visit(dep, chain | {name})
            seen.add(name)
            order.append((name, index[name]))

        for m in self.wanted:
            if m not in index and m not in self._builtin():
                raise Unavailable("the guest kernel has no module %s" % m)
            visit(m, set())
        return order


class Cpio:
    """Writes a newc archive (what the kernel unpacks as its initramfs)."""

    def __init__(self):
        self.entries = []  # (path, mode, data, mtime)
        self.dirs = {}

    def add_dir(self, path, mode=0o755, mtime=0):
        path = path.strip("/")
        parts = path.split("/")
        for i in range(1, len(parts) + 1):
            p = "/".join(parts[:i])
            if p and p not in self.dirs:
                self.dirs[p] = len(self.entries)
                self.entries.append((p, stat.S_IFDIR | mode, b"", 0))
        if mtime and path in self.dirs:
            i = self.dirs[path]
            self.entries[i] = self.entries[i][:3] + (mtime,)

    def add_file(self, path, data, mode=0o644, mtime=0):
        path = path.strip("/")
        if "/" in path:
            self.add_dir(path.rsplit("/", 1)[0])
        self.entries.append((path, stat.S_IFREG | mode, data, mtime))

    def add_symlink(self, path, target):
        path = path.strip("/")
        if "/" in path:
            self.add_dir(path.rsplit("/", 1)[0])
        self.entries.append((path, stat.S_IFLNK | 0o777, target.encode(), 0))

    def add_tree(self, guest_dir, host_dir):
        """A host folder copied in whole (files, folders, symlinks and dates as they are), so that
        an image made from it in the guest matches one made on the host."""
        self.add_dir(guest_dir, mtime=int(os.stat(host_dir).st_mtime))
        for top, dirs, files in os.walk(host_dir):
            rel = os.path.relpath(top, host_dir)
            gtop = guest_dir if rel == "." else guest_dir.rstrip("/") + "/" + rel
            for d in sorted(dirs):
                hp = os.path.join(top, d)
                if os.path.islink(hp):
                    self.add_symlink(gtop + "/" + d, os.readlink(hp))
                else:
                    self.add_dir(gtop + "/" + d, mtime=int(os.stat(hp).st_mtime))
            for f in sorted(files):
                hp = os.path.join(top, f)
                if os.path.islink(hp):
                    self.add_symlink(gtop + "/" + f, os.readlink(hp))
                else:
                    with open(hp, "rb") as fh:
                        st = os.stat(hp)
                        self.add_file(gtop + "/" + f, fh.read(), st.st_mode & 0o777,
                                      int(st.st_mtime))

    def write(self, out_path):
        ino = 1
        with open(out_path, "wb") as out:
            for path, mode, data, mtime in self.entries + [("TRAILER!!!", 0, b"", 0)]:
                name = path.encode() + b"\0"
                header = "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X" % (
                    ino, mode, 0, 0, 1, mtime, len(data), 0, 0, 0, 0, len(name), 0)
                ino += 1
                out.write(header.encode() + name)
                out.write(b"\0" * ((4 - (110 + len(name)) % 4) % 4))
                out.write(data)
                out.write(b"\0" * ((4 - len(data) % 4) % 4))


def shared_libraries(binary):
    """The libraries a dynamically linked binary loads, with the loader, as host paths."""
    out = subprocess.run(["ldd", binary], capture_output=True, text=True)
    if out.returncode != 0:
        return []  # statically linked
    libs = []
    for line in out.stdout.splitlines():
        m = re.search(r"(/\S+)", line)
        if m and os.path.exists(m.group(1)):
            libs.append(m.group(1))
    return libs


INIT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin:/usr/bin:/usr/sbin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
for m in $(cat /etc/guest-modules); do
  insmod /lib/guest-modules/$m.ko || echo "ORVANE-GUEST insmod $m failed"
done
# virtio-scsi finds its targets asynchronously: wait for the optical devices the job expects.
want=$(cat /job/expect-sr)
i=0
while [ "$(ls -d /sys/class/block/sr* 2>/dev/null | wc -l)" -lt "$want" ] && [ $i -lt 200 ]; do
  sleep 0.1; i=$((i+1))
done
echo "ORVANE-GUEST devices: $(ls /dev | grep -E '^(sr|sg)[0-9]' | tr '\n' ' ')"
export HOME=/tmp XDG_STATE_HOME=/tmp/state TMPDIR=/tmp
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1
mkdir -p /out
n=0
while [ -f /job/step$n ]; do
  ( cd /job && sh /job/step$n >/out/step$n.out 2>/out/step$n.err </dev/null )
  echo $? > /out/step$n.rc
  n=$((n+1))
done
for f in /out/*; do
  echo "ORVANE-GUEST-FILE-BEGIN $(basename $f)"
  base64 "$f"
  echo "ORVANE-GUEST-FILE-END"
done
echo "ORVANE-GUEST-DONE"
poweroff -f
"""


class StepResult:
    def __init__(self, command, rc, stdout, stderr):
        self.command, self.rc, self.stdout, self.stderr = command, rc, stdout, stderr

    def __repr__(self):
        return "step %r: rc=%s\nstdout:\n%s\nstderr:\n%s" % (self.command, self.rc, self.stdout,
                                                             self.stderr)


class GuestRun:
    def __init__(self, steps, files, console):
        self.steps, self.files, self.console = steps, files, console

    def file(self, name):
        return self.files.get(name)


class Guest:
    """One guest image: kernel, modules, busybox, orvane. run() boots it once per job."""

    def __init__(self, orvane, work_root, memory_mb=1024, extra_modules=(), programs=(),
                 data_files=()):
        """extra_modules: kernel modules beyond the SCSI ones (loaded with their dependencies);
        programs: host binaries copied to the same path in the guest, with their libraries;
        data_files: host files or folders the programs read, copied to the same path."""
        check_qemu()
        self.busybox = find_busybox()
        self.kernel = Kernel(work_root, extra_modules)
        for p in programs:
            if not os.path.exists(p):
                raise Unavailable("%s not found (the guest runs it)" % p)
        self.programs = list(programs)
        self.data_files = [d for d in data_files if os.path.exists(d)]
        self.orvane = orvane
        self.work_root = work_root
        self.memory_mb = memory_mb

    def _base(self, cpio):
        for d in ("bin", "dev", "proc", "sys", "tmp", "etc", "lib", "job", "out"):
            cpio.add_dir(d)
        with open(self.busybox, "rb") as f:
            cpio.add_file("bin/busybox", f.read(), 0o755)
        names = []
        for name, path in self.kernel.modules:
            cpio.add_file("lib/guest-modules/%s.ko" % name, Kernel.module_bytes(path))
            names.append(name)
        cpio.add_file("etc/guest-modules", ("\n".join(names) + "\n").encode())
        with open(self.orvane, "rb") as f:
            cpio.add_file("bin/orvane", f.read(), 0o755)
        libs = set()
        for binary in [self.orvane] + self.programs:
            libs.update(shared_libraries(binary))
        for p in self.programs:
            with open(os.path.realpath(p), "rb") as f:
                cpio.add_file(p, f.read(), 0o755)
        for lib in sorted(libs):
            real = os.path.realpath(lib)
            with open(real, "rb") as f:
                cpio.add_file(lib, f.read(), 0o755)
        for d in self.data_files:
            if os.path.isdir(d):
                cpio.add_tree(d, d)
            else:
                with open(d, "rb") as f:
                    cpio.add_file(d, f.read())
        # A user without rights to the drives, and the group that would give them.
        cpio.add_file("etc/passwd", b"root:x:0:0:root:/tmp:/bin/sh\n"
                                    b"burner:x:1000:1000:burner:/tmp/burner:/bin/sh\n")
        cpio.add_file("etc/group", b"root:x:0:\ncdrom:x:24:\nburner:x:1000:\n")
        cpio.add_file("init", INIT.encode(), 0o755)

    def run(self, steps, qemu_devices, expect_sr=1, payload=None, timeout=300, log_dir=None):
        """Boots the guest, runs each shell step in /job (inputs of `payload`: guest name → host
        path, file or folder) and returns the steps' results and the files left in /out."""
        cpio = Cpio()
        self._base(cpio)
        cpio.add_file("job/expect-sr", b"%d\n" % expect_sr)
        for i, s in enumerate(steps):
            cpio.add_file("job/step%d" % i, s.encode())
        for gname, hpath in (payload or {}).items():
            if os.path.isdir(hpath):
                cpio.add_tree("job/" + gname, hpath)
            else:
                with open(hpath, "rb") as f:
                    cpio.add_file("job/" + gname, f.read())
        tmp = tempfile.mkdtemp(prefix="guest-", dir=self.work_root)
        try:
            initrd = os.path.join(tmp, "initrd.cpio")
            cpio.write(initrd)
            cmd = [QEMU, "-nodefaults", "-accel", "tcg", "-display", "none", "-serial", "stdio",
                   "-no-reboot", "-m", str(self.memory_mb), "-kernel", self.kernel.vmlinuz,
                   "-initrd", initrd, "-append", "console=ttyS0 quiet loglevel=1 panic=-1"]
            cmd += qemu_devices
            try:
                p = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, timeout=timeout)
                console = p.stdout.decode("utf-8", "replace")
            except subprocess.TimeoutExpired as e:
                console = (e.stdout or b"").decode("utf-8", "replace")
                raise AssertionError("guest did not finish within %d s; console tail:\n%s"
                                     % (timeout, console[-4000:]))
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
        if log_dir:
            os.makedirs(log_dir, exist_ok=True)
            with open(os.path.join(log_dir, "console.txt"), "w") as f:
                f.write(console)
        files = parse_console_files(console)
        if "ORVANE-GUEST-DONE" not in console:
            raise AssertionError("guest stopped before the end; console tail:\n" + console[-4000:])
        results = []
        for i, s in enumerate(steps):
            rc = files.get("step%d.rc" % i)
            results.append(StepResult(s, int(rc.decode().strip()) if rc else None,
                                      files.get("step%d.out" % i, b"").decode("utf-8", "replace"),
                                      files.get("step%d.err" % i, b"").decode("utf-8", "replace")))
        if log_dir:
            for name, data in files.items():
                with open(os.path.join(log_dir, name), "wb") as f:
                    f.write(data)
        return GuestRun(results, files, console)


def parse_console_files(console):
    files, name, chunks = {}, None, []
    for line in console.splitlines():
        line = line.strip("\r")
        if line.startswith("ORVANE-GUEST-FILE-BEGIN "):
            name, chunks = line.split(" ", 1)[1].strip(), []
        elif line == "ORVANE-GUEST-FILE-END" and name is not None:
            files[name] = base64.b64decode("".join(chunks))
            name = None
        elif name is not None:
            chunks.append(line.strip())
    return files


def scsi_cd(image=None, index=0):
    """QEMU's own read-only CD/DVD-ROM on a virtio-scsi bus; no image = an empty tray."""
    drive = "if=none,id=cd%d,media=cdrom" % index
    if image:
        drive += ",format=raw,readonly=on,file=" + image
    return ["-drive", drive, "-device", "scsi-cd,drive=cd%d,bus=scsi0.0" % index]


def virtio_scsi_bus():
    return ["-device", "virtio-scsi-pci,id=scsi0"]
