"""The monitoring definitions of README.md, read by the real engines: every
block is taken from README.md itself, so that it cannot drift. Nagios Core
checks its objects (nagios4 -v) and then runs the check: its check_nrpe is a
stand-in for NSClient++ that reads README's nsclient.ini and runs the command
it names under Wine, against the real service. Icinga 2 validates its
CheckCommand and Service (icinga2 daemon -C). Checkmk's MRPE line is run as its
Windows agent would run it. Engines run in private folders; no system service
is started."""
import inspect
import os
import re
import shutil
import stat
import subprocess
import tempfile
import time
import unittest

import yaml

from harness import (CLIENT, FIXTURES, PREFIX, install_copy, keep_prefix_alive,
                     release_prefix, run)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROGRAM_FOLDER = os.path.join(PREFIX, "drive_c", "Program Files", "Korvex")
INSTALLED = None


def readme_blocks(kind):
    """The fenced blocks of README.md whose info string is kind."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as readme:
        return re.findall(r"^```" + kind + r"\n(.*?)^```", readme.read(), re.M | re.S)


def windows_arguments(command_line):
    """A Windows command line split as CommandLineToArgvW splits it (no escaped
    quotes occur in the definitions)."""
    arguments, current, quoted, started = [], "", False, False
    for c in command_line:
        if c == '"':
            quoted, started = not quoted, True
        elif c in " \t" and not quoted:
            if started:
                arguments.append(current)
            current, started = "", False
        else:
            current, started = current + c, True
    if started:
        arguments.append(current)
    return arguments


def windows_program(path):
    """C:\\Program Files\\Korvex\\X.exe as the file in the tests' prefix."""
    assert path.startswith("C:\\"), path
    return os.path.join(PREFIX, "drive_c", *path[3:].split("\\"))


def setUpModule():
    global INSTALLED
    keep_prefix_alive()
    INSTALLED = install_copy("KorvexEngineTest")
    # KorvexReport where the MSI puts it, the path every definition names.
    os.makedirs(PROGRAM_FOLDER, exist_ok=True)
    shutil.copy(CLIENT, PROGRAM_FOLDER)


def tearDownModule():
    run(INSTALLED, "-remove")
    shutil.rmtree(PROGRAM_FOLDER, ignore_errors=True)
    release_prefix()


# The stand-in for check_nrpe and NSClient++ together: it takes the Nagios
# side's arguments, finds the command in the [/settings/external scripts/scripts]
# section of nsclient.ini, puts the arguments in for $ARGn$, and runs the
# command under Wine as NSClient++ would run it on its Windows host.
STAND_IN = r'''#!/usr/bin/python3
import os, subprocess, sys
PREFIX = {prefix!r}
{helpers}
arguments = sys.argv[1:]
command = arguments[arguments.index("-c") + 1]
values = arguments[arguments.index("-a") + 1:]
section, scripts = None, {{}}
for line in open({ini!r}, encoding="utf-8"):
    line = line.strip()
    if line.startswith("["):
        section = line
    elif "=" in line and section == "[/settings/external scripts/scripts]":
        key, value = line.split("=", 1)
        scripts[key.strip()] = value.strip()
line = scripts[command]
for n, value in enumerate(values, 1):
    line = line.replace("$ARG%d$" % n, value)
argv = windows_arguments(line)
env = dict(os.environ, WINEPREFIX={prefix!r}, WINEDEBUG="-all")
done = subprocess.run(["wine", windows_program(argv[0])] + argv[1:], env=env,
                      stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
open({printed!r}, "wb").write(done.stdout)
sys.stdout.buffer.write(done.stdout)
sys.exit(done.returncode)
'''

NAGIOS_OBJECTS = """define timeperiod {
    timeperiod_name 24x7
    alias           always
    sunday          00:00-24:00
    monday          00:00-24:00
    tuesday         00:00-24:00
    wednesday       00:00-24:00
    thursday        00:00-24:00
    friday          00:00-24:00
    saturday        00:00-24:00
}
define command {
    command_name notify
    command_line /bin/true
}
define contact {
    contact_name                  admin
    host_notifications_enabled    0
    service_notifications_enabled 0
    host_notification_period      24x7
    service_notification_period   24x7
    host_notification_options     n
    service_notification_options  n
    host_notification_commands    notify
    service_notification_commands notify
}
define service {
    name                  generic-service
    register              0
    max_check_attempts    1
    check_interval        1
    retry_interval        1
    check_period          24x7
    notification_interval 0
    notification_period   24x7
    contacts              admin
}
define host {
    host_name           fs01
    address             .
    max_check_attempts  1
    check_period        24x7
    notification_period 24x7
    contacts            admin
}
"""


def service_status(status_file, description):
    """The servicestatus block of one service in Nagios's status file, as a dict."""
    with open(status_file, encoding="utf-8", errors="replace") as status:
        for block in re.findall(r"servicestatus \{\n(.*?)\n\t\}", status.read(), re.S):
            fields = dict(line.strip().split("=", 1) for line in block.splitlines() if "=" in line)
            if fields.get("service_description") == description:
                return fields
    return {}


class Nagios(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="korvex-nagios-", dir=FIXTURES)
        self.addCleanup(shutil.rmtree, self.folder, True)

    def configure(self):
        (objects,) = readme_blocks("nagios")
        (ini,) = readme_blocks("nsclient")
        f = lambda name: os.path.join(self.folder, name)
        os.makedirs(f("plugins"))
        os.makedirs(f("checkresults"))
        with open(f("nsclient.ini"), "w", encoding="utf-8") as written:
            written.write(ini)
        with open(f("plugins/check_nrpe"), "w") as written:
            # Nagios hands its checks an environment of its own: the stand-in
            # carries what it needs.
            helpers = inspect.getsource(windows_arguments) + inspect.getsource(windows_program)
            written.write(STAND_IN.format(helpers=helpers, ini=f("nsclient.ini"), prefix=PREFIX,
                                          printed=f("printed.txt")))
        os.chmod(f("plugins/check_nrpe"), stat.S_IRWXU)
        with open(f("objects.cfg"), "w") as written:
            written.write(NAGIOS_OBJECTS)
        with open(f("korvex.cfg"), "w") as written:
            written.write(objects)
        with open(f("resource.cfg"), "w") as written:
            written.write(f"$USER1$={f('plugins')}\n$USER3$=winpoller\n")
        settings = {
            "log_file": f("nagios.log"), "cfg_file": f("objects.cfg"),
            "resource_file": f("resource.cfg"), "status_file": f("status.dat"),
            "status_update_interval": "1", "object_cache_file": f("objects.cache"),
            "precached_object_file": f("objects.precache"), "temp_file": f("nagios.tmp"),
            "temp_path": self.folder, "lock_file": f("nagios.lock"),
            "retain_state_information": "0", "state_retention_file": f("retention.dat"),
            "check_external_commands": "0", "command_file": f("nagios.cmd"),
            "check_result_path": f("checkresults"), "nagios_user": "root",
            "nagios_group": "root", "service_inter_check_delay_method": "n",
            "execute_host_checks": "0", "enable_notifications": "0",
            "service_check_timeout": "90",
        }
        with open(f("nagios.cfg"), "w") as written:
            written.writelines(f"{key}={value}\n" for key, value in settings.items())
            written.write(f"cfg_file={f('korvex.cfg')}\n")
        return f("nagios.cfg")

    def test_nagios_accepts_the_objects_and_runs_the_check(self):
        config = self.configure()
        checked = subprocess.run(["nagios4", "-v", config], capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout[-2000:])
        self.assertIn("Total Errors:   0", checked.stdout)

        engine = subprocess.Popen(["nagios4", config], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        try:
            status = {}
            deadline = time.monotonic() + 120
            while time.monotonic() < deadline and status.get("has_been_checked") != "1":
                time.sleep(0.5)
                if os.path.exists(os.path.join(self.folder, "status.dat")):
                    status = service_status(os.path.join(self.folder, "status.dat"), "Drives")
        finally:
            engine.terminate()
            engine.wait(30)
        self.assertEqual(status.get("has_been_checked"), "1", status)
        with open(os.path.join(self.folder, "printed.txt"), encoding="utf-8") as printed:
            lines = printed.read().splitlines()
        self.assertTrue(lines, f"KorvexReport printed nothing: {status.get('plugin_output')}")
        first = lines[0]
        summary, performance = first.split(" | ", 1)
        self.assertRegex(summary, r"^KORVEX (OK|WARNING|CRITICAL) - ")
        state = {"OK": "0", "WARNING": "1", "CRITICAL": "2"}[summary.split()[1]]
        self.assertEqual(status["current_state"], state, status)
        self.assertEqual(status["plugin_output"], summary)
        self.assertEqual(status["performance_data"], performance)
        self.assertIn("'C: used'=", performance)
        self.assertRegex(performance, r"'C: used %'=[0-9.]+%;80;90;0;100")


class Icinga2(unittest.TestCase):
    def test_icinga2_accepts_the_check_command_and_the_service(self):
        (block,) = readme_blocks("icinga2")
        folder = tempfile.mkdtemp(prefix="korvex-icinga2-", dir=FIXTURES)
        self.addCleanup(shutil.rmtree, folder, True)
        config = os.path.join(folder, "icinga2.conf")
        with open(config, "w", encoding="utf-8") as written:
            written.write('include <itl>\n'
                          'object Endpoint "master-node" { }\n'
                          'object Zone "master" { endpoints = [ "master-node" ] }\n'
                          'object Endpoint "winpoller" { }\n'
                          'object Zone "winpoller" { endpoints = [ "winpoller" ]; '
                          'parent = "master" }\n'
                          'object Host "fs01" { address = "."; check_command = "dummy" }\n')
            written.write(block)
        places = {name: os.path.join(folder, name) for name in
                  ("DataDir", "LogDir", "CacheDir", "SpoolDir", "InitRunDir")}
        for place in places.values():
            os.makedirs(place)
        checked = subprocess.run(
            ["icinga2", "daemon", "-C", "-c", config, "-DRunAsUser=root", "-DRunAsGroup=root"] +
            [f"-D{name}={place}" for name, place in places.items()],
            capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout[-3000:] + checked.stderr[-2000:])
        self.assertIn("Finished validating the configuration", checked.stdout)


class CheckmkMrpe(unittest.TestCase):
    def test_the_mrpe_line_runs_as_the_windows_agent_runs_it(self):
        (block,) = readme_blocks("yaml")
        (check,) = yaml.safe_load(block)["mrpe"]["config"]
        self.assertTrue(check.startswith("check = "), check)
        service, command_line = check[len("check = "):].split(" ", 1)
        self.assertEqual(service, "Korvex_fs01")
        argv = windows_arguments(command_line)
        self.assertEqual(argv[0], "C:\\Program Files\\Korvex\\KorvexReport.exe")
        self.assertEqual(argv[-1], "fs01")
        # The example's machine is this one here: the prefix has no network.
        done = run(windows_program(argv[0]), *argv[1:-1], ".", timeout=120)
        first = done.stdout.decode("utf-8", "replace").splitlines()[0]
        self.assertIn(done.returncode, (0, 1, 2), first)
        self.assertRegex(first, r"^KORVEX (OK|WARNING|CRITICAL) - .* \| 'C: used'=")


if __name__ == "__main__":
    unittest.main()
