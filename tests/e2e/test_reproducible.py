"""Two builds of one commit, in folders of different names, make the same
bytes: both executables, the zip and the MSI."""
import filecmp
import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
VERSION = os.environ["KORVEX_VERSION"]


def checkout(target):
    """The commit of this tree (or the tree itself, outside git) at target."""
    if os.path.isdir(os.path.join(ROOT, ".git")):
        subprocess.run(["git", "clone", "--quiet", "--no-local", ROOT, target], check=True)
    else:
        shutil.copytree(ROOT, target, ignore=shutil.ignore_patterns("build"))


def build_packages(source):
    env = dict(os.environ)
    for setting in ("KORVEX_VERSION_OVERRIDE", "KORVEX_SIGN_PFX", "KORVEX_SIGN_PASSWORD_FILE",
                    "SOURCE_DATE_EPOCH"):
        env.pop(setting, None)
    # The programs only: the tests would double the time and are not shipped.
    subprocess.run(["cmake", "-S", source, "-B", os.path.join(source, "build"),
                    "-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake",
                    "-DCMAKE_BUILD_TYPE=Release", "-DKORVEX_BUILD_TESTS=OFF"],
                   cwd=source, check=True, capture_output=True, env=env)
    made = subprocess.run([os.path.join(source, "script", "package")], cwd=source, env=env,
                          capture_output=True, text=True, timeout=1800)
    if made.returncode != 0:
        raise AssertionError(made.stderr)


class Reproducible(unittest.TestCase):
    def test_two_builds_in_other_folders_are_the_same_bytes(self):
        with tempfile.TemporaryDirectory() as top:
            first = os.path.join(top, "korvex")
            second = os.path.join(top, "another folder, longer")
            checkout(first)
            checkout(second)
            build_packages(first)
            build_packages(second)
            for name in ("bin/KorvexSvc.exe", "bin/KorvexReport.exe",
                         f"KorvexSvc-{VERSION}-win64.zip", f"KorvexSvc-{VERSION}-x64.msi",
                         f"KorvexSvc-{VERSION}.sha256"):
                with self.subTest(name):
                    self.assertTrue(filecmp.cmp(os.path.join(first, "build", name),
                                                os.path.join(second, "build", name),
                                                shallow=False), name)


if __name__ == "__main__":
    unittest.main()
