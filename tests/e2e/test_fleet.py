"""KorvexReport for many machines under Wine: starting the stopped service,
one machine that cannot be asked beside one that answers, and the outputs
read back by real parsers. (Wine has no network pipe client: every other
machine fails, which is what the mixed case needs.)"""
import csv
import io
import os
import unittest

from prometheus_client.parser import text_string_to_metric_families

from harness import (CLIENT, DRIVES, FIXTURES, SERVICE_RUNNING, SERVICE_STOPPED, disk_figures,
                     install_copy, keep_prefix_alive, limit_file_size, probe, release_prefix, run,
                     text, utf8_environment, wait_until, windows_path)

INSTALLED = None
TYPE_NAMES = {2: "removable", 3: "fixed", 4: "network", 5: "CD-ROM"}
# The Prometheus type label, as windows_exporter and Zabbix spell it.
TYPE_LABELS = {2: "removable", 3: "fixed", 4: "remote", 5: "cdrom"}
FREE_TOLERANCE = 64 * 1024 * 1024


def setUpModule():
    global INSTALLED
    keep_prefix_alive()
    INSTALLED = install_copy("KorvexFleetTest")


def tearDownModule():
    run(INSTALLED, "-remove")
    release_prefix()


def client(*args, **options):
    done = run(CLIENT, *args, env=utf8_environment(), **options)
    return done.returncode, done.stdout.decode("utf-8"), text(done.stderr)


class StartAndRead(unittest.TestCase):
    def setUp(self):
        code, values = probe("status")
        self.assertEqual(values.get("state"), str(SERVICE_STOPPED), "installed and stopped")

    def tearDown(self):
        self.assertTrue(wait_until(
            lambda: probe("status")[1].get("state") == str(SERVICE_STOPPED), 5))

    def test_start_reads_the_stopped_service(self):
        code, out, err = client("--start", "--bytes", ".")
        self.assertEqual(code, 0, err)
        rows = {line[:2]: line for line in text(out.encode()).splitlines()[1:]}
        self.assertEqual(set(rows), {letter + ":" for letter in DRIVES})
        for letter, (drive_type, label, file_system, folder) in DRIVES.items():
            self.assertIn(TYPE_NAMES[drive_type], rows[letter + ":"])
            if folder is not None:
                self.assertIn(str(disk_figures(folder)[0]), rows[letter + ":"])

    def test_a_machine_that_cannot_be_asked_hides_nothing_of_one_that_answers(self):
        code, out, err = client("--start", ".", "no-such-host")
        self.assertEqual(code, 9, err)
        lines = text(out.encode()).splitlines()
        self.assertEqual(lines[0].split()[:2], ["Machine", "Drive"])
        answered = [line for line in lines[1:] if line.startswith(". ")]
        self.assertEqual(len(answered), len(DRIVES))
        self.assertEqual([line for line in lines if line.startswith("no-such-host")],
                         [line for line in lines[-1:]], "one failure line, last")
        self.assertEqual(err.count("\n"), 1, err)
        self.assertRegex(err, r"^no-such-host: .+ \(code \d+\)\n$")
        # Wine's OpenSCManagerW reaches this machine's manager for an unknown host, so
        # the start for no-such-host may have started the local service once more after
        # "." was read (Windows fails that open): its report is read here so that it stops.
        if probe("status")[1].get("state") == str(SERVICE_RUNNING):
            self.assertEqual(probe("read")[0], 0)

    def test_prometheus_text_holds_exactly_the_fixture_drives(self):
        code, out, err = client("--start", "--prometheus")
        self.assertEqual(code, 0, err)
        families = {family.name: family for family in text_string_to_metric_families(out)}
        self.assertEqual(set(families), {"korvex_up", "korvex_request_duration_seconds",
                                         "korvex_logical_disk_info",
                                         "korvex_logical_disk_size_bytes",
                                         "korvex_logical_disk_free_bytes"})
        up = families["korvex_up"].samples
        self.assertEqual([(s.labels, s.value) for s in up], [({"machine": "."}, 1.0)])
        self.assertGreater(families["korvex_request_duration_seconds"].samples[0].value, 0)

        info = {s.labels["volume"]: s for s in families["korvex_logical_disk_info"].samples}
        self.assertEqual(set(info), {letter + ":" for letter in DRIVES})
        sizes = {s.labels["volume"]: s.value for s in
                 families["korvex_logical_disk_size_bytes"].samples}
        free = {s.labels["volume"]: s.value for s in
                families["korvex_logical_disk_free_bytes"].samples}
        with_medium = {letter + ":" for letter, drive in DRIVES.items() if drive[3] is not None}
        self.assertEqual(set(sizes), with_medium, "no size samples for a drive without medium")
        self.assertEqual(set(free), with_medium)
        for letter, (drive_type, label, file_system, folder) in DRIVES.items():
            sample = info[letter + ":"]
            self.assertEqual(sample.value, 1.0)
            self.assertEqual(sample.labels, {"machine": ".", "volume": letter + ":",
                                             "volume_name": label, "filesystem": file_system,
                                             "type": TYPE_LABELS[drive_type]})
            if folder is not None:
                total, available = disk_figures(folder)
                self.assertEqual(sizes[letter + ":"], float(total))
                self.assertAlmostEqual(free[letter + ":"], available, delta=FREE_TOLERANCE)

    def test_csv_reads_back_with_exact_bytes(self):
        code, out, err = client("--start", "--csv")
        self.assertEqual(code, 0, err)
        self.assertIn("\r\n", out)
        rows = list(csv.DictReader(io.StringIO(out, newline="")))
        self.assertEqual({row["drive"] for row in rows}, {letter + ":" for letter in DRIVES})
        for row in rows:
            drive_type, label, file_system, folder = DRIVES[row["drive"][0]]
            # A text a spreadsheet would run as a formula starts with an apostrophe.
            shown = "'" + label if label[:1] in ("=", "+", "-", "@", "\t", "\r") else label
            self.assertEqual((row["machine"], row["type"], row["label"], row["file_system"]),
                             (".", TYPE_NAMES[drive_type], shown, file_system))
            if folder is not None:
                self.assertEqual(int(row["total_bytes"]), disk_figures(folder)[0])

    def test_output_replaces_the_file_only_when_complete(self):
        target = os.path.join(FIXTURES, "korvex.prom")
        with open(target, "w") as old:
            old.write("# the scrape of yesterday\n")
        code, out, err = client("--start", "--prometheus", "--output", windows_path(target),
                                preexec_fn=limit_file_size(1024))
        self.assertEqual(code, 7, err)
        self.assertIn("cannot write the output to", err)
        with open(target) as kept:
            self.assertEqual(kept.read(), "# the scrape of yesterday\n")
        self.assertEqual([name for name in os.listdir(FIXTURES) if name.endswith(".tmp")], [])

        self.assertTrue(wait_until(
            lambda: probe("status")[1].get("state") == str(SERVICE_STOPPED), 5))
        code, out, err = client("--start", "--prometheus", "--output", windows_path(target))
        self.assertEqual((code, out), (0, ""), err)
        with open(target) as replaced:
            families = list(text_string_to_metric_families(replaced.read()))
        self.assertEqual(len(families), 5)


if __name__ == "__main__":
    unittest.main()
