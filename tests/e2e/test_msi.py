"""The Windows Installer package as a fleet deploys it, each case in a fresh
Wine prefix: msiexec installs, registers and serves; a custom folder works
the same; a newer version replaces the older; an older one is refused; and
msiexec /x leaves nothing behind. The registration is compared with what
-install writes, field by field."""
import os
import shutil
import subprocess
import unittest

from harness import BIN, CLIENT, PROBE, SERVICE, text, windows_path

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
VERSION = os.environ["KORVEX_VERSION"]
NEWER = "9.8.7"
PREFIXES = os.path.join(os.path.dirname(BIN), "msi-prefixes")
DEFAULT_FOLDER = "C:\\Program Files\\Korvex"
UNINSTALL = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"


def make_package(version=None):
    env = dict(os.environ)
    env.pop("KORVEX_SIGN_PFX", None)
    env.pop("KORVEX_SIGN_PASSWORD_FILE", None)
    if version is not None:
        env["KORVEX_VERSION_OVERRIDE"] = version
    made = subprocess.run([os.path.join(ROOT, "script", "package")], cwd=ROOT, env=env,
                          capture_output=True, text=True, timeout=1200)
    if made.returncode != 0:
        raise AssertionError(made.stderr)
    return os.path.join(ROOT, [line for line in made.stdout.splitlines()
                               if line.endswith(".msi")][-1])


class FreshPrefix:
    """A Wine prefix of its own, with a program that keeps its services alive."""

    def __init__(self, name, utf8_code_page=False):
        self.path = os.path.join(PREFIXES, name)
        self.utf8_code_page = utf8_code_page
        self.env = dict(os.environ, WINEPREFIX=self.path, WINEDEBUG="-all", LC_ALL="C.UTF-8",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self.keeper = None

    def __enter__(self):
        shutil.rmtree(self.path, ignore_errors=True)
        os.makedirs(self.path)
        subprocess.run(["wineboot", "-i"], env=self.env, capture_output=True, timeout=300)
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=300)
        if self.utf8_code_page:
            # Wine's msiexec reads its command line in the ANSI code page (Windows'
            # takes it in UTF-16): a property with letters beyond it needs UTF-8 there.
            subprocess.run(["wine", "reg", "add", "HKLM\\System\\CurrentControlSet\\Control\\Nls"
                            "\\CodePage", "/v", "ACP", "/t", "REG_SZ", "/d", "65001", "/f"],
                           env=self.env, capture_output=True, timeout=120)
            subprocess.run(["wineserver", "-k"], env=self.env, check=False)
            subprocess.run(["wineserver", "-w"], env=self.env, check=False)
        self.keeper = subprocess.Popen(["wine", PROBE, "sleep", "3600000"],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL, env=self.env)
        self.keeper.stdout.readline()
        return self

    def __exit__(self, *failure):
        self.keeper.kill()
        self.keeper.wait()
        subprocess.run(["wineserver", "-k"], env=self.env, check=False)
        shutil.rmtree(self.path, ignore_errors=True)

    def run(self, program, *args, timeout=180):
        done = subprocess.run(["wine", program, *args], env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=timeout)
        return done.returncode, text(done.stdout), text(done.stderr)

    def msiexec(self, *args):
        log = os.path.join(self.path, "msiexec.log")
        code, _, _ = self.run("msiexec", *args, "/qn", "/l*v", windows_path(log))
        with open(log, "rb") as written:
            return code, written.read().decode("utf-8", "replace")

    def probe(self, *args):
        code, out, _ = self.run(PROBE, *args)
        return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)

    def install_by_hand(self, folder):
        """KorvexSvc.exe copied into folder and registered there by -install."""
        os.makedirs(self.linux_path(folder))
        shutil.copy(SERVICE, self.linux_path(folder))
        service = folder + "\\KorvexSvc.exe"
        _, out, _ = self.run(service, "-install")
        assert out == "Korvex Service installed.\n", out
        return service

    def linux_path(self, windows):
        """C:\\X\\Y in this prefix, as a Linux path."""
        return os.path.join(self.path, "drive_c", *windows[3:].split("\\"))

    def registration(self):
        """The service's configuration and its event source, as one dict."""
        values = self.probe("config")
        values.update({"source_" + k: v for k, v in self.probe("eventsource").items()})
        return values

    def products(self):
        """{product code: DisplayVersion} of the installed Korvex Service products."""
        _, out, _ = self.run("reg", "query", UNINSTALL, "/s")
        found, key, name = {}, None, None
        for line in out.splitlines():
            if line.startswith("HKEY_"):
                key, name = line.rsplit("\\", 1)[-1], None
            parts = line.split(None, 2)
            if len(parts) == 3 and parts[0] == "DisplayName":
                name = parts[2]
            if len(parts) == 3 and parts[0] == "DisplayVersion" and name == "Korvex Service":
                found[key] = parts[2]
        return found


def launch_conditions(msi):
    """{condition: message} of the package's LaunchCondition table. Wine's msiexec refuses
    as Windows Installer does but writes no launch condition's message into its log, so
    the message is read from the package that Windows shows it from."""
    done = subprocess.run(["msiinfo", "export", msi, "LaunchCondition"], capture_output=True,
                          text=True, check=True)
    rows = [line.split("\t", 1) for line in done.stdout.splitlines()[3:]]
    return {condition: message for condition, message in rows}


class WindowsInstallerPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.msi = make_package()
        assert os.path.basename(cls.msi) == f"KorvexSvc-{VERSION}-x64.msi", cls.msi

    def assert_serves(self, prefix, folder):
        client = folder + "\\KorvexReport.exe"
        code, out, err = prefix.run(client, "--start", "--csv")
        self.assertEqual(code, 0, err)
        self.assertIn("\n.,C:,fixed,", out)

    def assert_nothing_left(self, prefix, folder):
        values = prefix.registration()
        self.assertEqual(values.get("service_error"), "1060", "no service key")
        self.assertEqual(values.get("source_source"), "0", "no event source key")
        where = prefix.linux_path(folder)
        left = [os.path.join(top, name) for top, _, names in os.walk(where) for name in names]
        self.assertEqual(left, [], "no files")
        self.assertFalse(os.path.exists(where), f"no folder: {list(os.walk(where))}")
        self.assertEqual(prefix.products(), {})
        code, _, _ = prefix.run("reg", "query", "HKLM\\Software\\Korvex\\Korvex Service")
        self.assertNotEqual(code, 0, "the remembered folder is gone too")

    def test_install_registers_as_install_does_serves_and_uninstalls_cleanly(self):
        with FreshPrefix("default") as prefix:
            code, log = prefix.msiexec("/i", windows_path(self.msi))
            self.assertEqual(code, 0, log[-2000:])
            installed = sorted(os.listdir(prefix.linux_path(DEFAULT_FOLDER)))
            self.assertEqual(installed, ["KorvexReport.exe", "KorvexSvc.exe", "README.md", "docs"])
            self.assertEqual(os.listdir(prefix.linux_path(DEFAULT_FOLDER + "\\docs")),
                             ["wire-format.md"])
            by_msi = prefix.registration()
            self.assertEqual(by_msi.get("source_source"), "1", by_msi)
            self.assert_serves(prefix, DEFAULT_FOLDER)
            self.assertEqual(list(prefix.products().values()), [VERSION])

            code, log = prefix.msiexec("/x", windows_path(self.msi))
            self.assertEqual(code, 0, log[-2000:])
            self.assert_nothing_left(prefix, DEFAULT_FOLDER)

            # The same executable at the same place, registered by -install.
            service = prefix.install_by_hand(DEFAULT_FOLDER)
            by_install = prefix.registration()
            prefix.run(service, "-remove")
            shutil.rmtree(prefix.linux_path(DEFAULT_FOLDER))

        self.assertEqual(set(by_msi), set(by_install))
        for field in sorted(by_install):
            with self.subTest(field):
                if field == "binary_hex":
                    continue  # the same as binary, below
                if field == "binary":
                    # Both quote the image path: Wine's msiexec writes it bare, and the
                    # package's custom action then sets it in quotes.
                    self.assertEqual(by_install[field], f'"{service}"')
                    self.assertEqual(by_msi[field], f'"{service}"')
                else:
                    self.assertEqual(by_msi[field], by_install[field])

    def test_a_custom_folder_works_the_same(self):
        folder = "C:\\Korvex Prüfung Ω"
        with FreshPrefix("custom", utf8_code_page=True) as prefix:
            code, log = prefix.msiexec("/i", windows_path(self.msi), f"INSTALLFOLDER={folder}")
            self.assertEqual(code, 0, log[-2000:])
            self.assertTrue(os.path.isfile(prefix.linux_path(folder + "\\KorvexSvc.exe")))
            self.assertFalse(os.path.exists(prefix.linux_path(DEFAULT_FOLDER)))
            values = prefix.registration()
            binary = bytes.fromhex(values["binary_hex"]).decode("utf-16-be")
            self.assertEqual(binary, f'"{folder}\\KorvexSvc.exe"')
            message_file = bytes.fromhex(values["source_message_file_hex"]).decode("utf-16-be")
            self.assertEqual(message_file, folder + "\\KorvexSvc.exe\0")
            self.assertEqual(values["source_message_file_type"], "2", "REG_EXPAND_SZ")
            self.assert_serves(prefix, folder)
            code, log = prefix.msiexec("/x", windows_path(self.msi))
            self.assertEqual(code, 0, log[-2000:])
            self.assert_nothing_left(prefix, folder)

    def test_a_newer_version_replaces_the_older_and_an_older_one_is_refused(self):
        newer = make_package(NEWER)
        with FreshPrefix("upgrade") as prefix:
            self.assertEqual(prefix.msiexec("/i", windows_path(self.msi))[0], 0)
            code, log = prefix.msiexec("/i", windows_path(newer))
            self.assertEqual(code, 0, log[-2000:])
            self.assertEqual(list(prefix.products().values()), [NEWER], "one product")
            service = DEFAULT_FOLDER + "\\KorvexSvc.exe"
            version = prefix.probe("version", service)
            self.assertEqual(version.get("FileVersion"), NEWER)
            self.assertEqual(prefix.registration().get("display"), "Korvex Service")
            self.assert_serves(prefix, DEFAULT_FOLDER)

            code, log = prefix.msiexec("/i", windows_path(self.msi))
            self.assertNotEqual(code, 0, "an older version is refused")
            self.assertEqual(launch_conditions(self.msi)["NOT WIX_DOWNGRADE_DETECTED"],
                             "A newer version of Korvex Service is already installed: remove "
                             "it first to install this older one.")
            self.assertEqual(list(prefix.products().values()), [NEWER])
            self.assertEqual(prefix.probe("version", service).get("FileVersion"), NEWER)

            self.assertEqual(prefix.msiexec("/x", windows_path(newer))[0], 0)
            self.assert_nothing_left(prefix, DEFAULT_FOLDER)

    def test_a_planted_program_on_the_path_never_runs_in_the_service_place(self):
        # Resolved word by word, a bare C:\Program Files\Korvex\KorvexSvc.exe runs
        # C:\Program.exe first, and C:\Korvex Trail\KorvexSvc.exe C:\Korvex.exe. The planted
        # program is no service: had it run, the start would fail.
        with FreshPrefix("planted") as prefix:
            for folder, planted in ((DEFAULT_FOLDER, "C:\\Program.exe"),
                                    ("C:\\Korvex Trail", "C:\\Korvex.exe")):
                with self.subTest(folder):
                    shutil.copy(PROBE, prefix.linux_path(planted))
                    args = [] if folder == DEFAULT_FOLDER else [f"INSTALLFOLDER={folder}"]
                    code, log = prefix.msiexec("/i", windows_path(self.msi), *args)
                    self.assertEqual(code, 0, log[-2000:])
                    self.assertEqual(prefix.registration().get("binary"),
                                     f'"{folder}\\KorvexSvc.exe"')
                    self.assert_serves(prefix, folder)
                    self.assertEqual(prefix.msiexec("/x", windows_path(self.msi))[0], 0)
                    self.assert_nothing_left(prefix, folder)
                    os.remove(prefix.linux_path(planted))

    def test_a_service_that_install_registered_is_refused_with_what_to_do(self):
        with FreshPrefix("registered") as prefix:
            service = prefix.install_by_hand("C:\\Tools")
            before = prefix.registration()

            code, log = prefix.msiexec("/i", windows_path(self.msi))
            self.assertNotEqual(code, 0, "the package does not install beside it")
            self.assertIn("remove the service that KorvexSvc -install registered first: "
                          "KorvexSvc -remove", "\n".join(launch_conditions(self.msi).values()))
            self.assertEqual(prefix.registration(), before, "the registration is untouched")
            self.assertEqual(prefix.products(), {})
            self.assertFalse(os.path.exists(prefix.linux_path(DEFAULT_FOLDER)))

            self.assertEqual(prefix.run(service, "-remove")[1].splitlines()[-1],
                             "Korvex Service removed.")
            code, log = prefix.msiexec("/i", windows_path(self.msi))
            self.assertEqual(code, 0, log[-2000:])
            self.assert_serves(prefix, DEFAULT_FOLDER)
            self.assertEqual(prefix.msiexec("/x", windows_path(self.msi))[0], 0)
            self.assert_nothing_left(prefix, DEFAULT_FOLDER)


if __name__ == "__main__":
    unittest.main()
