"""What the executables carry and register for Windows tools: the event
source of -install, the message table that renders the service's entries,
and the version resources."""
import os
import unittest
import xml.etree.ElementTree as ElementTree

from harness import (CLIENT, PROBE, SERVICE, from_hex, install_copy, keep_prefix_alive, probe,
                     release_prefix, run, text, windows_path)

VERSION = os.environ["KORVEX_VERSION"]
REG_EXPAND_SZ = 2
REG_DWORD = 4
EVENTLOG_ERROR_TYPE = 1


def setUpModule():
    keep_prefix_alive()


def tearDownModule():
    release_prefix()


class EventSource(unittest.TestCase):
    def test_install_registers_the_source_and_remove_deletes_it(self):
        installed = install_copy("KorvexEventSource")
        try:
            code, values = probe("eventsource")
            self.assertEqual((code, values.get("source")), (0, "1"), values)
            self.assertEqual(int(values["message_file_type"]), REG_EXPAND_SZ)
            self.assertEqual(from_hex(values["message_file_hex"]), installed + "\0",
                             "the installed executable, unquoted, with its terminator")
            self.assertEqual(int(values["types_supported"]), EVENTLOG_ERROR_TYPE)
            self.assertEqual(int(values["types_type"]), REG_DWORD)
        finally:
            done = run(installed, "-remove")
        self.assertEqual(text(done.stdout), "Korvex Service removed.\n")
        code, values = probe("eventsource")
        self.assertEqual(values.get("source"), "0", values)
        self.assertEqual(values.get("open_error"), "2")

    def test_the_message_table_renders_an_entry_as_its_two_strings_on_two_lines(self):
        code, values = probe("message", windows_path(SERVICE), "KORVEXSVC error: 5",
                             "SetServiceStatus")
        self.assertEqual(code, 0, values)
        self.assertEqual(from_hex(values["message_hex"]), "KORVEXSVC error: 5\r\nSetServiceStatus")


class Manifests(unittest.TestCase):
    ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
    COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
    WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"

    def test_both_executables_carry_their_manifest(self):
        for program in (SERVICE, CLIENT):
            with self.subTest(os.path.basename(program)):
                done = run(PROBE, "manifest", windows_path(program))
                self.assertEqual(done.returncode, 0, done.stdout)
                self.assertTrue(done.stdout.startswith(b"manifest="), done.stdout)
                root = ElementTree.fromstring(done.stdout[len(b"manifest="):])
                level = root.find(f"{self.ASM_V3}trustInfo/{self.ASM_V3}security/"
                                  f"{self.ASM_V3}requestedPrivileges/"
                                  f"{self.ASM_V3}requestedExecutionLevel")
                self.assertEqual(level.get("level"), "asInvoker")
                self.assertEqual(level.get("uiAccess"), "false")
                supported = [entry.get("Id") for entry in root.iter(f"{self.COMPATIBILITY}supportedOS")]
                self.assertEqual(supported, [self.WINDOWS_10_AND_11])
                long_paths = [e.text for e in root.iter() if e.tag.endswith("}longPathAware")]
                self.assertEqual(long_paths, ["true"])
                identity = root.find("{urn:schemas-microsoft-com:asm.v1}assemblyIdentity")
                self.assertEqual(identity.get("version"), VERSION + ".0")
                self.assertEqual(identity.get("processorArchitecture"), "amd64")


class VersionResources(unittest.TestCase):
    def test_both_executables_carry_the_project_version(self):
        for program in (SERVICE, CLIENT):
            with self.subTest(os.path.basename(program)):
                code, values = probe("version", windows_path(program))
                self.assertEqual(code, 0, values)
                self.assertEqual(values["file_version"], VERSION + ".0")
                self.assertEqual(values["FileVersion"], VERSION)
                self.assertEqual(values["ProductVersion"], VERSION)
                self.assertEqual(values["ProductName"], "Korvex Service")

    def test_the_client_says_its_version(self):
        done = run(CLIENT, "--version")
        self.assertEqual((done.returncode, text(done.stdout)), (0, f"KorvexReport {VERSION}\n"))


if __name__ == "__main__":
    unittest.main()
