"""The report pipe server, run for real by KorvexSvc.exe -debug under Wine."""
import time
import unittest

from harness import (REPORT_SIZE, SERVICE, DriveFixtureChecks, interrupt, keep_prefix_alive,
                     pipe_is_free, read_report, release_prefix, squatting, start, text,
                     wait_for_pipe)

# Either form of the DACL: Wine keeps the generic rights, Windows maps them to
# the pipe's specific ones.
ADMINISTRATORS_READ = {"0 S-1-5-32-544 0x80000000", "0 S-1-5-32-544 0x120089"}
LOCAL_SYSTEM_ALL = {"0 S-1-5-18 0x10000000", "0 S-1-5-18 0x1f01ff"}


def setUpModule():
    keep_prefix_alive()


def tearDownModule():
    release_prefix()


class DebugServer(DriveFixtureChecks):
    def setUp(self):
        self.assertTrue(pipe_is_free(), "an earlier test left the pipe behind")
        self.server = start(SERVICE, "-debug")
        self.addCleanup(self.end_server)

    def end_server(self):
        if self.server.poll() is None:
            self.server.kill()
        self.server.communicate()

    def finish(self, timeout=10):
        out, err = self.server.communicate(timeout=timeout)
        return self.server.returncode, text(out), err

    def test_client_reads_one_message_and_the_pipe_then_disappears(self):
        values, message = read_report()
        self.assertEqual(values["exit"], 0, values)
        self.assertEqual(values.get("message_pipe"), "1", "the pipe is a message pipe")
        self.assertEqual(values["bytes"], str(REPORT_SIZE))
        self.assertEqual(len(message), REPORT_SIZE)
        self.assertEqual(values["end_error"], "109", "the pipe ends after the one message")

        code, out, _ = self.finish()
        self.assertEqual(code, 0)
        self.assertEqual(out, "Debugging Korvex Service.\n")
        self.assertTrue(pipe_is_free())

    def test_message_matches_the_fixture_drives(self):
        values, message = read_report()
        self.assertEqual(values["exit"], 0, values)
        self.assert_matches_fixtures(message)

    def test_dacl_admits_administrators_to_read_and_local_system_fully(self):
        values, _ = read_report(dacl="")
        aces = values.get("aces", [])
        self.assertEqual(len(aces), 2, aces)
        self.assertIn(aces[0], ADMINISTRATORS_READ)
        self.assertIn(aces[1], LOCAL_SYSTEM_ALL)
        # Named by the server: left to Wine, the owner would be its "None" group.
        self.assertEqual(values.get("owner"), "S-1-5-32-544", "owned by Administrators")

    def test_ctrl_c_before_any_client_ends_it_promptly(self):
        self.assertTrue(wait_for_pipe())
        began = time.monotonic()
        interrupt(self.server)
        code, out, _ = self.finish(timeout=5)
        self.assertLess(time.monotonic() - began, 2.0)
        self.assertEqual(code, 0)
        self.assertEqual(out, "Debugging Korvex Service.\nStopping Korvex Service.\n")
        self.assertTrue(pipe_is_free())


class Squatter(unittest.TestCase):
    # Owners of the name that Wine, like Windows, refuses to share it with. (Wine
    # does not enforce FILE_FLAG_FIRST_PIPE_INSTANCE, so a squatter with the
    # service's own parameters and more instances is not refused there.)
    SQUATTERS = [
        ("one instance", ["--instances", "1"]),
        ("one instance, first", ["--instances", "1", "--first"]),
        ("duplex", ["--access", "duplex"]),
        ("inbound", ["--access", "inbound"]),
    ]

    def test_server_gives_up_when_another_process_owns_the_name(self):
        for name, options in self.SQUATTERS:
            with self.subTest(name), squatting(*options):
                began = time.monotonic()
                server = start(SERVICE, "-debug")
                try:
                    out, err = server.communicate(timeout=10)
                finally:
                    if server.poll() is None:
                        server.kill()
                        server.communicate()
                self.assertLess(time.monotonic() - began, 5.0)
                self.assertEqual(server.returncode, 0)
                self.assertEqual(text(out), "Debugging Korvex Service.\n")
                # It says why it served nothing (Wine refuses the name with 5 or 231).
                self.assertRegex(text(err), r"\ACreateNamedPipe failed - .+ \(0x(5|e7)\)\n\Z")
            self.assertTrue(pipe_is_free())

if __name__ == "__main__":
    unittest.main()
