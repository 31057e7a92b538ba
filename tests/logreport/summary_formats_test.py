#!/usr/bin/env python3
"""kiv_report --summary from the outside: its CSV read back with the csv
module, its JSON with the json module, its HTML opened in headless
Chromium, and its failures (one line on standard error, nothing on
standard output).

Usage: summary_formats_test.py KIV_REPORT TESTDATA_DIR
The fixture logs tests/testdata/log/summary/{old,new}.log are one server
history rotated once: alice holds CADpro 09:00-10:00, bob 09:15 until his
lease runs out at 11:15, carol is refused MeshGen at 09:20, the server
restarts at 12:00 and gives id 1 again to dave at 12:30, who still holds
it at the shutdown at 13:00 (all 2025-12-18, UTC)."""

import csv
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

REPORT = ""
DATA = ""


def run(*args, stdin=None):
    env = dict(os.environ, TZ="UTC")
    return subprocess.run([REPORT, *args], env=env, stdin=stdin, capture_output=True, timeout=60)


def fixture(name):
    return os.path.join(DATA, "log", "summary", name)


class Csv(unittest.TestCase):
    def setUp(self):
        done = run("--summary", "--format", "csv", "--license", fixture("summary.lic"),
                   fixture("new.log"), fixture("old.log"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, b"")
        self.text = done.stdout.decode("utf-8")
        self.rows = list(csv.DictReader(io.StringIO(self.text, newline="")))

    def row(self, kind, name, period="all"):
        found = [r for r in self.rows if r["period"] == period and r["kind"] == kind and r["name"] == name]
        self.assertEqual(len(found), 1, (kind, name))
        return found[0]

    def test_every_record_ends_with_crlf(self):
        self.assertTrue(self.text.endswith("\r\n"))
        self.assertNotIn("\n", self.text.replace("\r\n", ""))

    def test_software_figures(self):
        cad = self.row("software", "CADpro")
        self.assertEqual(cad["period_start"], "2025-12-18T09:00:00+00:00")
        self.assertEqual(cad["period_end"], "2025-12-18T13:00:00+00:00")
        expected = {"uses": "3", "users": "3", "machines": "3", "seconds_in_use": str(3600 + 7200 + 1800),
                    "peak": "2", "peak_at": "2025-12-18T09:15:00+00:00", "licensed": "2",
                    "peak_percent": "100.0", "denied": "0", "timed_out": "1", "open": "1"}
        self.assertEqual({k: cad[k] for k in expected}, expected)
        mesh = self.row("software", "MeshGen")
        self.assertEqual((mesh["uses"], mesh["denied"], mesh["peak_at"], mesh["licensed"]), ("0", "1", "", "1"))
        self.assertEqual(self.row("software", "ThermoSim")["uses"], "0")

    def test_a_field_with_quotes_and_a_comma_reads_back_whole(self):
        lab = self.row("machine", 'lab "7", east')
        self.assertEqual((lab["uses"], lab["denied"], lab["software"]), ("0", "1", ""))

    def test_holders(self):
        bob = self.row("user", "bob")
        self.assertEqual((bob["uses"], bob["seconds_in_use"], bob["software"]), ("1", "7200", "CADpro"))
        self.assertEqual(self.row("user", "dave")["seconds_in_use"], "1800")

    def test_one_table_with_a_header(self):
        header = next(csv.reader(io.StringIO(self.text, newline="")))
        self.assertEqual(header[:5], ["period", "period_start", "period_end", "kind", "name"])
        self.assertTrue(all(len(r) == len(header) for r in csv.reader(io.StringIO(self.text, newline=""))))


class Json(unittest.TestCase):
    def test_the_same_figures_in_one_document(self):
        done = run("--summary", "--format=json", "--by", "day", fixture("old.log"), fixture("new.log"))
        self.assertEqual(done.returncode, 0, done.stderr)
        document = json.loads(done.stdout)
        self.assertEqual(document["begin"], "2025-12-18T09:00:00+00:00")
        self.assertEqual(document["by"], "day")
        cad = next(s for s in document["software"] if s["name"] == "CADpro")
        self.assertEqual((cad["uses"], cad["seconds_in_use"], cad["peak"], cad["timed_out"], cad["open"]),
                         (3, 12600, 2, 1, 1))
        self.assertIsNone(cad["licensed"])
        self.assertEqual([p["period"] for p in document["periods"]], ["2025-12-18"])
        day = document["periods"][0]
        self.assertEqual(day["software"], document["software"])
        carol = next(u for u in document["users"] if u["name"] == "carol")
        self.assertEqual((carol["denied"], carol["software"]), (1, []))

    def test_names_that_are_not_utf8_still_give_json(self):
        with tempfile.NamedTemporaryFile(suffix=".log") as log:
            log.write(b"processing request\nclient \xffzed\x01 on \"ws\"\\ requesting [1--1766048400]\n"
                      b"<app: CADpro> startup @ 09:00:00\nAuthorized\nwaiting for request\n")
            log.flush()
            done = run("--summary", "--format", "json", log.name)
        self.assertEqual(done.returncode, 0, done.stderr)
        document = json.loads(done.stdout.decode("utf-8"))
        self.assertEqual(document["users"][0]["name"], "\ufffdzed\x01")
        self.assertEqual(document["machines"][0]["name"], '"ws"\\')


class StandardInput(unittest.TestCase):
    def test_dash_reads_standard_input(self):
        with open(fixture("old.log"), "rb") as log:
            done = run("--summary", "--format", "csv", "-", stdin=log)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("all,2025-12-18T09:00:00+00:00,2025-12-18T09:20:00+00:00,software,CADpro,2,",
                      done.stdout.decode())


class LogGivenTwice(unittest.TestCase):
    def test_counted_once_with_a_note(self):
        once = run("--summary", "--format", "csv", fixture("old.log"))
        twice = run("--summary", "--format", "csv", fixture("old.log"), fixture("new.log"), fixture("old.log"))
        self.assertEqual(twice.returncode, 0, twice.stderr)
        self.assertEqual(twice.stderr.decode(),
                         "kiv_report: %s is the same log as %s: counted once\n" % (fixture("old.log"), fixture("old.log")))
        both = run("--summary", "--format", "csv", fixture("old.log"), fixture("new.log"))
        self.assertEqual(twice.stdout, both.stdout)
        self.assertNotEqual(once.stdout, both.stdout)


def write_log(path, lines):
    with open(path, "w") as log:
        log.write("".join(lines))


def checkout(user, id, time, start=True):
    clock = "%02d:%02d:%02d" % (time // 3600 % 24, time // 60 % 60, time % 60)
    return ("processing request\nclient %s on ws requesting [%d--%d]\n<app: CADpro> %s @ %s\n"
            "Authorized\nwaiting for request\n" % (user, id, time, "startup" if start else "shutdown", clock))


class LongRanges(unittest.TestCase):
    """A server whose clock was not yet set gave its first check-outs 1970
    times; their check-ins came in 2023."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="kiv_summary_long.")
        cls.log = os.path.join(cls.work, "server.log")
        lines = [checkout("u%d" % (i % 3), i, 1000 + i) for i in range(1, 40)]
        lines += [checkout("u%d" % (i % 3), i, 1672531200 + i, start=False) for i in range(1, 40)]
        write_log(cls.log, lines)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_more_than_ten_years_of_days_is_refused_with_the_way_out(self):
        done = run("--summary", "--by", "day", "--format", "csv", self.log)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stdout, b"")
        self.assertEqual(done.stderr.decode(),
                         "kiv_report: the range 1970-01-01 to 2023-01-01 holds 19359 days, more than 3660; narrow "
                         "it with --since and --until, count by week or month (--by week|month), or allow more "
                         "with --max-periods N\n")

    def test_weeks_months_a_narrower_range_or_a_larger_bound_are_given(self):
        for args, periods in [(["--by", "week"], 2766), (["--by", "month"], 637),
                              (["--by", "day", "--since", "2022-12-01"], 32),
                              (["--by", "day", "--max-periods", "19359"], 19359)]:
            with self.subTest(args=args):
                done = run("--summary", "--format", "json", *args, self.log)
                self.assertEqual(done.returncode, 0, done.stderr)
                document = json.loads(done.stdout)
                self.assertEqual(len(document["periods"]), periods)
                # Every use is in use over each period it spans.
                self.assertEqual(document["periods"][-1]["software"][0]["uses"], 39)
        bound = run("--summary", "--by", "day", "--max-periods", "19358", self.log)
        self.assertEqual(bound.returncode, 1)
        self.assertIn("holds 19359 days, more than 19358;", bound.stderr.decode())


class OutputFile(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kiv_summary_output.")
        self.target = os.path.join(self.work, "summary.csv")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def test_the_file_gets_the_whole_summary(self):
        with open(self.target, "w") as old:
            old.write("the summary before\n")
        done = run("--summary", "--by", "day", "--format", "csv", "--output", self.target, fixture("old.log"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, b"")
        with open(self.target, "rb") as written:
            self.assertEqual(written.read(),
                             run("--summary", "--by", "day", "--format", "csv", fixture("old.log")).stdout)
        self.assertEqual(os.listdir(self.work), ["summary.csv"])

    def test_a_write_that_fails_leaves_the_file_as_it_was(self):
        import resource
        import signal
        with open(self.target, "w") as old:
            old.write("the summary before\n")

        def small_files():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (2000, 2000))

        done = subprocess.run([REPORT, "--summary", "--format", "html", "--output", self.target, fixture("old.log")],
                              env=dict(os.environ, TZ="UTC"), capture_output=True, timeout=60,
                              preexec_fn=small_files)
        self.assertEqual(done.returncode, 1)
        self.assertTrue(done.stderr.startswith(b"kiv_report: cannot write " + self.target.encode() + b": "),
                        done.stderr)
        with open(self.target) as kept:
            self.assertEqual(kept.read(), "the summary before\n")
        self.assertEqual(os.listdir(self.work), ["summary.csv"])

    def test_a_log_is_never_replaced_by_its_summary(self):
        log = os.path.join(self.work, "server.log")
        shutil.copyfile(fixture("old.log"), log)
        os.symlink(log, os.path.join(self.work, "link.csv"))
        for target in (log, os.path.join(self.work, "link.csv")):
            with self.subTest(target=target):
                done = run("--summary", "--output", target, log)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stderr.decode(), "kiv_report: --output %s is the log %s: it is not replaced by "
                                 "its summary\n" % (target, log))
                with open(log, "rb") as kept, open(fixture("old.log"), "rb") as original:
                    self.assertEqual(kept.read(), original.read())

    def test_a_folder_that_cannot_take_it_is_named(self):
        missing = os.path.join(self.work, "no", "summary.csv")
        done = run("--summary", "--output", missing, fixture("old.log"))
        self.assertEqual(done.returncode, 1)
        self.assertTrue(done.stderr.decode().startswith("kiv_report: cannot write " + missing + ": "), done.stderr)


class Failures(unittest.TestCase):
    def test_one_line_on_standard_error_and_no_output(self):
        good = fixture("old.log")
        cases = [
            (["--summary", good, "/nonexistent/new.log"], 1, "kiv_report: cannot read /nonexistent/new.log: "),
            (["--summary", good, DATA], 1, "kiv_report: cannot read " + DATA + ": "),
            (["--summary", "--since", "2025-12-32", good], 2, "kiv_report: bad date '2025-12-32' for --since"),
            (["--summary", "--until=noon", good], 2, "kiv_report: bad date 'noon' for --until"),
            (["--summary", "--colour", good], 2, "kiv_report: unknown option '--colour'"),
            (["--summary", "--by", "hour", good], 2, "kiv_report: unknown period 'hour'"),
            (["--summary", "--license", "/nonexistent.lic", good], 1,
             "kiv_report: cannot open license file /nonexistent.lic: "),
            (["--summary", "--license", good, good], 1, "kiv_report: " + good + ":1: "),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                done = run(*args)
                self.assertEqual(done.returncode, status)
                self.assertEqual(done.stdout, b"")
                err = done.stderr.decode()
                self.assertTrue(err.startswith(message), err)
                # A wrong command line also says where to look.
                lines = err.splitlines()
                self.assertEqual(lines[1:], ["Try 'kiv_report --help'."] if status == 2 else [], err)

    def test_a_full_disk_is_reported(self):
        with open("/dev/full", "wb") as full:
            done = subprocess.run([REPORT, "--summary", fixture("old.log")], stdout=full, capture_output=False,
                                  stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(done.returncode, 1)
        self.assertTrue(done.stderr.startswith(b"kiv_report: cannot write the summary: "), done.stderr)


class Html(unittest.TestCase):
    """The page in a real browser: it renders, and its charts are there."""

    @classmethod
    def setUpClass(cls):
        cls.browser = shutil.which("chromium")
        if cls.browser is None:
            raise AssertionError("chromium is not installed (scripts/install-deps.sh installs it)")
        cls.work = tempfile.mkdtemp(prefix="kiv_summary_html.")
        done = run("--summary", "--format", "html", "--by", "day", "--license", fixture("summary.lic"),
                   fixture("old.log"), fixture("new.log"))
        assert done.returncode == 0, done.stderr
        cls.page = done.stdout.decode("utf-8")
        cls.path = os.path.join(cls.work, "summary.html")
        with open(cls.path, "w", encoding="utf-8") as out:
            out.write(cls.page)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def chromium(self, *args):
        profile = tempfile.mkdtemp(prefix="profile.", dir=self.work)
        return subprocess.run([self.browser, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                               "--user-data-dir=" + profile, *args, "file://" + self.path],
                              capture_output=True, timeout=120, cwd=self.work)

    def test_self_contained(self):
        self.assertNotIn("<script", self.page)
        self.assertEqual(re.findall(r"(?:src|href)=", self.page), [])
        self.assertEqual(set(re.findall(r"https?://[^\"' ]+", self.page)), {"http://www.w3.org/2000/svg"})

    def test_the_rendered_page_has_one_series_per_software(self):
        done = self.chromium("--dump-dom")
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        dom = done.stdout.decode("utf-8")
        self.assertIn("<h1>Usage summary</h1>", dom)
        series = re.findall(r'<path class="series" data-software="([^"]*)"', dom)
        self.assertEqual(series, ["CADpro", "MeshGen", "ThermoSim"])
        self.assertEqual(dom.count('<path class="licensed"'), 3)
        self.assertEqual(dom.count("<svg"), 3)
        self.assertIn("<h2>By day</h2>", dom)

    def test_the_chart_steps_to_the_peak(self):
        chart = re.search(r'<path class="series" data-software="CADpro" d="([^"]*)"', self.page).group(1)
        levels = {float(y) for y in re.findall(r"V([0-9.]+)", chart)}
        # Levels 0, 1 and 2 of a plot 130 pixels high whose top is 2.
        self.assertEqual(levels, {142.0, 77.0, 12.0})

    def test_it_renders_to_a_screenshot(self):
        shot = os.path.join(self.work, "summary.png")
        done = self.chromium("--window-size=1000,1600", "--screenshot=" + shot)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        with open(shot, "rb") as png:
            data = png.read()
        self.assertEqual(data[:8], b"\x89PNG\r\n\x1a\n")
        self.assertGreater(len(data), 20000)
        keep = os.environ.get("KIV_SUMMARY_SCREENSHOT")
        if keep:
            shutil.copyfile(shot, keep)


if __name__ == "__main__":
    REPORT, DATA = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
