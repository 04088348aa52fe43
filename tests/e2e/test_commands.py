"""The program entry run from a console: service mode without the manager,
and command lines that name no command."""
import concurrent.futures
import unittest

from harness import SERVICE, keep_prefix_alive, release_prefix, run, text, wine_environment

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


def run_logged(*args):
    env = wine_environment()
    env["WINEDEBUG"] = "-all,err+eventlog"
    done = run(SERVICE, *args, env=env)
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


if __name__ == "__main__":
    unittest.main()
