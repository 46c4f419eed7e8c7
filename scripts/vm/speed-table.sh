#!/usr/bin/env bash
# The medians of scripts/vm/speed.sh's lines in a console log, one row per
# path, program and flash, in milliseconds.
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
    for (i = 5; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
    row = $2 " " $3 " " ($4 == "zero" ? "all-differ" : "none-differs")
    if (f["status"] != 0 || f["first"] == 0 || f["restart"] == 0) { failed[row]++; next }
    if (!(row in seen)) { seen[row] = 1; rows[++nrows] = row }
    keep(row SUBSEP "first", (f["first"] - f["start"]) / 1000)
    keep(row SUBSEP "update", (f["restart"] - f["first"]) / 1000)
    keep(row SUBSEP "exit", (f["end"] - f["restart"]) / 1000)
    keep(row SUBSEP "total", (f["end"] - f["start"]) / 1000)
    keep(row SUBSEP "cpu", (f["user"] + f["system"]) / 1000)
  }
  END {
    printf "%-5s %-7s %-13s %5s %10s %10s %10s %10s %8s\n", "path", "program", "flash", "runs", "to-first", "update", "exit", "total", "cpu"
    for (r = 1; r <= nrows; r++) {
      row = rows[r]; split(row, p, " ")
      printf "%-5s %-7s %-13s %5d %10.1f %10.1f %10.1f %10.1f %8.1f%s\n", p[1], p[2], p[3], count[row SUBSEP "first"],
        median(row SUBSEP "first"), median(row SUBSEP "update"), median(row SUBSEP "exit"), median(row SUBSEP "total"),
        median(row SUBSEP "cpu"), (row in failed ? "  (" failed[row] " failed)" : "")
    }
  }'
