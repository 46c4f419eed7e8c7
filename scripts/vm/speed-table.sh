#!/usr/bin/env bash
# The medians of scripts/vm/speed.sh's lines in a console log, one row per
# path, program, controller and flash, in milliseconds: start to the first report,
# identification (the first report to the first command; none for a client that
# does not identify), the update (the first command to the restart's
# acknowledgement), the restart to the end, the whole, and the CPU.
# usage: scripts/vm/speed-table.sh CONSOLE-LOG
set -euo pipefail
tr -d '\r' <"$1" | awk '
  function median(key, n,   i, j, t, a) {
    n = count[key]
    for (i = 1; i <= n; i++) a[i] = values[key, i]
    for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  function keep(key, value) { values[key, ++count[key]] = value }
  /^speed: / {
    delete f
    for (i = 5; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
    row = $2 " " $3 " " (f["pid"] == "" ? "710E" : f["pid"]) " " ($4 == "zero" ? "all-differ" : "none-differs")
    if (f["status"] != 0 || f["first"] == 0 || f["command"] == 0 || f["restart"] == 0) { failed[row]++; next }
    if (!(row in seen)) { seen[row] = 1; rows[++nrows] = row }
    keep(row SUBSEP "first", (f["first"] - f["start"]) / 1000)
    keep(row SUBSEP "identify", (f["command"] - f["first"]) / 1000)
    keep(row SUBSEP "update", (f["restart"] - f["command"]) / 1000)
    keep(row SUBSEP "exit", (f["end"] - f["restart"]) / 1000)
    keep(row SUBSEP "total", (f["end"] - f["start"]) / 1000)
    keep(row SUBSEP "cpu", (f["user"] + f["system"]) / 1000)
  }
  /^speed-start: / {
    delete f
    for (i = 3; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
    if (!($2 in started)) { started[$2] = 1; programs[++nprograms] = $2 }
    keep("start" SUBSEP $2 SUBSEP "wall", (f["end"] - f["start"]) / 1000)
    keep("start" SUBSEP $2 SUBSEP "cpu", (f["user"] + f["system"]) / 1000)
  }
  # Round trips of one report each way (scripts/vm/web-speed.sh), as they were told.
  /^speed-ping: / { pings[++npings] = substr($0, 13) }
  /^speed-page: / { pages[++npages] = substr($0, 13) }
  END {
    for (r = 1; r <= npings; r++) print "round trips, " pings[r]
    for (r = 1; r <= npages; r++) print "page, " pages[r]
    if (npings + npages > 0) print ""
    if (nprograms > 0) {
      printf "%-7s %5s %10s %8s   (loading and leaving alone)\n", "program", "runs", "wall", "cpu"
      for (r = 1; r <= nprograms; r++) {
        key = "start" SUBSEP programs[r]
        printf "%-7s %5d %10.1f %8.1f\n", programs[r], count[key SUBSEP "wall"], median(key SUBSEP "wall"), median(key SUBSEP "cpu")
      }
      print ""
    }
    printf "%-5s %-7s %-4s %-13s %5s %10s %10s %10s %10s %10s %8s\n", "path", "program", "pid", "flash", "runs", "to-first", "identify",
      "update", "exit", "total", "cpu"
    for (r = 1; r <= nrows; r++) {
      row = rows[r]; split(row, p, " ")
      printf "%-5s %-7s %-4s %-13s %5d %10.1f %10.1f %10.1f %10.1f %10.1f %8.1f%s\n", p[1], p[2], p[3], p[4], count[row SUBSEP "first"],
        median(row SUBSEP "first"), median(row SUBSEP "identify"), median(row SUBSEP "update"), median(row SUBSEP "exit"), median(row SUBSEP "total"),
        median(row SUBSEP "cpu"), (row in failed ? "  (" failed[row] " failed)" : "")
    }
  }'
