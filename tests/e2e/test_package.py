"""The package as an administrator gets it: unpacked into a folder whose path
has a space and a non-ASCII letter, checked against its sums, installed from
there, asked for a report with the packaged client, removed."""
import hashlib
import os
import shutil
import subprocess
import unittest
import zipfile

from harness import (DRIVES, PREFIX, SERVICE_RUNNING, from_hex, keep_prefix_alive, probe,
                     release_prefix, run, text, utf8_environment)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
VERSION = os.environ["KORVEX_VERSION"]
FOLDER = "Korvex Prüfung"


def setUpModule():
    keep_prefix_alive()


def tearDownModule():
    release_prefix()


class Package(unittest.TestCase):
    def test_unpacked_package_installs_serves_and_removes(self):
        made = subprocess.run([os.path.join(ROOT, "script", "package")], cwd=ROOT,
                              capture_output=True, text=True, timeout=600)
        self.assertEqual(made.returncode, 0, made.stderr)
        package = os.path.join(ROOT, [line for line in made.stdout.splitlines()
                                      if line.endswith(".zip")][-1])
        self.assertEqual(os.path.basename(package), f"KorvexSvc-{VERSION}-win64.zip")

        target = os.path.join(PREFIX, "drive_c", FOLDER)
        shutil.rmtree(target, ignore_errors=True)
        with zipfile.ZipFile(package) as archive:
            archive.extractall(target)
        unpacked = os.path.join(target, f"KorvexSvc-{VERSION}-win64")
        self.assertEqual(sorted(os.listdir(unpacked)),
                         ["KorvexReport.exe", "KorvexSvc.exe", "README.md", "SHA256SUMS", "docs"])

        with open(os.path.join(unpacked, "SHA256SUMS"), encoding="utf-8") as sums:
            lines = sums.read().splitlines()
        self.assertEqual(len(lines), 4)
        for line in lines:
            digest, name = line.split("  ", 1)
            with open(os.path.join(unpacked, name), "rb") as packed:
                self.assertEqual(hashlib.sha256(packed.read()).hexdigest(), digest, name)

        windows_folder = f"C:\\{FOLDER}\\KorvexSvc-{VERSION}-win64"
        service = windows_folder + "\\KorvexSvc.exe"
        client = windows_folder + "\\KorvexReport.exe"
        env = utf8_environment()
        run(service, "-remove", env=env)
        done = run(service, "-install", env=env)
        try:
            self.assertEqual(text(done.stdout), "Korvex Service installed.\n")
            code, values = probe("eventsource")
            self.assertEqual(from_hex(values["message_file_hex"]), service + "\0")
            code, values = probe("start")
            self.assertEqual((code, values.get("state")), (0, str(SERVICE_RUNNING)), values)
            done = run(client, "--bytes", env=env)
            self.assertEqual(done.returncode, 0, done.stderr)
            rows = text(done.stdout).splitlines()[1:]
            self.assertEqual({row[:2] for row in rows}, {letter + ":" for letter in DRIVES})
        finally:
            done = run(service, "-remove", env=env)
        self.assertEqual(text(done.stdout), "Korvex Service removed.\n")
        shutil.rmtree(target, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
