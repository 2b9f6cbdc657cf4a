"""scripts/bench-report's own parts: choosing the better of two runs, the rows built from the
pair, the comparison of two revisions, the check of a revision's name and the clean-up of the
worktree it builds in. Run: python3 -m unittest tests/scripts/bench_report_test.py"""

import importlib.machinery
import importlib.util
import subprocess
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parent.parent.parent / "scripts" / "bench-report"
loader = importlib.machinery.SourceFileLoader("bench_report", str(SCRIPT))
spec = importlib.util.spec_from_loader("bench_report", loader)
report = importlib.util.module_from_spec(spec)
loader.exec_module(report)


def target(line):
    match = report.TARGET_LINE.match(line)
    assert match, line
    found = match.groupdict()
    found["value"] = float(found["value"])
    return found


def run(ms, **counters):
    return {"ms": ms, "counters": counters, "unit": "ms"}


def reading(judged):
    return {"mine": judged, "peer": None, "ratio": None, "judged": judged,
            "why": None if judged is not None else "not run"}


class BetterRun(unittest.TestCase):
    def test_the_run_on_the_targets_side_wins(self):
        cases = [
            # op, judged figures of the runs, index of the better
            ("<=", [5.0, 3.0], 1),
            ("<", [3.0, 5.0], 0),
            (">=", [5.0, 3.0], 0),
            (">", [3.0, 5.0], 1),
            ("<=", [4.0, 4.0], 0),
            (">=", [4.0, 4.0], 0),
            ("<=", [None, 9.0], 1),
            (">=", [2.0, None], 0),
            ("<=", [None, None], 0),
            (">=", [-1.0, 0.0], 1),
        ]
        for op, figures, expected in cases:
            with self.subTest(op=op, figures=figures):
                self.assertEqual(report.better_of([reading(f) for f in figures], op), expected)

    def test_a_ratio_is_chosen_by_the_ratio_not_by_the_figure(self):
        # The first run's own figure is lower, but its peer was quicker still: the second run's
        # ratio is the better one.
        t = target("// target: BM_Ours time / BM_Peer <= 1.5")
        runs = [{"BM_Ours": run(10.0), "BM_Peer": run(5.0)},
                {"BM_Ours": run(12.0), "BM_Peer": run(10.0)}]
        readings = [report.reading_of(results, t) for results in runs]
        self.assertEqual([r["judged"] for r in readings], [2.0, 1.2])
        self.assertEqual(report.better_of(readings, t["op"]), 1)


class ReportRows(unittest.TestCase):
    def test_each_row_shows_its_better_run_and_both_figures(self):
        targets = [target("// target: BM_Parse time / BM_GMime <= 1.5"),
                   target("// target: BM_Store mails_per_s >= 8000"),
                   target("// target: BM_Start time <= 400 ms")]
        runs = [
            {"BM_Parse": run(24.0), "BM_GMime": run(12.0), "BM_Store": run(1.0, mails_per_s=7000.0),
             "BM_Start": run(380.0), "BM_Other": run(2.0)},
            {"BM_Parse": run(21.0), "BM_GMime": run(15.0), "BM_Store": run(1.0, mails_per_s=8500.0),
             "BM_Start": {"error": "no display"}, "BM_Other": run(1.5)},
        ]
        rows = {r[0]: r for r in report.report_rows(runs, targets)}
        self.assertEqual(rows["BM_Parse"], ["BM_Parse", "time / BM_GMime", "21.00", "15.00", "1.40",
                                            "2.00 | 1.40", "<= 1.5", "met"])
        self.assertEqual(rows["BM_Store"][2], "8,500")
        self.assertEqual(rows["BM_Store"][5:], ["7,000 | 8,500", ">= 8000", "met"])
        # A run that failed does not hide the one that gave a figure.
        self.assertEqual(rows["BM_Start"][2], "380.0 ms")
        self.assertEqual(rows["BM_Start"][5:], ["380.0 | -", "<= 400 ms", "met"])
        # A benchmark without a target shows its shorter time.
        self.assertEqual(rows["BM_Other"][2], "1.50 ms")
        self.assertEqual(rows["BM_Other"][5:], ["2.00 | 1.50", "", ""])

    def test_a_row_is_missed_only_when_both_runs_miss(self):
        t = target("// target: BM_Step time <= 16 ms")
        for times, verdict in [([25.0, 15.0], "met"), ([17.0, 18.0], "MISSED")]:
            with self.subTest(times=times):
                rows = report.report_rows([{"BM_Step": run(ms)} for ms in times], [t])
                self.assertEqual(rows[0][-1], verdict)

    def test_both_runs_failing_gives_the_reason(self):
        t = target("// target: inbox_page j_step_paint_ms <= 16 ms")
        rows = report.report_rows([{"inbox_page": {"error": "exit 1: no harness"}}, {}], [t])
        self.assertEqual(rows[0][-1], "exit 1: no harness")

    def test_the_table_keeps_its_columns_aligned(self):
        rows = [["BM_A", "time", "1.00 ms", "-", "-", "1.00 | 2.00", "<= 2 ms", "met"],
                ["BM_LongerName/100", "time", "1,234 ms", "-", "-", "1,234 | 1,300", "<= 2 ms",
                 "MISSED"]]
        lines = report.table_lines(report.REPORT_HEADER, rows, report.REPORT_LEFT)
        # Every column starts where its header starts (left columns) or ends where it ends.
        starts = [lines[0].index(h) for h in ("figure", "target")]
        for line in lines[2:]:
            self.assertEqual([line[s - 2:s] for s in starts], ["  ", "  "])
            self.assertNotEqual(line[starts[0]], " ")
        self.assertEqual(lines[2].index("| 2.00") + len("| 2.00"),
                         lines[3].index("| 1,300") + len("| 1,300"))


class CompareRows(unittest.TestCase):
    def test_both_sides_with_the_change_in_the_targets_direction(self):
        targets = [target("// target: BM_Sync time / BM_Mbsync <= 1.0"),
                   target("// target: BM_Store mails_per_s >= 8000")]
        base = [{"BM_Sync": run(1500.0), "BM_Mbsync": run(500.0), "BM_Store": run(1.0, mails_per_s=4700.0)},
                {"BM_Sync": run(1400.0), "BM_Mbsync": run(560.0), "BM_Store": run(1.0, mails_per_s=4500.0)}]
        this = [{"BM_Sync": run(450.0), "BM_Mbsync": run(500.0), "BM_Store": run(1.0, mails_per_s=8800.0)},
                {"BM_Sync": run(520.0), "BM_Mbsync": run(500.0), "BM_Store": run(1.0, mails_per_s=9000.0),
                 "BM_New": run(3.0)}]
        rows = {r[0]: r for r in report.compare_rows(base, this, targets)}
        self.assertEqual(rows["BM_Sync"], ["BM_Sync", "time / BM_Mbsync", "<= 1", "2.50", "3.00 | 2.50",
                                           "0.9", "0.9 | 1.04", "-64.0% better", "MISSED", "met"])
        self.assertEqual(rows["BM_Store"][1], "mails_per_s")
        self.assertEqual(rows["BM_New"][1], "time (ms)")
        self.assertEqual(rows["BM_Store"][3:], ["4,700", "4,700 | 4,500", "9,000", "8,800 | 9,000",
                                                "+91.5% better", "MISSED", "met"])
        # A benchmark only one side has is shown, the other side "not run".
        self.assertEqual(rows["BM_New"][3:], ["-", "- | -", "3.00", "- | 3.00", "-", "not run", ""])

    def test_the_change_says_better_or_worse_by_the_side_of_the_target(self):
        cases = [(10.0, 12.0, "<=", "+20.0% worse"), (10.0, 8.0, "<", "-20.0% better"),
                 (10.0, 12.0, ">=", "+20.0% better"), (10.0, 8.0, ">", "-20.0% worse"),
                 (10.0, 10.0, "<=", "0.0%"), (None, 3.0, "<=", "-"), (0.0, 0.0, ">=", "=")]
        for before, after, op, text in cases:
            with self.subTest(before=before, after=after, op=op):
                self.assertEqual(report.change_text(before, after, op), text)


class CppRuns(unittest.TestCase):
    def test_only_a_benchmark_without_its_own_count_or_time_is_repeated(self):
        for name, timed in [("BM_OrlRequestId500", True), ("BM_InboxItemsPage/100", True),
                            ("BM_ListOf20AttachmentsWithKnownHashes/0/real_time", True),
                            ("BM_LoadAttachmentTextsAllKnown/bare_read:0", True),
                            ("BM_CorvaneFetch/2000/iterations:3/real_time", False),
                            ("BM_ExtractFixedCost_ForkedByParent/min_time:3.000/real_time", False)]:
            with self.subTest(name=name):
                self.assertEqual(report.library_timed(name), timed)

    def test_the_filter_takes_the_named_benchmarks_only(self):
        import re
        pattern = re.compile(report.exact_filter(["BM_InboxItemsPage/100", "BM_A.B", "BM_C"]))
        for name, taken in [("BM_InboxItemsPage/100", True), ("BM_InboxItemsPage/1001", False),
                            ("BM_A.B", True), ("BM_AxB", False), ("BM_C", True), ("BM_CD", False),
                            ("xBM_C", False)]:
            with self.subTest(name=name):
                self.assertEqual(bool(pattern.search(name)), taken)

    def test_the_fastest_repetition_is_taken_with_its_own_counters(self):
        def repetition(name, real_time, **extra):
            return {"name": name, "run_name": name, "run_type": "iteration", "real_time": real_time,
                    "cpu_time": real_time, "time_unit": "us", "iterations": 10, **extra}
        results = report.results_of([
            repetition("BM_Hash", 30.0, bytes=1), repetition("BM_Hash", 20.0, bytes=2),
            repetition("BM_Hash", 25.0, bytes=3),
            {"name": "BM_Hash_mean", "run_name": "BM_Hash", "run_type": "aggregate",
             "real_time": 1.0, "time_unit": "us"},
            repetition("BM_Skips", 5.0), repetition("BM_Skips", 0.0, error_occurred=True,
                                                    error_message="no tmpfs"),
            repetition("BM_Skips", 4.0),
            repetition("BM_Once/iterations:3/real_time", 2000.0, wall_ms=2.0)])
        self.assertEqual(results["BM_Hash"], {"ms": 0.02, "counters": {"bytes": 2}, "unit": "us"})
        self.assertEqual(results["BM_Skips"], {"error": "no tmpfs"})
        self.assertEqual(results["BM_Once"]["counters"], {"wall_ms": 2.0})


class JavaScriptRuns(unittest.TestCase):
    def test_a_script_that_never_ends_is_its_rows_fault_only(self):
        with tempfile.TemporaryDirectory() as scratch:
            bench = Path(scratch) / "bench"
            bench.mkdir()
            # Its figures come, but it never ends (as when a browser it started stays open).
            (bench / "hangs_bench.js").write_text(
                "console.log('bench: hangs x_ms=1');\nsetInterval(() => {}, 1000);\n")
            (bench / "ends_bench.js").write_text("console.log('bench: ends x_ms=2.5');\n")
            timeout, report.JS_TIMEOUT_S = report.JS_TIMEOUT_S, 3
            try:
                results = report.run_js(report.Tree(scratch, "test"), "")
            finally:
                report.JS_TIMEOUT_S = timeout
        self.assertEqual(results["hangs"], {"error": "no end within 3 s"})
        self.assertEqual(results["ends"]["counters"], {"x_ms": 2.5})


class Revision(unittest.TestCase):
    def test_only_a_commit_name_is_taken(self):
        head = subprocess.run(["git", "rev-parse", "HEAD"], cwd=report.ROOT, capture_output=True,
                              text=True, check=True).stdout.strip()
        self.assertEqual(report.commit_of("HEAD"), head)
        self.assertEqual(report.commit_of(head[:12]), head)
        for text in ["", "--output=/tmp/bench-report-test", "-h", "HEAD; touch /tmp/x", "$(id)",
                     "no-such-branch-name", "HEAD^{tree}", "HEAD:README.md"]:
            with self.subTest(text=text):
                self.assertIsNone(report.commit_of(text))

    def test_the_worktree_is_removed_when_the_run_fails(self):
        head = report.commit_of("HEAD")
        with self.assertRaises(RuntimeError):
            with report.revision_tree(head) as tree:
                where = tree.root
                self.assertTrue((where / "scripts" / "bench-report").exists())
                raise RuntimeError("a build step failed")
        self.assertFalse(where.exists())
        self.assertFalse(where.parent.exists())
        listed = subprocess.run(["git", "worktree", "list", "--porcelain"], cwd=report.ROOT,
                                capture_output=True, text=True, check=True).stdout
        self.assertNotIn(str(where), listed)


if __name__ == "__main__":
    unittest.main()
