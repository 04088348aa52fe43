"""KorvexReport.exe against the real service under Wine's service manager,
against stand-in servers and against saved messages."""
import glob
import json
import os
import struct
import time
import unittest

from harness import (CLIENT, DRIVES, FIXTURES, PROBE, SERVICE_RUNNING, disk_figures,
                     install_copy, keep_prefix_alive, limit_file_size, pipe_is_free, probe,
                     release_prefix, run, start, text, utf8_environment, wait_until,
                     windows_path)

INSTALLED = None
SAVED = os.path.join(FIXTURES, "client-saved.bin")
TYPE_NAMES = {2: "removable", 3: "fixed", 4: "network", 5: "CD-ROM"}


def setUpModule():
    global INSTALLED
    keep_prefix_alive()
    INSTALLED = install_copy("KorvexClientTest")


def tearDownModule():
    run(INSTALLED, "-remove")
    release_prefix()


def client(*args, **options):
    done = run(CLIENT, *args, env=utf8_environment(), **options)
    return done.returncode, text(done.stdout), text(done.stderr)


def start_service(test):
    code, values = probe("start")
    test.assertEqual((code, values.get("state")), (0, str(SERVICE_RUNNING)), values)


def leftovers(folder):
    """Temporary files of a save that did not finish."""
    return glob.glob(os.path.join(folder, "*.tmp"))


def hostile_message():
    """A report whose C: label and file system hold terminal escape sequences."""
    message = bytearray(15816)
    struct.pack_into("<I", message, 0, 1 << 2)
    entry = 8 + 608 * 2
    struct.pack_into("<I", message, entry, 3)
    label = "\x1b]0;owned\x07\x1b[2J\x1b[31mred\x9b0m".encode("utf-16-le")
    message[entry + 4:entry + 4 + len(label)] = label
    file_system = "NT\x1bFS".encode("utf-16-le")
    message[entry + 524:entry + 524 + len(file_system)] = file_system
    struct.pack_into("<QQ", message, entry + 592, 1 << 30, 1 << 29)
    return bytes(message)


class AgainstTheService(unittest.TestCase):
    def setUp(self):
        start_service(self)

    def tearDown(self):
        self.assertTrue(wait_until(pipe_is_free, 5))

    def test_table_shows_every_fixture_drive(self):
        code, out, err = client("--bytes", "--save", windows_path(SAVED))
        self.assertEqual(code, 0, err)
        lines = out.splitlines()
        self.assertEqual(lines[0].split(), ["Drive", "Type", "Label", "File", "system", "Size",
                                            "Free", "Use%"])
        rows = {line[:2]: line for line in lines[1:]}
        self.assertEqual(set(rows), {letter + ":" for letter in DRIVES})
        for letter, (drive_type, label, file_system, folder) in DRIVES.items():
            row = rows[letter + ":"]
            self.assertIn(TYPE_NAMES[drive_type], row)
            self.assertIn(file_system, row)
            if label:
                self.assertIn(label, row)
            if folder is not None:
                self.assertIn(str(disk_figures(folder)[0]), row, "exact total bytes")
        self.assertEqual(os.path.getsize(SAVED), 15816)

        # The saved message decodes the same way, without the service.
        code, again, err = client("--file", windows_path(SAVED), "--bytes")
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(again, out)

    def test_json_holds_exact_figures_of_every_drive(self):
        code, out, err = client("--json")
        self.assertEqual(code, 0, err)
        document = json.loads(out)
        self.assertEqual(document["source"], ".", "this machine")
        drives = {drive["letter"]: drive for drive in document["drives"]}
        self.assertEqual(set(drives), set(DRIVES))
        mask = sum(1 << (ord(letter) - ord("A")) for letter in DRIVES)
        self.assertEqual(document["driveMask"], mask)
        for letter, (drive_type, label, file_system, folder) in DRIVES.items():
            drive = drives[letter]
            self.assertEqual((drive["driveType"], drive["label"], drive["fileSystem"]),
                             (drive_type, label, file_system), letter)
            if folder is None:
                self.assertEqual(drive["totalBytes"], 0)
            else:
                self.assertEqual(drive["totalBytes"], disk_figures(folder)[0], letter)


class SavingAndArguments(unittest.TestCase):
    """What KorvexReport does to the user's files and to the service's one report."""

    def tearDown(self):
        self.assertTrue(wait_until(pipe_is_free, 5))

    def folder(self, name):
        path = os.path.join(FIXTURES, name)
        os.makedirs(path, exist_ok=True)
        for leftover in os.listdir(path):
            os.remove(os.path.join(path, leftover))
        return path

    def test_unicode_file_names_are_used_exactly(self):
        folder = self.folder("unicode-saves")
        for name in ("\u03a9saved.bin", "\u65e5\u672c.bin"):
            with self.subTest(name):
                start_service(self)
                target = os.path.join(folder, name)
                code, out, err = client("--save", windows_path(target))
                self.assertEqual(code, 0, err)
                self.assertEqual(os.path.getsize(target), 15816)
                code, again, err = client("--file", windows_path(target))
                self.assertEqual((code, err), (0, ""))
                self.assertEqual(again, out)
        self.assertEqual(sorted(os.listdir(folder)), sorted(["\u03a9saved.bin", "\u65e5\u672c.bin"]))

    def test_save_into_a_missing_folder_is_refused_before_the_service_is_asked(self):
        start_service(self)
        target = os.path.join(FIXTURES, "no-such-folder", "report.bin")
        for args in (["--save", windows_path(target)], ["--output", windows_path(target)],
                     ["--check", "--output", windows_path(target)]):
            with self.subTest(args):
                code, out, err = client(*args)
                said = out if "--check" in args else err
                self.assertEqual(code, 3 if "--check" in args else 2, said)
                self.assertRegex(said, r'^(KorvexReport: |KORVEX UNKNOWN - )--(save|output) '
                                       r'".*report\.bin": no file can be made in the folder '
                                       r'".*no-such-folder": .+\n$')
                self.assertFalse(os.path.exists(os.path.dirname(target)))
        code, out, err = client()
        self.assertEqual(code, 0, "the report is still there for the next client: " + err)
        self.assertTrue(out.startswith("Drive  Type"), out)

    def test_a_save_cut_short_leaves_the_existing_file_as_it_was(self):
        folder = self.folder("cut-short")
        target = os.path.join(folder, "report.bin")
        with open(target, "wb") as old:
            old.write(b"the report of yesterday")
        start_service(self)
        code, out, err = client("--save", windows_path(target), preexec_fn=limit_file_size(8192))
        self.assertEqual(code, 7, err)
        self.assertTrue(out.startswith("Drive  Type"), "shown before the save")
        self.assertIn("cannot save the report to", err)
        with open(target, "rb") as kept:
            self.assertEqual(kept.read(), b"the report of yesterday")
        self.assertEqual(leftovers(folder), [], "the temporary file is removed")

    def test_bad_arguments_leave_the_report_for_the_next_client(self):
        folder = self.folder("bad-arguments")
        start_service(self)
        for args in (["--file", "--json"], ["--save", ""], ["--json", "--json"],
                     ["--save", "a.bin", "--save", "b.bin"], ["--save", windows_path(folder)],
                     ["--save", "CON"], ["--save", "COM1"], ["--file", windows_path(folder)],
                     ["--file", "CON"], ["--file", "COM1"],
                     # The service's own pipe, by every name that reaches it.
                     ["--servers-from", "\\\\.\\pipe\\korvexsvc"],
                     ["--file", "\\\\?\\pipe\\korvexsvc"],
                     ["--file", "\\\\?\\GLOBALROOT\\Device\\NamedPipe\\korvexsvc"],
                     ["--save", "\\\\?\\pipe\\korvexsvc"],
                     ["--output", "//./PIPE/korvexsvc"],
                     ["--servers-from", windows_path(folder)], ["--servers-from", "NUL"]):
            with self.subTest(args):
                code, out, err = client(*args)
                self.assertEqual(code, 2, err)
                self.assertEqual(out, "")
                self.assertEqual(err.count("\n"), 1, err)
        code, values = probe("status")
        self.assertEqual(values["state"], str(SERVICE_RUNNING), "still waiting for its client")
        code, out, err = client()
        self.assertEqual(code, 0, err)

    def test_output_that_cannot_be_written_is_a_failure(self):
        saved = os.path.join(self.folder("full-output"), "report.bin")
        with open(saved, "wb") as message:
            message.write(hostile_message())
        with open("/dev/full", "wb") as full:
            code, _, err = client("--file", windows_path(saved), stdout_file=full)
        self.assertEqual(code, 7, err)
        self.assertIn("could not be written", err)

        # A reader that has gone: the pipe is closed before the client writes.
        reader, writer = os.pipe()
        os.close(reader)
        with os.fdopen(writer, "wb") as closed:
            code, _, err = client("--file", windows_path(saved), stdout_file=closed)
        self.assertEqual(code, 7, err)

    def test_unreadable_saved_file_is_a_failure_not_a_malformed_message(self):
        code, out, err = client("--file", windows_path(os.path.join(FIXTURES, "absent.bin")))
        self.assertEqual(code, 7, err)
        self.assertIn('cannot read "', err)


class Failures(unittest.TestCase):
    def test_service_not_running(self):
        self.assertTrue(pipe_is_free())
        code, out, err = client()
        self.assertEqual(code, 3)
        self.assertEqual(out, "")
        self.assertRegex(err, r"^KorvexReport: the Korvex Service is not running .*\n$")

    def test_bad_arguments(self):
        for args in (["--nope"], ["a", "b", "--save", "x.bin"], ["evil\\pipe\\other"],
                     ["--save"], ["--timeout", "0"], ["--csv", "--json"]):
            with self.subTest(args):
                code, out, err = client(*args)
                self.assertEqual(code, 2)
                self.assertRegex(err, r"^KorvexReport: .* \(see --help\)\n$")

    def test_help(self):
        code, out, _ = client("--help")
        self.assertEqual(code, 0)
        self.assertTrue(out.startswith("usage: KorvexReport [--start] [--timeout SECONDS]"))
        self.assertIn("8 the pipe belongs to another account", out)
        self.assertIn("9 when some failed", out)

    def test_pipe_busy_past_the_wait(self):
        # The single instance is taken by another client that keeps it.
        fake = start(PROBE, "fake", "--size", "15816")
        holder = None
        try:
            self.assertEqual(fake.stdout.readline().strip(), b"listening=1")
            holder = start(PROBE, "read", "--hold", "9000")
            self.assertEqual(holder.stdout.readline().strip(), b"opened=1")
            began = time.monotonic()
            code, _, err = client("--timeout", "5")
            self.assertEqual(code, 5, err)
            self.assertIn("busy", err)
            self.assertGreater(time.monotonic() - began, 4.0, "waited for the pipe")
        finally:
            for process in (holder, fake):
                if process is not None:
                    process.kill()
                    process.communicate()

    def test_message_of_the_wrong_size_from_a_stand_in_server(self):
        for size, problem in ((100, "the message is 100 bytes, not 15816"),
                              (20000, "the message is longer than 15816 bytes")):
            with self.subTest(size):
                fake = start(PROBE, "fake", "--size", str(size))
                try:
                    self.assertEqual(fake.stdout.readline().strip(), b"listening=1")
                    code, out, err = client()
                    self.assertEqual(code, 6)
                    self.assertEqual(err, f"KorvexReport: malformed report: {problem}\n")
                finally:
                    fake.kill()
                    fake.communicate()

    def test_a_pipe_owned_by_another_account_is_not_read(self):
        for owner, name in (("BU", "Users"), ("WD", "Everyone")):
            with self.subTest(owner):
                fake = start(PROBE, "fake", "--size", "15816", "--owner", owner)
                try:
                    self.assertEqual(fake.stdout.readline().strip(), b"listening=1")
                    code, out, err = client()
                finally:
                    fake.kill()
                    fake.communicate()
                self.assertEqual(code, 8, err)
                self.assertEqual(out, "")
                self.assertIn(" belongs to ", err)
                self.assertIn(name, err)
                self.assertIn("nothing was read", err)
                self.assertTrue(wait_until(pipe_is_free, 5))

    def test_stand_in_server_cannot_steer_the_terminal(self):
        path = os.path.join(FIXTURES, "hostile.bin")
        with open(path, "wb") as saved:
            saved.write(hostile_message())
        fake = start(PROBE, "fake", "--message", path)
        try:
            self.assertEqual(fake.stdout.readline().strip(), b"listening=1")
            done = run(CLIENT)
        finally:
            fake.kill()
            fake.communicate()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertNotIn(b"\x1b", done.stdout)
        self.assertNotIn(b"\x07", done.stdout)
        self.assertNotIn("\x9b".encode(), done.stdout)
        row = text(done.stdout).splitlines()[1]
        self.assertIn("\ufffd]0;owned\ufffd\ufffd[2J\ufffd[31mred\ufffd0m", row)
        self.assertIn("NT\ufffdFS", row)

    def test_malformed_saved_messages(self):
        good = bytearray(15816)
        good[0] = 0x04  # C: present, all else zero
        cases = {
            "short": bytes(good[:-1]),
            "long": bytes(good) + b"\0",
            "header gap": bytes(good[:4]) + b"\1" + bytes(good[5:]),
            "absent drive": bytes(good[:8]) + b"\3" + bytes(good[9:]),
        }
        for name, message in cases.items():
            with self.subTest(name):
                path = os.path.join(FIXTURES, "malformed.bin")
                with open(path, "wb") as saved:
                    saved.write(message)
                code, out, err = client("--file", windows_path(path))
                self.assertEqual(code, 6)
                self.assertEqual(out, "")
                self.assertTrue(err.startswith("KorvexReport: malformed report: "), err)


if __name__ == "__main__":
    unittest.main()
