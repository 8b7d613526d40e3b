"""What the guest tests share: the binaries under test, a work folder per test, the same commands
run on the host against the emulated recorder, and the differential replay of a guest's trace."""

import json
import os
import shutil
import subprocess
import sys
import unittest

import guest

ORVANE = os.environ.get("ORVANE_BIN", "")
REPLAY = os.environ.get("ORVANE_MMC_REPLAY", "")
WORK = os.environ.get("ORVANE_HW_WORK", "/tmp/orvane-hw")
TRACE = "/out/scsi.trace"  # where the guest's orvane writes its command trace


def work_dir(name):
    d = os.path.join(WORK, name)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    return d


def make_guest():
    if not ORVANE or not os.path.exists(ORVANE):
        raise AssertionError("ORVANE_BIN does not name the orvane binary")
    try:
        return guest.Guest(ORVANE, WORK)
    except guest.Unavailable as e:
        raise unittest.SkipTest(str(e))


def traced(cmd):
    """A guest step that runs orvane with the control's log and the command trace on."""
    return "ORVANE_SCSI_TRACE=%s %s" % (TRACE, cmd)


def host_orvane(args, state, env_extra=None, check=True):
    """orvane on the host with one emulated drive D in `state` (its own folder)."""
    env = dict(os.environ)
    env.update({"ORVANE_DRIVES": "D=sim:dvd-writer@" + state,
                "XDG_STATE_HOME": os.path.join(state, "xdg"), "TZ": "UTC"})
    env.update(env_extra or {})
    p = subprocess.run([ORVANE] + args, capture_output=True, text=True, env=env)
    if check and p.returncode != 0:
        raise AssertionError("host: orvane %s -> %d\n%s%s" % (" ".join(args), p.returncode,
                                                             p.stdout, p.stderr))
    return p


def emulated(medium, state, profile="dvd-writer"):
    """A fresh emulated drive D of `profile` holding `medium` (the emulator's medium grammar)."""
    shutil.rmtree(state, ignore_errors=True)
    os.makedirs(state)
    env = {"ORVANE_DRIVES": "D=sim:%s@%s" % (profile, state)}
    host_orvane(["virtual", "insert", "D", medium], state, env)
    return env


def make_image(tool_args, out_dir, name):
    """An .iso made on the host by `tool_args` + ["-o", path] (orvane mkiso or xorriso)."""
    image = os.path.join(out_dir, name)
    p = subprocess.run(tool_args + ["-o", image], capture_output=True, text=True)
    if p.returncode != 0:
        raise AssertionError("%s -> %d: %s" % (" ".join(tool_args), p.returncode, p.stderr))
    return image


def mkiso(out_dir, name, *args):
    return make_image([ORVANE, "mkiso"] + list(args), out_dir, name)


def json_of(step):
    try:
        return json.loads(step.stdout)
    except ValueError:
        raise AssertionError("not JSON: %r" % step)


def replay(case, trace_bytes, profile, medium, out_dir, written_image=None, drive=None):
    """Replays the peer's commands against the emulated recorder given the same medium; every
    difference in a field the engine reads must be a known peer quirk."""
    if not REPLAY or not os.path.exists(REPLAY):
        case.fail("ORVANE_MMC_REPLAY does not name the replay tool")
    if not trace_bytes:
        case.fail("the guest wrote no command trace")
    trace = os.path.join(out_dir, "peer.trace")
    with open(trace, "wb") as f:
        f.write(trace_bytes)
    report = os.path.join(out_dir, "replay%s.json" % ("-" + drive if drive else ""))
    cmd = [REPLAY, "--trace", trace, "--profile", profile, "--medium", medium, "--json", report]
    if written_image:
        cmd += ["--written-image", written_image]
    if drive:
        cmd += ["--drive", drive]
    p = subprocess.run(cmd, capture_output=True, text=True)
    case.assertEqual(p.returncode, 0, "emulator and peer differ beyond the known quirks:\n%s%s"
                     % (p.stdout, p.stderr))
    with open(report) as f:
        return json.load(f)


def main():
    """unittest's runner, with CTest's skip code when every test of the run was skipped."""
    prog = unittest.main(exit=False, verbosity=2)
    r = prog.result
    if not r.wasSuccessful():
        sys.exit(1)
    if r.testsRun > 0 and len(r.skipped) == r.testsRun:
        for _, reason in r.skipped:
            print("SKIPPED:", reason)
        sys.exit(guest.SKIP)
    sys.exit(0)
