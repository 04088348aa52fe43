"""KorvexReport.exe against the real service under Wine's service manager,
against stand-in servers and against saved messages."""
import json
import os
import time
import unittest

from harness import (BIN, DRIVES, FIXTURES, PROBE, SERVICE_RUNNING, disk_figures, install_copy,
                     keep_prefix_alive, pipe_is_free, probe, release_prefix, run, start, text,
                     wait_until)

CLIENT = os.path.join(BIN, "KorvexReport.exe")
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


def client(*args):
    done = run(CLIENT, *args)
    return done.returncode, text(done.stdout), text(done.stderr)


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class AgainstTheService(unittest.TestCase):
    def setUp(self):
        code, values = probe("start")
        self.assertEqual((code, values.get("state")), (0, str(SERVICE_RUNNING)), values)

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


class Failures(unittest.TestCase):
    def test_service_not_running(self):
        self.assertTrue(pipe_is_free())
        code, out, err = client()
        self.assertEqual(code, 3)
        self.assertEqual(out, "")
        self.assertRegex(err, r"^KorvexReport: the Korvex Service is not running .*\n$")

    def test_bad_arguments(self):
        for args in (["--nope"], ["a", "b"], ["evil\\pipe\\other"], ["--save"]):
            with self.subTest(args):
                code, out, err = client(*args)
                self.assertEqual(code, 2)
                self.assertRegex(err, r"^KorvexReport: .* \(see --help\)\n$")

    def test_help(self):
        code, out, _ = client("--help")
        self.assertEqual(code, 0)
        self.assertTrue(out.startswith("usage: KorvexReport [SERVER]"))

    def test_pipe_busy_past_the_wait(self):
        # The single instance is taken by another client that keeps it.
        fake = start(PROBE, "fake", "--size", "15816")
        holder = None
        try:
            self.assertEqual(fake.stdout.readline().strip(), b"listening=1")
            holder = start(PROBE, "read", "--hold", "9000")
            self.assertEqual(holder.stdout.readline().strip(), b"opened=1")
            began = time.monotonic()
            code, _, err = client()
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
