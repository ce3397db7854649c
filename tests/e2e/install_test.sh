#!/usr/bin/env bash
# The installed layout and the Debian package of a build folder:
#   1. `cmake --install` into a fresh prefix puts exactly bin/order-producer, bin/order-lines,
#      their manual pages and, under share/order-producer/, config.toml.example,
#      order-producer.service and the template unit order-producer@.service; the units name the
#      installed binary, the template gives each instance its own folder under
#      /etc/order-producer/, and both pass `systemd-analyze verify` (when systemd-analyze exists);
#   2. `cpack -G DEB` (when dpkg-deb exists) makes a package of the same files under /usr, with
#      a stripped binary, libc6 as its only dependency (the sanitizers' runtimes come on top in
#      their builds) and units that start /usr/bin/order-producer.
# Usage: install_test.sh BUILD_DIR [SANITIZER]
set -euo pipefail

build=$1
sanitizer=${2:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/order-producer-install-XXXXXX")
trap 'rm -rf "$work"' EXIT

source "$(dirname "$0")/checks.sh"

# The files under a root, relative to it, sorted.
files_under() { (cd "$1" && find . -type f | sed 's|^\./||' | sort); }

# --- cmake --install ---------------------------------------------------------------------------
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
units=(order-producer.service order-producer@.service)
expected=$(
  printf '%s\n' bin/order-lines bin/order-producer share/man/man1/order-lines.1 \
    share/man/man1/order-producer.1 share/order-producer/config.toml.example
  printf 'share/order-producer/%s\n' "${units[@]}"
)
expected=$(sort <<<"$expected")
check "install puts the binaries, the manual pages, the example and the units" \
  test "$(files_under "$prefix")" = "$expected"
check "the installed binary is executable" test -x "$prefix/bin/order-producer"
# The folder under /etc that holds each unit's config.toml and environment file.
declare -A settings=([order-producer.service]=/etc/order-producer
  [order-producer@.service]=/etc/order-producer/%i)
for name in "${units[@]}"; do
  unit=$prefix/share/order-producer/$name
  dir=${settings[$name]}
  check "$name starts the installed binary" grep -qx "ExecStart=$prefix/bin/order-producer" "$unit"
  check "no placeholder is left in $name" bash -c "! grep -q '@OP_' '$unit'"
  for line in "ConfigurationDirectory=${dir#/etc/}" "WorkingDirectory=$dir" \
    "EnvironmentFile=-$dir/environment" Restart=on-failure KillSignal=SIGTERM; do
    check "$name sets $line" grep -qx "$line" "$unit"
  done
  check "$name gives a stop time-out" grep -qE '^TimeoutStopSec=[0-9]+(min|s)$' "$unit"
done
check "the example configuration is the source tree's" \
  cmp -s "$prefix/share/order-producer/config.toml.example" \
  "$(dirname "$0")/../../config.toml.example"

if command -v systemd-analyze >/dev/null; then
  # verify also checks that ExecStart names an executable file; a template is verified as an
  # instance of it.
  for name in "${units[@]}"; do
    check "systemd-analyze verify accepts $name" \
      systemd-analyze verify "$prefix/share/order-producer/$name"
  done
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
  check "the package holds the same files under /usr" \
    test "$(files_under "$work/root")" = "$(sed 's|^|usr/|' <<<"$expected")"
  for name in "${units[@]}"; do
    check "the packaged $name starts /usr/bin/order-producer" \
      grep -qx "ExecStart=/usr/bin/order-producer" "$work/root/usr/share/order-producer/$name"
  done
  for program in order-producer order-lines; do
    check "the packaged $program is stripped" \
      bash -c "! readelf -S '$work/root/usr/bin/$program' | grep -qE '\.symtab|\.debug_'"
  done
  binary=$work/root/usr/bin/order-producer
  echo "package: $(stat -c %s "${debs[0]}") bytes; order-producer: $(stat -c %s "$binary") bytes"
  # Stripped, it still runs: it starts, finds no broker on a loopback port that nothing can
  # listen on without privileges, and ends with its failure line and status 1.
  run_dir=$work/run
  mkdir -p "$run_dir"
  status=0
  (cd "$run_dir" && KAFKA_BROKERS=127.0.0.1:1 "$binary") >"$work/run.log" 2>&1 || status=$?
  check "the packaged binary runs and ends with status 1 without a broker" test "$status" -eq 1
  check "the packaged binary logs its start-up line" grep -q '启动订单生产者' "$work/run.log"
  depends=$(dpkg-deb -f "${debs[0]}" Depends)
  echo "Depends: $depends"
  if [[ -z $sanitizer ]]; then
    # libssl3 is loaded at run time for TLS and SCRAM alone, so ldd does not show it.
    check "the package depends on libssl3 and libc6 only" \
      grep -qE '^libssl3, libc6( \(>= [0-9.~]+\))?$' <<<"$depends"
    check "the package recommends ca-certificates" \
      test "$(dpkg-deb -f "${debs[0]}" Recommends)" = ca-certificates
  fi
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

end_checks
