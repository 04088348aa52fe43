"""KorvexSvc.exe installed, started, stopped and removed through Wine's own
service control manager. The tests run in order: each needs the registration
the one before it left."""
import os
import re
import shutil
import subprocess
import time
import unittest

from harness import (PREFIX, PROBE, SERVICE, SERVICE_RUNNING, SERVICE_STOPPED,
                     DriveFixtureChecks, keep_prefix_alive, pipe_is_free, probe, read_report,
                     release_prefix, run, service_event_log, start, text, wait_until,
                     wine_environment)

# Installed from a folder whose path holds a space, by its Windows path.
INSTALL_FOLDER = os.path.join(PREFIX, "drive_c", "Program Files", "Korvex Svc")
INSTALLED = r"C:\Program Files\Korvex Svc\KorvexSvc.exe"


def setUpModule():
    keep_prefix_alive()
    os.makedirs(INSTALL_FOLDER, exist_ok=True)
    shutil.copy(SERVICE, INSTALL_FOLDER)
    run(INSTALLED, "-remove")


def tearDownModule():
    run(INSTALLED, "-remove")
    release_prefix()


def korvex(*args, timeout=60):
    done = run(INSTALLED, *args, timeout=timeout)
    return done.returncode, text(done.stdout)


def status():
    return probe("status")[1]


def wait_stopped(seconds):
    code, values = probe("status", "--until", str(SERVICE_STOPPED), "--wait",
                         str(int(seconds * 1000)))
    return code == 0, values


class ServiceUnderTheManager(DriveFixtureChecks):
    def start_running(self):
        code, values = probe("start")
        self.assertEqual((code, values.get("state")), (0, str(SERVICE_RUNNING)), values)
        return values

    def assert_stopped_cleanly(self, seconds):
        stopped, values = wait_stopped(seconds)
        self.assertTrue(stopped, values)
        self.assertEqual(values["exit_code"], "0")
        self.assertTrue(pipe_is_free())

    def test_1_install_registers_a_demand_start_local_system_service(self):
        self.assertEqual(korvex("-install"), (0, "Korvex Service installed.\n"))

        code, config = probe("config")
        self.assertEqual(code, 0, config)
        self.assertEqual(config["type"], "0x10", "own process")
        self.assertEqual(config["start"], "3", "demand start")
        self.assertEqual(config["error_control"], "1", "normal")
        self.assertEqual(config["display"], "Korvex Service")
        self.assertEqual(config["binary"], '"' + INSTALLED + '"')
        self.assertEqual(config["account"], "LocalSystem")
        self.assertEqual(config["dependencies_empty"], "1")

        code, out = korvex("-install")
        self.assertEqual(code, 0)
        self.assertRegex(out, r"^CreateService failed - \S.* \(0x431\)\n$")

    def test_2_started_service_serves_one_client_and_stops_by_itself(self):
        self.assertEqual(status().get("state"), str(SERVICE_STOPPED))
        subprocess.run(["wine", "sc", "start", "KORVEXSVC"], capture_output=True, timeout=30,
                       stdin=subprocess.DEVNULL, env=wine_environment(), check=True)
        # sc returns while the service is still starting.
        code, values = probe("status", "--until", str(SERVICE_RUNNING), "--wait", "5000")
        self.assertEqual(code, 0, values)
        values, message = read_report()
        self.assertEqual(values["exit"], 0, values)
        self.assert_matches_fixtures(message)
        self.assertEqual(values["end_error"], "109")
        self.assert_stopped_cleanly(5)

    def test_3_stop_before_any_client_ends_it_within_two_seconds(self):
        self.start_running()
        began = time.monotonic()
        code, values = probe("stop")
        self.assertEqual(code, 0, values)
        self.assert_stopped_cleanly(2)
        self.assertLess(time.monotonic() - began, 2.5)

    def test_4_another_owner_of_the_pipe_makes_it_give_up_silently(self):
        squatter = start(PROBE, "squat", "--instances", "1", "--hold", "10000")
        try:
            self.assertEqual(squatter.stdout.readline().strip(), b"squatting=1")
            logged = len(service_event_log())
            code, values = probe("start", "--until", str(SERVICE_STOPPED))
            self.assertEqual(values.get("state"), str(SERVICE_STOPPED), values)
            stopped, values = wait_stopped(2)
            self.assertEqual(values["exit_code"], "0")
            self.assertEqual(service_event_log()[logged:], [], "nothing logged")
        finally:
            squatter.kill()
            squatter.communicate()
        self.assertTrue(wait_until(pipe_is_free, 5))

    def test_5_remove_stops_the_running_service_then_deletes_it(self):
        self.start_running()
        code, out = korvex("-remove")
        self.assertEqual(code, 0)
        self.assertRegex(out, r"^Stopping Korvex Service\.\.*\nKorvex Service stopped\.\n"
                              r"Korvex Service removed\.\n$")
        self.assertTrue(wait_until(lambda: probe("status")[1].get("service_error") == "1060", 5))

    def test_6_remove_with_nothing_registered_only_says_so(self):
        code, out = korvex("-remove")
        self.assertEqual(code, 0)
        self.assertRegex(out, r"^OpenService failed - \S.* \(0x424\)\n$")


if __name__ == "__main__":
    unittest.main()
