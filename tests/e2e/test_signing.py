"""Signed packages: with a signing certificate given, script/package signs both
executables and the MSI before any sum is made, and osslsigncode accepts
every signature; a wrong password fails the run with one line and leaves no
package and no half-signed file. The certificate is a throw-away one made
here with openssl."""
import glob
import os
import subprocess
import tempfile
import unittest
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
VERSION = os.environ["KORVEX_VERSION"]
BUILD = os.path.join(ROOT, "build")


def package(**settings):
    env = dict(os.environ)
    env.pop("KORVEX_VERSION_OVERRIDE", None)
    env.update(settings)
    return subprocess.run([os.path.join(ROOT, "script", "package")], cwd=ROOT, env=env,
                          capture_output=True, text=True, timeout=1200)


def verify(path, ca):
    done = subprocess.run(["osslsigncode", "verify", "-in", path, "-CAfile", ca],
                          capture_output=True, text=True)
    return done.returncode == 0 and "Succeeded" in done.stdout, done.stdout + done.stderr


class Signing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        key = os.path.join(cls.folder.name, "key.pem")
        cls.cert = os.path.join(cls.folder.name, "cert.pem")
        cls.pfx = os.path.join(cls.folder.name, "signing.pfx")
        cls.password = os.path.join(cls.folder.name, "password.txt")
        cls.wrong = os.path.join(cls.folder.name, "wrong.txt")
        with open(cls.password, "w") as secret:
            secret.write("korvex-test-secret")
        with open(cls.wrong, "w") as secret:
            secret.write("not-the-secret")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                        "-out", cls.cert, "-days", "30", "-subj", "/CN=Korvex Test Signing",
                        "-addext", "extendedKeyUsage=codeSigning",
                        "-addext", "keyUsage=digitalSignature"],
                       check=True, capture_output=True)
        subprocess.run(["openssl", "pkcs12", "-export", "-out", cls.pfx, "-inkey", key,
                        "-in", cls.cert, "-passout", "file:" + cls.password],
                       check=True, capture_output=True)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()
        package()  # the unsigned packages again, for whoever looks next

    def test_every_file_is_signed_before_its_sum_is_made(self):
        made = package(KORVEX_SIGN_PFX=self.pfx, KORVEX_SIGN_PASSWORD_FILE=self.password)
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertNotIn("not signed", made.stderr)
        msi = os.path.join(BUILD, f"KorvexSvc-{VERSION}-x64.msi")
        ok, said = verify(msi, self.cert)
        self.assertTrue(ok, said)
        with zipfile.ZipFile(os.path.join(BUILD, f"KorvexSvc-{VERSION}-win64.zip")) as archive, \
                tempfile.TemporaryDirectory() as unpacked:
            archive.extractall(unpacked)
            folder = os.path.join(unpacked, f"KorvexSvc-{VERSION}-win64")
            for name in ("KorvexSvc.exe", "KorvexReport.exe"):
                ok, said = verify(os.path.join(folder, name), self.cert)
                self.assertTrue(ok, name + ": " + said)
            # The sums are of the signed files.
            check = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=folder,
                                   capture_output=True, text=True)
            self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

    def test_unsigned_says_so_in_one_line(self):
        made = package()
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertEqual(made.stderr, "package: not signed (KORVEX_SIGN_PFX and "
                                      "KORVEX_SIGN_PASSWORD_FILE are not set)\n")
        ok, _ = verify(os.path.join(BUILD, f"KorvexSvc-{VERSION}-x64.msi"), self.cert)
        self.assertFalse(ok)

    def test_a_wrong_password_fails_and_leaves_no_half_signed_file(self):
        made = package(KORVEX_SIGN_PFX=self.pfx, KORVEX_SIGN_PASSWORD_FILE=self.wrong)
        self.assertNotEqual(made.returncode, 0)
        self.assertEqual(made.stderr.count("\n"), 1, made.stderr)
        self.assertTrue(made.stderr.startswith("package: signing KorvexSvc.exe failed: "),
                        made.stderr)
        self.assertEqual(glob.glob(os.path.join(BUILD, f"KorvexSvc-{VERSION}*")), [])
        self.assertEqual(glob.glob(os.path.join(BUILD, "stage", "**", "*.signed*"),
                                   recursive=True), [])


if __name__ == "__main__":
    unittest.main()
