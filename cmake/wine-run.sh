#!/bin/sh
# Runs a Windows program under Wine, headless and non-interactive:
#   wine-run.sh PREFIX PROGRAM [ARGS...]
# PREFIX is a Wine prefix of the build's own; it is created on first use, once, under a
# lock, so that parallel test runs do not race on it.
set -eu
prefix="$1"
shift

export WINEPREFIX="$prefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No .NET or HTML engine installers, no display: nothing may open a window or wait for input.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

wine=""
for candidate in wine64 /usr/lib/wine/wine64 /usr/lib64/wine/wine64 wine; do
  if command -v "$candidate" >/dev/null 2>&1; then
    wine="$(command -v "$candidate")"
    break
  fi
done
if [ -z "$wine" ]; then
  echo "wine-run: no wine64 found (scripts/bootstrap.sh --windows installs it)" >&2
  exit 127
fi
export WINELOADER="$wine"
server="$(dirname "$wine")/wineserver"
[ -x "$server" ] || server="$(command -v wineserver || echo wineserver)"

# Under one lock: create the prefix on first use, and start the server with the system's
# background processes (services, devices) detached from our output. They outlive the
# program, and a caller such as ctest waits until every holder of its output pipe exits.
# The server stays 15 s after its last program, so that a series of short programs does
# not pay for a new server each time; when one already runs, this is a no-op.
mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/system.reg" ]; then
    "$wine" wineboot --init </dev/null >/dev/null 2>&1 9>&- || true
    "$server" -w 9>&-
  fi
  # The lock's descriptor is closed for them, or the lock would live as long as the server.
  if [ -f "$prefix/system.reg" ] && "$server" -p15 </dev/null >/dev/null 2>&1 9>&-; then
    "$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$prefix.lock"
if [ ! -f "$prefix/system.reg" ]; then
  echo "wine-run: could not create the Wine prefix $prefix" >&2
  exit 1
fi

# Under heavy load Wine now and then fails to start a program at all: it exits with an error
# before the program has written a byte. And now and then a program never ends under Wine,
# before it starts or after it has finished: after VELMO_WINE_LIMIT seconds (default 150) it
# is stopped, with the processes it started (timeout signals its whole process group). Either
# is retried, twice at most. Otherwise a program that wrote anything has run, and its exit
# code stands, whatever it is.
limit="${VELMO_WINE_LIMIT:-150}"
output="$(mktemp)"
trap 'rm -f "$output"' EXIT
tries=0
while :; do
  status=0
  timeout -k 5 "$limit" "$wine" "$@" </dev/null >"$output" || status=$?
  hung=false
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then hung=true; fi
  if [ "$tries" -ge 2 ] || { [ "$hung" = false ] && { [ "$status" -eq 0 ] || [ -s "$output" ]; }; }; then
    cat "$output"
    exit "$status"
  fi
  tries=$((tries + 1))
  if [ "$hung" = true ]; then
    echo "wine-run: $1 did not end within $limit s; starting it again" >&2
  else
    echo "wine-run: Wine did not start $1 (exit code $status); starting it again" >&2
  fi
done
