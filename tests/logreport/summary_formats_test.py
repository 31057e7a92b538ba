#!/usr/bin/env python3
"""kiv_report --summary from the outside: its CSV read back with the csv
module, its JSON with the json module, its Prometheus metrics with a small
parser of the exposition format, its HTML opened in headless Chromium, and
its failures (one line on standard error, nothing on standard output).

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
import random
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time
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

    def test_utilisation(self):
        # The server ran 09:00 to 13:00; CADpro was at its count of 2 from
        # 09:15 to 10:00; carol was refused MeshGen with none of it in use.
        cad = self.row("software", "CADpro")
        expected = {"seconds_up": "14400", "in_use_average": "0.875", "in_use_median": "1", "in_use_p95": "2",
                    "seconds_at_limit": "2700", "at_limit_percent": "18.8", "denied_while_free": "0"}
        self.assertEqual({k: cad[k] for k in expected}, expected)
        mesh = self.row("software", "MeshGen")
        self.assertEqual((mesh["seconds_at_limit"], mesh["denied_while_free"]), ("0", "1"))

    def test_each_user_of_each_software(self):
        rows = [(r["name"], r["software"], r["uses"], r["seconds_in_use"], r["denied"], r["peak"], r["last_use"])
                for r in self.rows if r["kind"] == "user_software"]
        self.assertEqual(rows, [("alice", "CADpro", "1", "3600", "0", "1", "2025-12-18T10:00:00+00:00"),
                                ("bob", "CADpro", "1", "7200", "0", "1", "2025-12-18T11:15:00+00:00"),
                                ("carol", "MeshGen", "0", "0", "1", "0", ""),
                                ("dave", "CADpro", "1", "1800", "0", "1", "2025-12-18T13:00:00+00:00")])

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


class Refusals(unittest.TestCase):
    def test_each_refusal_is_listed(self):
        args = ["--summary", "--refusals", "--license", fixture("summary.lic"), fixture("old.log"), fixture("new.log")]
        table = list(csv.DictReader(io.StringIO(run(*args, "--format", "csv").stdout.decode(), newline="")))
        refusals = [(r["time"], r["name"], r["machine"], r["software"], r["denied_while_free"])
                    for r in table if r["kind"] == "refusal"]
        self.assertEqual(refusals, [("2025-12-18T09:20:00+00:00", "carol", 'lab "7", east', "MeshGen", "1")])
        document = json.loads(run(*args, "--format", "json").stdout)
        self.assertEqual(document["refusals"], [{"time": "2025-12-18T09:20:00+00:00", "user": "carol",
                                                 "machine": 'lab "7", east', "software": "MeshGen",
                                                 "license_free": True}])
        text = run(*args).stdout.decode()
        self.assertIn("Refused at           User   Machine        Software  License free\n"
                      "2025-12-18 09:20:00  carol  lab \"7\", east  MeshGen   yes\n", text)
        self.assertIsNone(json.loads(run("--summary", "--format", "json", fixture("old.log")).stdout)["refusals"])


class GroupsAndFilters(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kiv_summary_groups.")
        self.groups = os.path.join(self.work, "groups.txt")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def write_groups(self, text):
        with open(self.groups, "w") as out:
            out.write(text)

    def test_figures_per_group_and_their_share_of_the_hours(self):
        self.write_groups("# who pays\nuser alice = Design\nhost ws-[bd]* = Lab\n")
        done = run("--summary", "--format", "json", "--groups", self.groups, fixture("old.log"), fixture("new.log"))
        self.assertEqual(done.returncode, 0, done.stderr)
        groups = {g["name"]: g for g in json.loads(done.stdout)["groups"]}
        self.assertEqual(list(groups), ["Design", "Lab", "(no group)"])
        self.assertEqual(groups["Lab"]["seconds_in_use"], 7200 + 1800)
        self.assertEqual([(s["name"], s["hours_percent"]) for s in groups["Lab"]["software"]], [("CADpro", 71.4)])
        self.assertEqual(groups["(no group)"]["denied"], 1)

    def test_a_line_that_is_not_understood_is_named(self):
        self.write_groups("user alice = Design\nalice = Design\n")
        done = run("--summary", "--groups", self.groups, fixture("old.log"))
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stdout, b"")
        self.assertEqual(done.stderr.decode(), "kiv_report: %s:2: a line is 'user GLOB = GROUP' or "
                         "'host GLOB = GROUP'\n" % self.groups)

    def test_filters_keep_and_drop(self):
        done = run("--summary", "--format", "csv", "--user", "[ab]*", "--exclude-host", "ws-alice",
                   fixture("old.log"), fixture("new.log"))
        self.assertEqual(done.returncode, 0, done.stderr)
        table = list(csv.DictReader(io.StringIO(done.stdout.decode(), newline="")))
        self.assertEqual([r["name"] for r in table if r["kind"] == "user"], ["bob"])

    def test_a_filter_that_keeps_nothing_says_so(self):
        done = run("--summary", "--format", "csv", "--license", fixture("summary.lic"), "--user", "alcie",
                   fixture("old.log"), fixture("new.log"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr.decode(),
                         "kiv_report: no use or refused request is left by --software, --user and --host\n")
        table = list(csv.DictReader(io.StringIO(done.stdout.decode(), newline="")))
        # The licensed software is still listed, with no use.
        self.assertEqual([(r["kind"], r["name"], r["uses"]) for r in table],
                         [("software", "CADpro", "0"), ("software", "MeshGen", "0"), ("software", "ThermoSim", "0")])


def parse_exposition(text):
    """The families of a Prometheus text exposition: {name: (type, help,
    {labels: value})}, checking what the format asks of each line."""
    name_re = r"[a-zA-Z_:][a-zA-Z0-9_:]*"
    families, current = {}, None
    assert text.endswith("\n"), "the last line ends with a line feed"
    for line in text[:-1].split("\n"):
        if line.startswith("# HELP ") or line.startswith("# TYPE "):
            kind, name, rest = line[2:6], *line[7:].split(" ", 1)
            assert re.fullmatch(name_re, name), line
            family = families.setdefault(name, {"type": None, "help": None, "samples": {}})
            key = "help" if kind == "HELP" else "type"
            assert family[key] is None and not family["samples"], "one %s before the samples: %s" % (kind, line)
            family[key] = rest
            current = name
            continue
        assert not line.startswith("#") and line, "no other comments or blank lines: %r" % line
        match = re.fullmatch(r"(%s)(?:\{(.*)\})? (\S+)" % name_re, line)
        assert match, line
        name, label_text, value = match.groups()
        assert name == current and families[name]["type"] in ("gauge", "counter"), line
        labels, at = [], 0
        label_text = label_text or ""
        while at < len(label_text):
            label = re.match(r'([a-zA-Z_][a-zA-Z0-9_]*)="', label_text[at:])
            assert label, line
            at += label.end()
            chars = []
            while label_text[at] != '"':
                if label_text[at] == "\\":
                    chars.append({"\\": "\\", '"': '"', "n": "\n"}[label_text[at + 1]])
                    at += 2
                else:
                    chars.append(label_text[at])
                    at += 1
            labels.append((label.group(1), "".join(chars)))
            at += 1
            if at < len(label_text):
                assert label_text[at] == ",", line
                at += 1
        key = tuple(labels)
        assert key not in families[name]["samples"], "one sample of each: %s" % line
        families[name]["samples"][key] = float(value)
    for name, family in families.items():
        assert family["help"] and family["type"], name
        if family["type"] == "counter":
            assert name.endswith("_total"), name
    return families


class Prometheus(unittest.TestCase):
    def metrics(self, *logs, license=True):
        args = ["--summary", "--format", "prometheus"] + (["--license", fixture("summary.lic")] if license else [])
        done = run(*args, *logs)
        self.assertEqual(done.returncode, 0, done.stderr)
        families = parse_exposition(done.stdout.decode("utf-8"))
        return {name: {dict(k).get("software"): v for k, v in f["samples"].items()} for name, f in families.items()}

    def test_a_server_shut_down(self):
        m = self.metrics(fixture("old.log"), fixture("new.log"))
        self.assertEqual(m["kiv_licensed"], {"CADpro": 2, "MeshGen": 1, "ThermoSim": 3})
        self.assertEqual(m["kiv_uses_total"], {"CADpro": 3, "MeshGen": 0, "ThermoSim": 0})
        self.assertEqual(m["kiv_denials_total"]["MeshGen"], 1)
        self.assertEqual(m["kiv_timeouts_total"]["CADpro"], 1)
        self.assertEqual(m["kiv_seconds_at_limit_total"]["CADpro"], 2700)
        self.assertEqual(m["kiv_in_use"]["CADpro"], 0)
        self.assertEqual(m["kiv_server_up"], {None: 0})
        self.assertEqual(m["kiv_log_last_event_timestamp_seconds"], {None: 1766062800})

    def test_a_server_that_runs_with_licenses_out(self):
        # old.log ends at carol's refusal, 09:20, with alice's and bob's uses open.
        m = self.metrics(fixture("old.log"), license=False)
        self.assertEqual(m["kiv_server_up"], {None: 1})
        self.assertEqual(m["kiv_in_use"], {"CADpro": 2, "MeshGen": 0})
        self.assertEqual(m["kiv_licensed"], {})
        self.assertEqual(m["kiv_seconds_at_limit_total"], {})
        self.assertEqual(m["kiv_log_last_event_timestamp_seconds"], {None: 1766049600})

    def test_label_values_are_escaped(self):
        with tempfile.NamedTemporaryFile(suffix=".log") as log:
            log.write(checkout("alice", 1, 1766048400).replace("CADpro", 'Q"ote\\back\xff').encode("latin-1"))
            log.flush()
            m = self.metrics(log.name, license=False)
        self.assertEqual(list(m["kiv_in_use"]), ['Q"ote\\back\ufffd'])

    def test_a_collector_never_reads_half_a_file(self):
        work = tempfile.mkdtemp(prefix="kiv_summary_prom.")
        try:
            target = os.path.join(work, "kiv.prom")
            with open(target, "w") as old:
                old.write("# the metrics before\n")
            for _ in range(2):
                done = run("--summary", "--format", "prometheus", "--output", target, fixture("old.log"))
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(os.listdir(work), ["kiv.prom"])
                with open(target) as written:
                    parse_exposition(written.read())
                os.remove(target)
            # A new file is readable by the collector's user, as a plain open makes it.
            run("--summary", "--format", "prometheus", "--output", target, fixture("old.log"))
            self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o666 & ~current_umask())
        finally:
            shutil.rmtree(work, ignore_errors=True)

    def test_periods_groups_and_refusals_are_refused(self):
        for option in (["--by", "day"], ["--refusals"], ["--groups", fixture("summary.lic")]):
            with self.subTest(option=option):
                done = run("--summary", "--format", "prometheus", *option, fixture("old.log"))
                self.assertEqual(done.returncode, 2)
                self.assertTrue(done.stderr.decode().startswith("kiv_report: %s does not go with --format "
                                                                "prometheus\n" % option[0]), done.stderr)


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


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
        self.assertEqual((document["seconds_up"], day["seconds_up"]), (14400, 14400))
        self.assertEqual((cad["in_use_average"], cad["in_use_median"], cad["in_use_p95"]), (0.875, 1, 2))
        self.assertIsNone(cad["seconds_at_limit"])
        self.assertEqual(document["user_software"][0], {"user": "alice", "software": "CADpro", "uses": 1,
                                                        "seconds_in_use": 3600, "denied": 0, "peak": 1,
                                                        "last_use": "2025-12-18T10:00:00+00:00"})
        self.assertIsNone(document["groups"])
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


def utc_ctime(t):
    return time.strftime("%a %b %e %H:%M:%S %Y", time.gmtime(t))


def busy_log(path, licensed, days=21, seed=26):
    """Three weeks of a server whose software is in demand on workdays'
    office hours: requests come at random, a use is granted while fewer
    than the licensed count are out and refused otherwise (a few refusals
    come with a license free, as from a faulty server); some uses time out.
    The server is down on the second weekend. Times are UTC."""
    rnd = random.Random(seed)
    monday = 1765152000  # 2025-12-08 00:00 UTC
    users = ["alice", "bob", "carol", "dave", "erin", "frank", "grace", "heidi", "ivan", "judy", "mallory", "niaj"]
    rates = {"CADpro": 4.0, "MeshGen": 1.6, "ThermoSim": 2.2}  # requests an hour in office hours
    down = (monday + 11 * 86400 + 20 * 3600, monday + 14 * 86400 + 7 * 3600)
    end = monday + days * 86400
    events = [(monday, 0, "Start at     : %s\nwaiting for request\n" % utc_ctime(monday)),
              (down[0], 2, "server shutdown @ %s\n" % utc_ctime(down[0])),
              (down[1], 0, "Start at     : %s\nwaiting for request\n" % utc_ctime(down[1])),
              (end, 3, "server shutdown @ %s\n" % utc_ctime(end))]
    ids = iter(range(1, 10 ** 6))

    def request(user, t, software, kind, rid, denied=False):
        clock = time.strftime("%H:%M:%S", time.gmtime(t))
        return ("processing request: %s\nclient %s on ws-%s requesting [%d--%d]\n<app: %s> %s @ %s\n%s"
                "waiting for request\n" % ("checkout" if kind == "startup" else "checkin", user, user, rid, t,
                                            software, kind, clock,
                                            "Denied: no free license of %s\n" % software if denied else "Authorized\n"))

    for software, count in licensed.items():
        arrivals = []
        for hour in range(days * 24):
            weekday, at = hour // 24 % 7, hour % 24
            rate = rates[software] * (1.0 if weekday < 5 and 8 <= at < 18 else 0.06)
            arrivals += [monday + hour * 3600 + rnd.randrange(3600) for _ in range(poisson(rnd, rate))]
        held = []
        for t in sorted(arrivals):
            if down[0] - 5 * 3600 <= t < down[1] or t > end - 5 * 3600:
                continue
            held = [h for h in held if h > t]
            user = rnd.choice(users)
            if len(held) >= count or rnd.random() < 0.01:
                events.append((t, 1, request(user, t, software, "startup", next(ids), denied=True)))
                continue
            rid, stop = next(ids), t + rnd.randrange(1200, 4 * 3600)
            held.append(stop)
            events.append((t, 1, request(user, t, software, "startup", rid)))
            if rnd.random() < 0.05:
                events.append((stop, 1, "user %s @ ws-%s has expired! [%d--%d]\n" % (user, user, rid, stop)))
            else:
                events.append((stop, 1, request(user, stop, software, "shutdown", rid)))
    with open(path, "w") as log:
        log.write("".join(text for _, _, text in sorted(events, key=lambda e: (e[0], e[1]))))


def poisson(rnd, mean):
    count, total = 0, rnd.expovariate(1.0)
    while total < mean:
        count += 1
        total += rnd.expovariate(1.0)
    return count


# Measures a rendered page in the browser (for a copy of it the tests make:
# the summary's own page has no scripts) and writes what it found into the
# page as JSON, for --dump-dom.
LAYOUT_PROBE = """<script>
addEventListener("load", () => {
  const box = e => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
  const style = e => getComputedStyle(e);
  const legend = [...document.querySelectorAll(".heat-legend > span")].map(e => ({
    text: e.textContent, box: box(e), font: parseFloat(style(e).fontSize), color: style(e).color,
    background: style(e).backgroundColor, visible: style(e).visibility !== "hidden"}));
  const cells = [...document.querySelectorAll("table.heat tbody td")].map(e => ({
    text: e.textContent, box: box(e), font: parseFloat(style(e).fontSize), color: style(e).color,
    background: style(e).backgroundColor, clipped: e.scrollWidth > e.clientWidth}));
  const order = [...document.querySelectorAll("h2")].map(e => [e.textContent, box(e)[1]]);
  const trend = [...document.querySelectorAll("path.trend")].map(e => box(e));
  const out = document.createElement("pre");
  out.id = "layout";
  out.textContent = JSON.stringify({legend, cells, order, trend, width: innerWidth});
  document.body.appendChild(out);
});
</script>"""


def luminance(color):
    r, g, b = [int(x) / 255 for x in re.findall(r"\d+", color)[:3]]
    lin = [c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4 for c in (r, g, b)]
    return 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2]


def contrast(a, b):
    high, low = sorted((luminance(a), luminance(b)), reverse=True)
    return (high + 0.05) / (low + 0.05)


class Html(unittest.TestCase):
    """The page in a real browser: it renders, its charts, heat map and
    trend are there, and its legend can be read."""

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
        # Three busy weeks, by day.
        licensed = {"CADpro": 5, "MeshGen": 2, "ThermoSim": 3}
        cls.busy_log = os.path.join(cls.work, "server.log")
        busy_log(cls.busy_log, licensed)
        license = os.path.join(cls.work, "kiv.lic")
        with open(license, "w") as out:
            out.write("".join("FEATURE %s %d\n" % item for item in licensed.items()))
        done = subprocess.run([REPORT, "--summary", "--format", "html", "--by", "day", "--license", license,
                               "server.log"], env=dict(os.environ, TZ="UTC"), cwd=cls.work, capture_output=True,
                              timeout=60)
        assert done.returncode == 0, done.stderr
        cls.busy = done.stdout.decode("utf-8")
        cls.busy_path = os.path.join(cls.work, "busy.html")
        with open(cls.busy_path, "w", encoding="utf-8") as out:
            out.write(cls.busy)
        cls.probe_path = os.path.join(cls.work, "probe.html")
        with open(cls.probe_path, "w", encoding="utf-8") as out:
            out.write(cls.busy.replace("</body>", LAYOUT_PROBE + "</body>"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def chromium(self, *args, path=None):
        profile = tempfile.mkdtemp(prefix="profile.", dir=self.work)
        return subprocess.run([self.browser, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                               "--user-data-dir=" + profile, *args, "file://" + (path or self.path)],
                              capture_output=True, timeout=120, cwd=self.work)

    def test_self_contained(self):
        for page in (self.page, self.busy):
            self.assertNotIn("<script", page)
            self.assertEqual(re.findall(r"(?:src|href)=", page), [])
            self.assertEqual(set(re.findall(r"https?://[^\"' ]+", page)), {"http://www.w3.org/2000/svg"})

    def test_the_rendered_page_has_one_series_per_software(self):
        done = self.chromium("--dump-dom")
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        dom = done.stdout.decode("utf-8")
        self.assertIn("<h1>Usage summary</h1>", dom)
        series = re.findall(r'<path class="series" data-software="([^"]*)"', dom)
        self.assertEqual(series, ["CADpro", "MeshGen", "ThermoSim"])
        self.assertEqual(dom.count('<path class="licensed"'), 3)
        self.assertIn("<h2>By day</h2>", dom)

    def test_the_chart_steps_to_the_peak(self):
        chart = re.search(r'<path class="series" data-software="CADpro" d="([^"]*)"', self.page).group(1)
        levels = {float(y) for y in re.findall(r"V([0-9.]+)", chart)}
        # Levels 0, 1 and 2 of a plot 130 pixels high whose top is 2.
        self.assertEqual(levels, {142.0, 77.0, 12.0})

    def test_the_trend_has_a_line_per_software_and_the_licensed_counts(self):
        done = self.chromium("--dump-dom", path=self.busy_path)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        dom = done.stdout.decode("utf-8")
        panels = re.findall(r'<figure class="chart" data-trend="([^"]*)">', dom)
        self.assertEqual(panels, ["peak", "hours", "at-limit", "denied"])
        lines = re.findall(r'<path class="trend" style="stroke:[^"]*" data-software="([^"]*)" d="([^"]*)"', dom)
        self.assertEqual([name for name, _ in lines], ["CADpro", "ThermoSim", "MeshGen"] * 4)
        # 21 days, a point each.
        self.assertTrue(all(len(re.findall(r"[ML]", d)) == 21 for _, d in lines))
        self.assertEqual(len(re.findall(r'<path class="limit"', dom)), 3)
        # The peak per day of CADpro reaches its 5 licenses, the dashed line.
        peak = dict(lines[:3])["CADpro"]
        limit = re.search(r'<path class="limit" style="stroke:[^"]*" d="M[0-9.]+ ([0-9.]+)H', dom).group(1)
        self.assertIn(limit, re.findall(r"[ML][0-9.]+ ([0-9.]+)", peak))

    def test_the_heat_map_has_an_hour_of_each_weekday(self):
        table = re.search(r'<table class="heat">(.*?)</table>', self.busy, re.S).group(1)
        rows = re.findall(r"<tr><th>(\w+)</th>(.*?)</tr>", table)
        self.assertEqual([day for day, _ in rows], ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"])
        cells = [re.findall(r"<td[^>]*>([^<]*)</td>", cells) for _, cells in rows]
        self.assertTrue(all(len(day) == 24 for day in cells))
        # Workdays' office hours are busier than nights and weekends.
        share = lambda text: int(text.rstrip(" %") or 0)
        self.assertGreater(min(share(cells[d][h]) for d in range(5) for h in range(10, 16)),
                           max(share(cells[d][h]) for d in range(7) for h in range(0, 6)))

    def test_the_legend_and_the_cells_can_be_read(self):
        done = self.chromium("--window-size=1300,2400", "--dump-dom", path=self.probe_path)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        layout = json.loads(re.search(r'<pre id="layout">(.*?)</pre>', done.stdout.decode("utf-8"), re.S)
                            .group(1).replace("&quot;", '"').replace("&amp;", "&"))
        texts = [span["text"] for span in layout["legend"] if span["text"]]
        self.assertEqual(texts, ["Share of the licenses:", "0 %", "25 %", "50 %", "75 %", "100 %",
                                 "server not running"])
        boxes = [span["box"] for span in layout["legend"]]
        for span in layout["legend"]:
            self.assertTrue(span["visible"])
            self.assertLessEqual(span["box"][2], layout["width"])
            if span["text"]:
                self.assertGreaterEqual(span["font"], 12)
                self.assertGreaterEqual(contrast(span["color"], "rgb(255, 255, 255)"), 4.5)
        # No two parts of the legend overlap.
        for a in range(len(boxes)):
            for b in range(a + 1, len(boxes)):
                x = min(boxes[a][2], boxes[b][2]) - max(boxes[a][0], boxes[b][0])
                y = min(boxes[a][3], boxes[b][3]) - max(boxes[a][1], boxes[b][1])
                self.assertFalse(x > 0.5 and y > 0.5, (layout["legend"][a], layout["legend"][b]))
        self.assertEqual(len(layout["cells"]), 168)
        for cell in layout["cells"]:
            self.assertFalse(cell["clipped"], cell)
            self.assertGreaterEqual(cell["font"], 10)
            if cell["text"]:
                self.assertGreaterEqual(contrast(cell["color"], cell["background"]), 4.5, cell)
        # The trend is shown after the overview, before the users.
        tops = dict(layout["order"])
        self.assertLess(tops["Concurrent uses"], tops["Trend by day"])
        self.assertLess(tops["Trend by day"], tops["Users"])
        self.assertTrue(all(box[2] > box[0] and box[3] > box[1] for box in layout["trend"]))

    def test_it_renders_to_a_screenshot(self):
        shot = os.path.join(self.work, "summary.png")
        done = self.chromium("--window-size=1300,2300", "--screenshot=" + shot, path=self.busy_path)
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
