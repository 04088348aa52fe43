"""Runs the real executables under Wine in the tests' private prefix.

The prefix, its fixture drives and the environment come from ctest (see
tests/CMakeLists.txt and prepare_prefix.sh).
"""
import contextlib
import os
import resource
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import unittest

BIN = os.environ["KORVEX_BIN"]
FIXTURES = os.environ["KORVEX_FIXTURES"]
PREFIX = os.environ["WINEPREFIX"]
SERVICE = os.path.join(BIN, "KorvexSvc.exe")
PROBE = os.path.join(BIN, "KorvexProbe.exe")
CLIENT = os.path.join(BIN, "KorvexReport.exe")

REPORT_SIZE = 15816
ENTRY_SIZE = 608

SERVICE_STOPPED = 1
SERVICE_RUNNING = 4

# The fixture drives: letter -> (drive type, label, file system, folder whose
# Linux file system gives the sizes, or None when the drive has no medium).
DRIVES = {
    "C": (3, "", "NTFS", os.path.join(PREFIX, "drive_c")),
    "D": (3, "KORVEX DATA", "NTFS", os.path.join(FIXTURES, "labelled")),
    "E": (3, "", "NTFS", os.path.join(FIXTURES, "unlabelled")),
    "F": (2, '=HYPERLINK("http://x","y")', "NTFS", os.path.join(FIXTURES, "floppy")),
    "N": (4, "SHARE", "NTFS", os.path.join(FIXTURES, "network")),
    "R": (5, "", "CDFS", None),
    "Z": (3, "", "NTFS", "/"),
}


def wine_environment():
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    return env


def utf8_environment():
    """Arguments reach Wine through the Unix locale: with UTF-8 any name a test
    passes arrives as the same UTF-16."""
    env = wine_environment()
    env["LC_ALL"] = "C.UTF-8"
    return env


def run(program, *args, timeout=60, env=None, preexec_fn=None, stdout_file=None):
    """Runs a Windows program to its end; returns the CompletedProcess.

    Its output goes through files, not pipes: a Wine program that happens to
    bring up the prefix's services hands its output on to them, and a pipe
    would then never reach its end."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        done = subprocess.run(["wine", program, *args], stdout=stdout_file or out, stderr=err,
                              timeout=timeout, stdin=subprocess.DEVNULL,
                              env=env or wine_environment(), preexec_fn=preexec_fn)
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(done.args, done.returncode, out.read(), err.read())


def start(program, *args, **kwargs):
    """Starts a Windows program and returns its Popen; the Unix process is the
    Windows process, so signals sent to it reach its console handler."""
    return subprocess.Popen(["wine", program, *args], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=wine_environment(), **kwargs)


_keeper = None
_keeper_log = None


def keep_prefix_alive():
    """Starts a long-lived Wine process for the module's tests.

    With no Wine process alive the prefix's server and its services.exe end
    between two tests, and the next program started brings them up again with
    its own standard output inherited, so reading that output never ends.
    services.exe also takes any service it runs with it when it ends.
    """
    global _keeper, _keeper_log
    # A fresh server, so that services.exe, and every service it starts,
    # inherits the keeper's standard error and its Wine debug channels: the
    # service's event-log entries then land in the keeper's log.
    subprocess.run(["wineserver", "-k"], env=wine_environment(), check=False)
    subprocess.run(["wineserver", "-w"], env=wine_environment(), check=False)
    _keeper_log = open(os.path.join(FIXTURES, "keeper.err"), "w+b")
    env = wine_environment()
    env["WINEDEBUG"] = "-all,err+eventlog"
    _keeper = subprocess.Popen(["wine", PROBE, "sleep", "3600000"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=_keeper_log, env=env)
    # Up, with the prefix's services, once it says so.
    _keeper.stdout.readline()


def service_event_log():
    """What the service processes wrote to the event log since the keeper began."""
    _keeper_log.flush()
    with open(os.path.join(FIXTURES, "keeper.err"), "rb") as log:
        return [line for line in log.read().decode("utf-8", "replace").splitlines()
                if "eventlog" in line]


def release_prefix():
    if _keeper is not None:
        _keeper.kill()
        _keeper.wait()
        _keeper_log.close()


def probe(*args, timeout=60):
    """Runs the probe; returns (exit code, {key: value})."""
    done = run(PROBE, *args, timeout=timeout)
    values = {}
    for line in done.stdout.decode("utf-8", "replace").splitlines():
        key, sep, value = line.partition("=")
        if sep:
            values.setdefault(key, value.strip())
            if key == "ace":
                values.setdefault("aces", []).append(value.strip())
    if not values and done.returncode != 0:
        # Nothing came from the probe itself: what Wine said instead shows in
        # the assertion that fails.
        values["stderr"] = done.stderr.decode("utf-8", "replace")[-2000:]
    return done.returncode, values


def text(output):
    """Console output as text with the console's CR LF line ends as \\n."""
    return output.decode("utf-8", "replace").replace("\r\n", "\n")


def read_report(path=None, **options):
    """Reads one message from the pipe; returns (values, message bytes)."""
    out = path or os.path.join(FIXTURES, "message.bin")
    if os.path.exists(out):
        os.remove(out)
    args = ["read", "--out", out]
    for name, value in options.items():
        args += ["--" + name.replace("_", "-"), str(value)]
    code, values = probe(*args)
    values["exit"] = code
    message = b""
    if os.path.exists(out):
        with open(out, "rb") as saved:
            message = saved.read()
    return values, message


def decode(message):
    """The message as (mask, {letter: (type, label, fs, total, free, raw entry)})."""
    mask, reserved = struct.unpack_from("<II", message, 0)
    entries = {}
    for n in range(26):
        raw = message[8 + ENTRY_SIZE * n: 8 + ENTRY_SIZE * (n + 1)]
        drive_type, = struct.unpack_from("<I", raw, 0)
        label = raw[4:524].decode("utf-16-le").split("\0")[0]
        file_system = raw[524:588].decode("utf-16-le").split("\0")[0]
        gap, total, free = struct.unpack_from("<IQQ", raw, 588)
        entries[chr(ord("A") + n)] = (drive_type, label, file_system, total, free, raw, gap)
    return mask, reserved, entries


def disk_figures(folder):
    """Total and free bytes of a folder's Linux file system, as Wine reports them."""
    st = os.statvfs(folder)
    return st.f_blocks * st.f_frsize, st.f_bavail * st.f_frsize


def wait_until(predicate, timeout, interval=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(interval)
    return predicate()


def pipe_is_free():
    """True when no instance of the report pipe exists (asked without connecting)."""
    code, values = probe("exists")
    return code == 1 and values.get("wait_error") == "2"


def wait_for_pipe(timeout=10):
    """Waits, without connecting, until an instance of the report pipe listens."""
    code, _ = probe("exists", "--wait", str(int(timeout * 1000)))
    return code == 0


def interrupt(process):
    """Ctrl+C, as a terminal delivers it to a Wine console program."""
    process.send_signal(signal.SIGINT)


class DriveFixtureChecks(unittest.TestCase):
    """Checks a message against the prefix's fixture drives."""

    SIZE_TOLERANCE = 64 * 1024 * 1024

    def assert_matches_fixtures(self, message):
        self.assertEqual(len(message), REPORT_SIZE)
        mask, reserved, entries = decode(message)
        self.assertEqual(reserved, 0)
        present = {chr(ord("A") + n) for n in range(26) if mask >> n & 1}
        self.assertEqual(present, set(DRIVES), "drive letters of the prefix")
        self.assertEqual(mask >> 26, 0)
        for letter, entry in entries.items():
            drive_type, label, file_system, total, free, raw, gap = entry
            if letter not in DRIVES:
                self.assertEqual(raw, bytes(ENTRY_SIZE), f"absent {letter}: all zero")
                continue
            want_type, want_label, want_fs, folder = DRIVES[letter]
            self.assertEqual((drive_type, label, file_system), (want_type, want_label, want_fs),
                             f"drive {letter}:")
            self.assertEqual(gap, 0, f"gap of {letter}:")
            label_units = raw[4:524]
            self.assertEqual(label_units[2 * len(label):], bytes(520 - 2 * len(label)),
                             f"label tail of {letter}:")
            if folder is None:
                self.assertEqual((total, free), (0, 0), f"drive {letter}: has no medium")
            else:
                want_total, want_free = disk_figures(folder)
                self.assertEqual(total, want_total, f"total of {letter}:")
                self.assertAlmostEqual(free, want_free, delta=self.SIZE_TOLERANCE,
                                       msg=f"free bytes of {letter}:")


def install_copy(folder):
    """Installs a copy of KorvexSvc.exe from C:\\<folder> as the service; returns
    its Windows path. Any earlier registration is removed first."""
    os.makedirs(os.path.join(PREFIX, "drive_c", folder), exist_ok=True)
    shutil.copy(SERVICE, os.path.join(PREFIX, "drive_c", folder))
    installed = "C:\\" + folder + "\\KorvexSvc.exe"
    run(installed, "-remove")
    run(installed, "-install")
    return installed


@contextlib.contextmanager
def squatting(*options):
    """Runs a squatter on the pipe name for the block; yields it once it holds the name."""
    squatter = start(PROBE, "squat", "--hold", "10000", *options)
    try:
        # Its own word, not a pipe wait: the squatter never listens.
        line = squatter.stdout.readline().strip()
        if line != b"squatting=1":
            raise AssertionError(f"squatter failed: {line!r}")
        yield squatter
    finally:
        squatter.kill()
        squatter.communicate()
    wait_until(pipe_is_free, 5)


def windows_path(path):
    """The Windows name of a Linux path, through Wine's Z: drive."""
    return "Z:" + path.replace("/", "\\")


def from_hex(units):
    """UTF-16 text the probe printed as hexadecimal units."""
    return bytes.fromhex(units).decode("utf-16-be")


def limit_file_size(limit):
    """For preexec_fn: files may grow to limit bytes; the write past it fails
    instead of killing the process."""
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply
