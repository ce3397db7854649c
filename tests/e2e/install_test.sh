#!/usr/bin/env bash
# The installed layout and the Debian package of a build folder:
#   1. `cmake --install` into a fresh prefix puts exactly bin/order-producer, bin/order-lines,
#      their manual pages and, under share/order-producer/, config.toml.example and
#      order-producer.service; the unit names
#      the installed binary and passes `systemd-analyze verify` (when systemd-analyze exists);
#   2. `cpack -G DEB` (when dpkg-deb exists) makes a package of the same files under /usr, with
#      its runtime libraries declared and a unit that starts /usr/bin/order-producer.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail

build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/order-producer-install-XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
check() { # message, command...
  local message=$1; shift
  if "$@"; then
    echo "ok: $message"
  else
    echo "FAILED: $message"
    failures=$((failures + 1))
  fi
}

# The files under a root, relative to it, sorted.
files_under() { (cd "$1" && find . -type f | sed 's|^\./||' | sort); }

# --- cmake --install ---------------------------------------------------------------------------
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
expected=$'bin/order-lines\nbin/order-producer\nshare/man/man1/order-lines.1\nshare/man/man1/order-producer.1\nshare/order-producer/config.toml.example\nshare/order-producer/order-producer.service'
check "install puts the binary, the example and the unit" test "$(files_under "$prefix")" = "$expected"
check "the installed binary is executable" test -x "$prefix/bin/order-producer"
unit=$prefix/share/order-producer/order-producer.service
check "the unit starts the installed binary" grep -qx "ExecStart=$prefix/bin/order-producer" "$unit"
check "no placeholder is left in the unit" bash -c "! grep -q '@OP_' '$unit'"
for line in WorkingDirectory=/etc/order-producer EnvironmentFile=-/etc/order-producer/environment \
  Restart=on-failure KillSignal=SIGTERM; do
  check "the unit sets $line" grep -qx "$line" "$unit"
done
check "the unit gives a stop time-out" grep -qE '^TimeoutStopSec=[0-9]+(min|s)$' "$unit"
check "the example configuration is the source tree's" \
  cmp -s "$prefix/share/order-producer/config.toml.example" \
  "$(dirname "$0")/../../config.toml.example"

if command -v systemd-analyze >/dev/null; then
  # verify also checks that ExecStart names an executable file.
  check "systemd-analyze verify accepts the unit" systemd-analyze verify "$unit"
else
  echo "skipped: systemd-analyze verify (systemd-analyze not found)"
fi

# --- cpack -G DEB ------------------------------------------------------------------------------
if command -v dpkg-deb >/dev/null; then
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; exit 1; }
  debs=("$work"/deb/order-producer_*.deb)
  check "cpack makes one package" test "${#debs[@]}" -eq 1 -a -f "${debs[0]}"
  dpkg-deb -x "${debs[0]}" "$work/root"
  expected_deb=$'usr/bin/order-lines\nusr/bin/order-producer\nusr/share/man/man1/order-lines.1\nusr/share/man/man1/order-producer.1\nusr/share/order-producer/config.toml.example\nusr/share/order-producer/order-producer.service'
  check "the package holds the same files under /usr" test "$(files_under "$work/root")" = "$expected_deb"
  check "the packaged unit starts /usr/bin/order-producer" \
    grep -qx "ExecStart=/usr/bin/order-producer" "$work/root/usr/share/order-producer/order-producer.service"
  depends=$(dpkg-deb -f "${debs[0]}" Depends)
  echo "Depends: $depends"
  # The package names, without their version conditions.
  names=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//' | sort -u)
  # Every shared library the packaged binary loads comes from a package it depends on.
  needed=0
  while read -r path; do
    owner=$(dpkg -S "$path" 2>/dev/null || dpkg -S "$(readlink -f "$path")" 2>/dev/null || true)
    owner=${owner%%:*}
    check "the package depends on $owner, which has $path" grep -qxF "$owner" <<<"$names"
    needed=$((needed + 1))
  done < <(ldd "$work/root/usr/bin/order-producer" | awk '$2 == "=>" && $3 ~ /^\// {print $3}')
  check "the binary loads at least libc" test "$needed" -ge 1
else
  echo "skipped: Debian package (dpkg-deb not found)"
fi

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
