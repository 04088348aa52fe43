"""Faults and load against the real service under Wine's service manager:
stops at random moments, misbehaving clients, squatters. Bounded in count
and time."""
import concurrent.futures
import os
import random
import time
import unittest

from harness import (PROBE, SERVICE_RUNNING, SERVICE_STOPPED, install_copy, keep_prefix_alive,
                     pipe_is_free, probe, release_prefix, run, service_event_log, squatting,
                     start, wait_until)

INSTALLED = None

CYCLES = 30
CRASH_MARKS = ("Unhandled exception", "Unhandled page fault", "err:seh", "wine: Unhandled")


def setUpModule():
    global INSTALLED
    keep_prefix_alive()
    INSTALLED = install_copy("KorvexCampaign")


def tearDownModule():
    run(INSTALLED, "-remove")
    release_prefix()


def keeper_log_text():
    with open(os.path.join(os.environ["KORVEX_FIXTURES"], "keeper.err"), "rb") as log:
        return log.read().decode("utf-8", "replace")


class Campaign(unittest.TestCase):
    def setUp(self):
        self.assertTrue(pipe_is_free())
        self.log_start = len(keeper_log_text())

    def tearDown(self):
        # No Wine crash report from the service, whatever happened.
        new_log = keeper_log_text()[self.log_start:]
        for mark in CRASH_MARKS:
            self.assertNotIn(mark, new_log)

    def stop_leftover(self):
        """Ends a run a failed cycle left behind, so that later cycles still count."""
        probe("stop")
        probe("status", "--until", str(SERVICE_STOPPED), "--wait", "5000")

    def start_running(self):
        code, values = probe("start")
        self.assertEqual((code, values.get("state")), (0, str(SERVICE_RUNNING)), values)

    def assert_ends_cleanly(self, seconds=2.0):
        code, values = probe("status", "--until", str(SERVICE_STOPPED), "--wait",
                             str(int(seconds * 1000)))
        self.assertEqual(code, 0, values)
        self.assertEqual(values["exit_code"], "0")
        self.assertTrue(wait_until(pipe_is_free, 2))

    def test_stop_or_read_at_random_moments(self):
        seed = int(os.environ.get("KORVEX_CAMPAIGN_SEED", time.time()))
        rng = random.Random(seed)
        # The ends of the range every time, random moments between them.
        plan = [(0, "stop"), (0, "read"), (500, "stop"), (500, "read")]
        plan += [(rng.randint(0, 500), rng.choice(["stop", "read"]))
                 for _ in range(CYCLES - len(plan))]
        for cycle, (delay, action) in enumerate(plan):
            with self.subTest(cycle=cycle, delay=delay, action=action, seed=seed):
                code, values = probe("cycle", "--delay", str(delay), "--action", action)
                if values.get("state") != str(SERVICE_STOPPED):
                    self.addCleanup(self.stop_leftover)
                self.assertEqual(code, 0, values)
                self.assertEqual(values["state"], str(SERVICE_STOPPED))
                self.assertEqual(values["exit_code"], "0")
                self.assertLess(float(values["seconds"]), 2.0)
                if action == "read":
                    self.assertEqual(values["served"], "1")
                self.assertTrue(wait_until(pipe_is_free, 2), "the next start can serve")

    def test_client_that_closes_at_once(self):
        self.start_running()
        code, values = probe("open", "--wait", "2000")
        self.assertEqual((code, values.get("opened")), (0, "1"), values)
        self.assert_ends_cleanly()

    def test_client_that_never_reads(self):
        self.start_running()
        holder = start(PROBE, "read", "--hold", "6000")
        try:
            self.assertEqual(holder.stdout.readline().strip(), b"opened=1")
            self.assert_ends_cleanly()
        finally:
            holder.kill()
            holder.communicate()

    def test_two_clients_race_for_the_single_instance(self):
        self.start_running()
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            results = list(pool.map(lambda _: probe("read", "--wait", "3000"), range(2)))
        served = [values for code, values in results if code == 0]
        refused = [values for code, values in results if code != 0]
        self.assertEqual(len(served), 1, results)
        self.assertEqual(served[0]["bytes"], "15816")
        # The other one failed cleanly: no such pipe, a busy pipe, or a broken read.
        loser = refused[0]
        self.assertTrue(loser.get("open_error") in ("2", "231") or loser.get("bytes") == "0",
                        loser)
        self.assert_ends_cleanly()

    def test_client_asking_for_write_access_is_refused(self):
        self.start_running()
        code, values = probe("open", "--access", "write", "--wait", "2000")
        self.assertEqual(code, 2, values)
        self.assertEqual(values.get("open_error"), "5")
        # The service goes on waiting for a proper client.
        code, values = probe("status")
        self.assertEqual(values["state"], str(SERVICE_RUNNING))
        code, values = probe("read")
        self.assertEqual(code, 0, values)
        self.assert_ends_cleanly()

    def test_squatters_make_it_give_up_with_nothing_served_or_logged(self):
        # Wine 8 does not enforce FILE_FLAG_FIRST_PIPE_INSTANCE: beside a squatter
        # with the service's own parameters and more instances it lets the
        # service create a second instance, where Windows refuses it. Only the
        # owners Wine refuses to share the name with are tried here.
        squatters = [
            ("like the service: outbound, message, one instance", ["--instances", "1"]),
            ("like the service, first instance flag too", ["--instances", "1", "--first"]),
            ("unlike: duplex, unlimited", ["--access", "duplex"]),
            ("unlike: inbound", ["--access", "inbound"]),
        ]
        for name, options in squatters:
            with self.subTest(name), squatting(*options):
                logged = len(service_event_log())
                began = time.monotonic()
                code, values = probe("start", "--until", str(SERVICE_STOPPED))
                self.assertEqual(values.get("state"), str(SERVICE_STOPPED), values)
                self.assertLess(time.monotonic() - began, 2.0)
                code, values = probe("status")
                self.assertEqual(values["exit_code"], "0")
                self.assertEqual(service_event_log()[logged:], [])
                # A client reaches only the squatter's instance, which sends nothing.
                code, values = probe("read", "--wait", "500")
                self.assertNotEqual(values.get("bytes"), "15816", values)
            self.assertTrue(pipe_is_free())


if __name__ == "__main__":
    unittest.main()
