#!/usr/bin/env python3
"""Writes bench/REPORT.md and bench/plots/*.png from the raw results.

Usage: report.py RESULTS.tsv RUNINFO.txt NOTES.md REPORT.md PLOTDIR

RESULTS.tsv has one measurement per line, tab-separated:
  metric  server  n  rep  value  note
value is a number, or "NA" when the measurement could not be taken; note
then says why. The report shows the median over the repetitions of each
(metric, server, n) and the ratio Veltrin / peer. The plots are drawn by
gnuplot (pngcairo terminal); without gnuplot the report says so.
"""

import collections
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

SERVERS = {
    "veltrin": "Veltrin",
    "radicale": "Radicale",
    "radicale-each": "Radicale, one PUT per card",
    "radicale-get": "Radicale GET of one contact",
    "radicale-propfind": "Radicale PROPFIND of the collection",
    "nginx": "nginx",
    "nginx-auth": "nginx with Basic auth",
    "veltrin-empty": "Veltrin, empty address book",
    "xmllint": "xmllint --noout",
}


def load(path):
    values = collections.defaultdict(list)
    missing = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            fields = line.split("\t")
            while len(fields) < 6:
                fields.append("")
            metric, server, n, _rep, value, note = fields[:6]
            key = (metric, server, n)
            if value == "NA":
                missing[key] = note
            else:
                values[key].append(float(value))
    return values, missing


class Results:
    def __init__(self, values, missing):
        self.values = values
        self.missing = missing

    def median(self, metric, server, n=""):
        v = self.values.get((metric, server, str(n)))
        return statistics.median(v) if v else None

    def count(self, metric, server, n=""):
        return len(self.values.get((metric, server, str(n)), []))

    def why(self, metric, server, n=""):
        return self.missing.get((metric, server, str(n)), "not measured")


def fmt_time(s):
    if s is None:
        return "—"
    if s < 0.01:
        return "%.2f ms" % (s * 1000)
    if s < 1:
        return "%.1f ms" % (s * 1000)
    return "%.2f s" % s


def fmt_rate(r):
    if r is None:
        return "—"
    return "%.0f/s" % r if r >= 10 else "%.2f/s" % r


def fmt_kib(k):
    return "—" if k is None else "%.1f MiB" % (k / 1024)


def fmt_ratio(a, b):
    if a is None or b is None:
        return "—"
    if b == 0:
        return "∞" if a > 0 else "—"
    return "%.2f" % (a / b)


def cell(res, metric, server, n, fmt):
    m = res.median(metric, server, n)
    if m is None:
        return "not measured yet (%s)" % res.why(metric, server, n)
    reps = res.count(metric, server, n)
    return "%s <sub>×%d</sub>" % (fmt(m), reps)


def sizes(res):
    per_n = ("import", "export", "page", "rps1", "rps16")
    ns = sorted({int(k[2]) for k in list(res.values) + list(res.missing)
                 if k[0] in per_n and k[2].isdigit()})
    return ns


def goal_rows(res):
    rows = []

    def time_goal(title, metric_v, server_v, metric_p, server_p, n, factor, text):
        v = res.median(metric_v, server_v, n)
        p = res.median(metric_p, server_p, n)
        if v is None or p is None:
            verdict = "not measured yet"
        else:
            verdict = "met" if v * factor <= p else "missed"
        rows.append((title, text, fmt_time(v), fmt_time(p), fmt_ratio(v, p), verdict))

    def rate_goal(title, metric_v, server_v, metric_p, server_p, n, factor, text):
        v = res.median(metric_v, server_v, n)
        p = res.median(metric_p, server_p, n)
        if v is None or p is None:
            verdict = "not measured yet"
        else:
            verdict = "met" if v >= factor * p else "missed"
        rows.append((title, text, fmt_rate(v), fmt_rate(p), fmt_ratio(v, p), verdict))

    time_goal("Import of 1,000 cards", "import", "veltrin", "import", "radicale", 1000, 1,
              "faster than Radicale's one-PUT import (ratio < 1)")
    time_goal("Export of 10,000 cards", "export", "veltrin", "export", "radicale", 10000, 2,
              "at least 2x faster than Radicale (ratio ≤ 0.5)")
    rate_goal("Page throughput over 1,000 entries, 1 connection", "rps1", "veltrin",
              "rps1", "radicale-propfind", 1000, 1,
              "at least Radicale's PROPFIND throughput (ratio ≥ 1)")
    rate_goal("Page throughput over 1,000 entries, 16 connections", "rps16", "veltrin",
              "rps16", "radicale-propfind", 1000, 1,
              "at least Radicale's PROPFIND throughput (ratio ≥ 1)")
    rate_goal("Static file, 16 connections", "static16", "veltrin", "static16", "nginx", "", 0.5,
              "at least 0.5x nginx, one request per connection (ratio ≥ 0.5)")
    time_goal("Start-up with 10,000 entries", "startup", "veltrin", "startup", "xmllint", 10000, 0.5,
              "within 2x of xmllint --noout (ratio ≤ 2)")
    return rows


def markdown(res, runinfo, notes, plot_rel):
    out = []
    w = out.append
    ns = sizes(res)
    w("# Veltrin beside the servers a user would pick instead\n")
    w("This file is written by `bench/peers.sh` from the raw results in "
      "`bench/peers/results.tsv`; the notes at the end are kept in "
      "`bench/peers/notes.md`. Every figure is the median of the repetitions "
      "shown as ×n. Ratios are Veltrin / peer: for times below 1 means Veltrin is "
      "faster, for rates above 1 means Veltrin is faster.\n")
    w("## Run\n")
    w("```")
    w(runinfo.rstrip())
    w("```\n")

    w("## Goals\n")
    w("| goal | target | Veltrin | peer | ratio | verdict |")
    w("|---|---|---|---|---|---|")
    for title, text, v, p, r, verdict in goal_rows(res):
        w("| %s | %s | %s | %s | %s | **%s** |" % (title, text, v, p, r, verdict))
    w("")

    def time_table(title, metric, rows, peer_for_ratio, intro):
        w("## %s\n" % title)
        if intro:
            w(intro + "\n")
        w("| N | " + " | ".join(SERVERS[s] for s in rows) + " | Veltrin / %s |" % SERVERS[peer_for_ratio])
        w("|---|" + "---|" * (len(rows) + 1))
        for n in ns:
            cells = [cell(res, metric, s, n, fmt_time) for s in rows]
            ratio = fmt_ratio(res.median(metric, "veltrin", n), res.median(metric, peer_for_ratio, n))
            w("| %s | %s | %s |" % ("{:,}".format(n), " | ".join(cells), ratio))
        w("")

    time_table("Import of N cards", "import", ["veltrin", "radicale", "radicale-each"], "radicale",
               "Veltrin: one multipart vCard upload (POST to /veltrin/index.htm, answered 302). "
               "Radicale: one PUT of the whole file onto a new address book, and one PUT per "
               "card into a new address book (one connection each). Each repetition starts the "
               "server afresh on an empty store.")
    ratio_each = []
    for n in ns:
        r = fmt_ratio(res.median("import", "veltrin", n), res.median("import", "radicale-each", n))
        ratio_each.append("%s: %s" % ("{:,}".format(n), r))
    w("Veltrin / Radicale one PUT per card: " + ", ".join(ratio_each) + ".\n")

    time_table("Export of all N cards as one vCard file", "export", ["veltrin", "radicale"], "radicale",
               "Veltrin: GET /veltrin/all.vcf. Radicale: GET of the address-book collection.")
    time_table("Page render, one request", "page",
               ["veltrin", "radicale-propfind", "radicale-get"], "radicale-propfind",
               "Time of one authenticated request. Veltrin: GET /veltrin/index.htm, the "
               "address-book page over N entries. Radicale: PROPFIND (Depth 1, getetag and "
               "getcontenttype) of the collection, and GET of one contact.")

    for conns in (1, 16):
        metric = "rps%d" % conns
        w("## Authenticated page throughput, %d connection%s (wrk)\n" % (conns, "" if conns == 1 else "s"))
        w("Requests per second, one request per connection (`Connection: close`).\n")
        rows = ["veltrin", "radicale-propfind", "radicale-get"]
        w("| N | " + " | ".join(SERVERS[s] for s in rows) + " | Veltrin / PROPFIND | Veltrin / GET |")
        w("|---|" + "---|" * (len(rows) + 2))
        for n in ns:
            cells = [cell(res, metric, s, n, fmt_rate) for s in rows]
            v = res.median(metric, "veltrin", n)
            w("| %s | %s | %s | %s |" % ("{:,}".format(n), " | ".join(cells),
                                         fmt_ratio(v, res.median(metric, "radicale-propfind", n)),
                                         fmt_ratio(v, res.median(metric, "radicale-get", n))))
        w("")

    w("## Static file throughput (wrk)\n")
    w("The same small GIF file, one request per connection (`Connection: close`); "
      "Veltrin checks Basic credentials on every request, so nginx is measured both "
      "without and with Basic auth (the same users, an htpasswd file).\n")
    w("| connections | Veltrin | nginx | nginx with Basic auth | Veltrin / nginx | Veltrin / nginx with auth |")
    w("|---|---|---|---|---|---|")
    for conns in (1, 16):
        metric = "static%d" % conns
        v = res.median(metric, "veltrin")
        w("| %d | %s | %s | %s | %s | %s |" % (
            conns, cell(res, metric, "veltrin", "", fmt_rate), cell(res, metric, "nginx", "", fmt_rate),
            cell(res, metric, "nginx-auth", "", fmt_rate),
            fmt_ratio(v, res.median(metric, "nginx")), fmt_ratio(v, res.median(metric, "nginx-auth"))))
    w("")

    w("## Resident memory after the import of 10,000 cards\n")
    w("VmRSS of the server's processes (nginx: master and workers; it holds no contacts "
      "and is shown for scale).\n")
    w("| server | resident memory | Veltrin / server |")
    w("|---|---|---|")
    v = res.median("rss", "veltrin", 10000)
    for s in ("veltrin", "radicale", "nginx"):
        w("| %s | %s | %s |" % (SERVERS[s], cell(res, "rss", s, 10000, fmt_kib),
                                "" if s == "veltrin" else fmt_ratio(v, res.median("rss", s, 10000))))
    w("")

    w("## Start-up with a 10,000-entry document\n")
    w("Veltrin: from `veltrin /START` until the first authenticated GET of a static file "
      "answers 200 (the service loads its three documents before it listens). xmllint: "
      "`xmllint --noout` of the same address-book file.\n")
    w("| | time | Veltrin / xmllint |")
    w("|---|---|---|")
    v = res.median("startup", "veltrin", 10000)
    w("| Veltrin, 10,000 entries | %s | %s |" % (cell(res, "startup", "veltrin", 10000, fmt_time),
                                               fmt_ratio(v, res.median("startup", "xmllint", 10000))))
    w("| Veltrin, empty address book | %s | |" % cell(res, "startup", "veltrin-empty", 10000, fmt_time))
    w("| xmllint --noout, 10,000 entries | %s | |" % cell(res, "startup", "xmllint", 10000, fmt_time))
    w("")

    w("## Plots\n")
    for name, title in (("import", "Import"), ("export", "Export"), ("page", "Page render")):
        w("![%s time against N](%s/%s.png)\n" % (title, plot_rel, name))

    if notes.strip():
        w(notes.rstrip() + "\n")
    return "\n".join(out)


PLOTS = {
    "import": ("Import of N cards", "import",
               [("veltrin", "Veltrin upload"), ("radicale", "Radicale one PUT"),
                ("radicale-each", "Radicale one PUT per card")]),
    "export": ("Export of all N cards", "export",
               [("veltrin", "Veltrin all.vcf"), ("radicale", "Radicale GET collection")]),
    "page": ("Page render, one request", "page",
             [("veltrin", "Veltrin index.htm"), ("radicale-propfind", "Radicale PROPFIND Depth 1"),
              ("radicale-get", "Radicale GET one contact")]),
}


def plots(res, plotdir):
    if not shutil.which("gnuplot"):
        return "gnuplot is not installed; no plots drawn"
    os.makedirs(plotdir, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix="peers-plot.")
    try:
        for name, (title, metric, series) in PLOTS.items():
            lines = []
            for server, label in series:
                data = os.path.join(tmp, "%s-%s.dat" % (name, server))
                with open(data, "w") as f:
                    for n in sizes(res):
                        m = res.median(metric, server, n)
                        if m is not None:
                            f.write("%d %.9g\n" % (n, m))
                if os.path.getsize(data):
                    lines.append("'%s' using 1:2 with linespoints lw 2 pt 7 title '%s'" % (data, label))
            script = [
                "set terminal pngcairo size 800,500 font 'sans,10'",
                "set output '%s'" % os.path.join(plotdir, name + ".png"),
                "set title '%s'" % title,
                "set xlabel 'N (cards)'",
                "set ylabel 'seconds (median)'",
                "set logscale xy",
                "set grid",
                "set key top left",
                "set xrange [50:20000]",
            ]
            if lines:
                script.append("plot " + ", ".join(lines))
            else:
                script.append("set label 'not measured yet' at graph 0.4, graph 0.5")
                script.append("plot 1/0 notitle")
            subprocess.run(["gnuplot"], input="\n".join(script) + "\n", text=True, check=True)
        return ""
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def main(argv):
    if len(argv) != 6:
        print(__doc__, file=sys.stderr)
        return 2
    results, runinfo, notes, report, plotdir = argv[1:]
    values, missing = load(results)
    res = Results(values, missing)
    problem = plots(res, plotdir)
    with open(runinfo, encoding="utf-8") as f:
        info = f.read()
    if problem:
        info += "\n" + problem
    try:
        with open(notes, encoding="utf-8") as f:
            note_text = f.read()
    except FileNotFoundError:
        note_text = ""
    rel = os.path.relpath(plotdir, os.path.dirname(os.path.abspath(report)))
    with open(report, "w", encoding="utf-8") as f:
        f.write(markdown(res, info, note_text, rel))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
