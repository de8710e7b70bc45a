# What the benchmark scripts measure with: medians, ratios and timed runs of whole commands.
# Sourced by them after they set `work`, the folder of their scratch files.

# The median of the numbers given.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# A / B to two decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Runs a command under /usr/bin/time, its output thrown away; sets SECONDS_TAKEN (wall),
# CPU_TAKEN (user + system) and PEAK_KB (peak resident memory). A command that fails ends the
# benchmark with its standard error.
timed() {
  local report="$work/time.txt"
  /usr/bin/time -v -o "$report" "$@" >/dev/null 2>"$work/stderr.txt" || {
    echo "${0##*/}: failed: $*" >&2
    cat "$work/stderr.txt" >&2
    exit 1
  }
  SECONDS_TAKEN=$(awk -F': ' '/Elapsed \(wall clock\)/ {
      n = split($2, p, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + p[i]; print s }' "$report")
  CPU_TAKEN=$(awk -F': ' '/User time|System time/ {s += $2} END {print s}' "$report")
  PEAK_KB=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$report")
}
