"""KorvexReport --check as a monitoring engine runs it, against the real
service under Wine: states from thresholds below and above the fixture
drives' real use, the stopped service, performance data and thresholds
parsed by the monitoring plugins' own Perl library."""
import json
import os
import struct
import subprocess
import unittest

from harness import (CLIENT, DRIVES, FIXTURES, SERVICE_RUNNING, disk_figures, install_copy,
                     keep_prefix_alive, pipe_is_free, probe, release_prefix, run, text,
                     utf8_environment, wait_until, windows_path)

INSTALLED = None

# Parses performance data with Monitoring::Plugin::Performance and prints
# every item as JSON.
PARSE_PERFDATA = r"""
use JSON::PP;
use Monitoring::Plugin::Performance;
my @items;
for my $p (Monitoring::Plugin::Performance->parse_perfstring($ARGV[0])) {
    push @items, {label => $p->label, value => $p->value, uom => $p->uom,
                  warning => defined $p->threshold->warning ? "" . $p->threshold->warning : "",
                  critical => defined $p->threshold->critical ? "" . $p->threshold->critical : "",
                  min => $p->min, max => $p->max};
}
print encode_json(\@items);
"""

# For each "RANGE VALUE" argument: 1 when Monitoring::Plugin::Range alerts.
CHECK_RANGES = r"""
use Monitoring::Plugin::Range;
for my $case (@ARGV) {
    my ($range, $value) = split / /, $case;
    print Monitoring::Plugin::Range->parse_range_string($range)->check_range($value), "\n";
}
"""

RANGE_CASES = [("80", 79), ("80", 80), ("80", 81), ("80", 0), ("80", 100), ("10:", 10),
               ("10:", 9), ("10:", 95), ("~:20", 20), ("~:20", 21), ("~:20", 0), ("10:20", 9),
               ("10:20", 10), ("10:20", 20), ("10:20", 21), ("@10:20", 9), ("@10:20", 10),
               ("@10:20", 15), ("@10:20", 20), ("@10:20", 21), ("0", 0), ("0", 1),
               ("100", 100), ("@0:0", 0), ("5.5", 5.5), ("5.5", 5.75)]


def setUpModule():
    global INSTALLED
    keep_prefix_alive()
    INSTALLED = install_copy("KorvexCheckTest")


def tearDownModule():
    run(INSTALLED, "-remove")
    release_prefix()


def check(*args):
    done = run(CLIENT, "--check", *args, env=utf8_environment())
    return done.returncode, text(done.stdout), text(done.stderr)


def used_percent():
    """The fixed drives' use as the file system has it: they all live on one."""
    total, free = disk_figures(DRIVES["C"][3])
    return (total - free) * 100.0 / total


def perfdata(out):
    first = out.splitlines()[0]
    data = first.split(" | ", 1)[1]
    done = subprocess.run(["perl", "-e", PARSE_PERFDATA, data], capture_output=True, text=True,
                          check=True)
    return json.loads(done.stdout)


def saved_message(folder, used_percent_value):
    """A message with C: of 10,000 bytes that is used_percent_value % used."""
    message = bytearray(15816)
    struct.pack_into("<I", message, 0, 1 << 2)
    entry = 8 + 608 * 2
    struct.pack_into("<I", message, entry, 3)
    used = round(used_percent_value * 100)
    struct.pack_into("<QQ", message, entry + 592, 10000, 10000 - used)
    path = os.path.join(folder, "check.bin")
    with open(path, "wb") as saved:
        saved.write(bytes(message))
    return path


class AgainstTheService(unittest.TestCase):
    FIXED = [letter for letter, drive in DRIVES.items() if drive[0] == 3 and drive[3] is not None]

    def tearDown(self):
        self.assertTrue(wait_until(pipe_is_free, 5))

    def test_thresholds_below_and_above_the_real_use(self):
        use = used_percent()
        below = f"{max(use - 5, 0):.2f}"
        above = f"{min(use + 5, 100):.2f}"
        for warning, critical, code, state in ((below, above, 1, "WARNING"),
                                               (below, below, 2, "CRITICAL"),
                                               (above, above, 0, "OK")):
            with self.subTest(state):
                done, out, err = check("--start", "--warning", warning, "--critical", critical)
                self.assertEqual(done, code, out + err)
                self.assertTrue(out.startswith(f"KORVEX {state} - "), out)
                self.assertEqual(err, "")
                items = perfdata(out)
                self.assertEqual([item["label"] for item in items],
                                 [f"{letter}: used{unit}" for letter in self.FIXED
                                  for unit in ("", " %")])
                for item in items:
                    for number in ("value", "min", "max"):
                        item[number] = float(item[number])
                    letter = item["label"][0]
                    total, free = disk_figures(DRIVES[letter][3])
                    if item["uom"] == "%":
                        self.assertEqual((item["min"], item["max"]), (0, 100))
                        self.assertAlmostEqual(item["value"], use, delta=0.5)
                        # Numbers, not their text: "69.10" is written "69.1".
                        self.assertEqual((float(item["warning"]), float(item["critical"])),
                                         (float(warning), float(critical)))
                    else:
                        self.assertEqual(item["uom"], "B")
                        self.assertEqual((item["min"], item["max"]), (0, total))
                        self.assertAlmostEqual(item["value"], total - free, delta=64 << 20)
                        for name, percent in (("warning", warning), ("critical", critical)):
                            # Whole bytes: the percentage's bytes rounded toward alerting.
                            self.assertEqual(float(item[name]), int(item[name]))
                            self.assertAlmostEqual(int(item[name]),
                                                   total * float(percent) / 100, delta=1)
                lines = out.splitlines()[1:]
                self.assertEqual([line[:2] for line in lines], [f"{l}:" for l in self.FIXED])

    def test_the_stopped_service_is_unknown_with_its_reason(self):
        done, out, err = check()
        self.assertEqual(done, 3, out)
        self.assertTrue(out.startswith("KORVEX UNKNOWN - the Korvex Service is not running or "
                                       "not listening"), out)
        self.assertNotIn("|", out)

    def test_a_bad_threshold_is_unknown(self):
        done, out, err = check("--warning", "eighty")
        self.assertEqual(done, 3)
        self.assertTrue(out.startswith('KORVEX UNKNOWN - not a threshold range: "eighty"'), out)


class AgainstThePluginsLibrary(unittest.TestCase):
    def test_ranges_alert_as_monitoring_plugin_range_says(self):
        done = subprocess.run(["perl", "-e", CHECK_RANGES] +
                              [f"{r} {v}" for r, v in RANGE_CASES],
                              capture_output=True, text=True, check=True)
        theirs = [line == "1" for line in done.stdout.splitlines()]
        self.assertEqual(len(theirs), len(RANGE_CASES))
        folder = os.path.join(FIXTURES, "check-ranges")
        os.makedirs(folder, exist_ok=True)
        for (range_text, value), alerts in zip(RANGE_CASES, theirs):
            with self.subTest(range=range_text, value=value):
                path = saved_message(folder, value)
                code, out, err = check("--file", windows_path(path), "--warning", range_text)
                self.assertEqual(code, 1 if alerts else 0, out + err)


if __name__ == "__main__":
    unittest.main()
