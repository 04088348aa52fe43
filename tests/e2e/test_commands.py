"""The program entry run from a console: service mode without the manager,
and command lines that name no command."""
import concurrent.futures
import unittest

from harness import (SERVICE, install_copy, keep_prefix_alive, probe, release_prefix, run, text,
                     utf8_environment)

USAGE = ("KorvexSvc -install          to install the service\n"
         "KorvexSvc -remove           to remove the service\n"
         "KorvexSvc -debug <params>   to run as a console app for debugging\n"
         "\n"
         "StartServiceCtrlDispatcher being called.\n"
         "This may take several seconds.  Please wait.\n")

# Wine writes each insertion string of an error event on standard error.
DISPATCHER_EVENT = ['L"KORVEXSVC error: 1063"', 'L"StartServiceCtrlDispatcher failed."']


def setUpModule():
    keep_prefix_alive()


def tearDownModule():
    release_prefix()


def run_logged(*args, program=SERVICE):
    env = utf8_environment()
    env["WINEDEBUG"] = "-all,err+eventlog"
    done = run(program, *args, env=env)
    events = [line.split("ReportEventW ", 1)[1]
              for line in done.stderr.decode("utf-8", "replace").splitlines()
              if "eventlog:ReportEventW" in line]
    return done.returncode, text(done.stdout), events


class ServiceModeFromAConsole(unittest.TestCase):
    def test_no_argument_prints_the_usage_and_logs_the_dispatcher_failure(self):
        code, out, events = run_logged()
        self.assertEqual(code, 0)
        self.assertEqual(out, USAGE)
        self.assertEqual(events, DISPATCHER_EVENT)

    def test_hostile_first_arguments_lead_to_service_mode_without_harm(self):
        arguments = [
            ("empty", ""),
            ("32 KB", "-" + "i" * 32000),
            ("non-ASCII", "-ínstall"),
            ("non-ASCII letters only", "-ДЕБАГ"),
            ("prefix only", "-"),
            ("slash only", "/"),
            ("quote inside", '-install"'),
            ("space inside", "-install now"),
            ("quotes and spaces", '" -remove "'),
            ("format directives", "%s%n%x%ls%p"),
            ("format after prefix", "-%s%n"),
            ("two dashes", "--debug"),
            ("word without prefix", "debug"),
            ("switch with a null-like tail", "-remove\\0"),
        ]
        # Wine's dispatcher gives up on the missing manager only after ten
        # seconds, so the runs go side by side.
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(arguments)) as pool:
            results = list(pool.map(lambda case: run_logged(case[1]), arguments))
        for (name, _), (code, out, events) in zip(arguments, results):
            with self.subTest(name):
                self.assertEqual(code, 0)
                self.assertEqual(out, USAGE)
                self.assertEqual(events, DISPATCHER_EVENT)


class LookAlikeSwitches(unittest.TestCase):
    """Letters that only look like the ASCII switches select nothing, as
    Windows passes them: in UTF-16, with no best-fit conversion."""

    def test_look_alikes_run_no_command_and_leave_the_service_installed(self):
        installed = install_copy("KorvexLookAlikes")
        try:
            arguments = ["-\uff52\uff45\uff4d\uff4f\uff56\uff45",  # fullwidth remove
                         "-\uff49\uff4e\uff53\uff54\uff41\uff4c\uff4c",  # fullwidth install
                         "-\u0131nstall",  # dotless i
                         "-\u0130nstall",  # dotted capital I
                         "/\uff44\uff45\uff42\uff55\uff47"]  # fullwidth debug
            with concurrent.futures.ThreadPoolExecutor(max_workers=len(arguments)) as pool:
                results = list(pool.map(lambda a: run_logged(a, program=installed), arguments))
            for argument, (code, out, events) in zip(arguments, results):
                with self.subTest(argument.encode("unicode_escape")):
                    self.assertEqual((code, out), (0, USAGE))
                    self.assertEqual(events, DISPATCHER_EVENT)
            code, config = probe("config")
            self.assertEqual(code, 0, "still installed")

            # The ASCII spellings keep working.
            code, out, _ = run_logged("-REMOVE", program=installed)
            self.assertEqual(out, "Korvex Service removed.\n")
            code, out, _ = run_logged("/Install", program=installed)
            self.assertEqual(out, "Korvex Service installed.\n")
        finally:
            run(installed, "-remove")


if __name__ == "__main__":
    unittest.main()
