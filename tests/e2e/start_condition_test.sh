#!/usr/bin/env bash
# The check that the installed service units run before each start, and the manual pages:
#   - every installed unit runs `order-lines --check` of this installation as its
#     ExecCondition=, and `systemd-analyze verify` (when it exists) accepts each plain unit,
#     which includes finding that program executable;
#   - the condition, run as systemd runs it (in the settings folder, with nothing but the
#     environment file's variables), exits 0 for the example configuration and 1 for a broken
#     one, with the finding on standard error for the journal. For ExecCondition= an exit status
#     of 1 to 254 skips the start without failing the unit; 255 or a signal would fail it, and
#     Restart=on-failure would start it again;
#   - both manual pages are installed and render without a warning (when groff exists).
# Usage: start_condition_test.sh BUILD_DIR
set -euo pipefail

build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/order-producer-condition-XXXXXX")
trap 'rm -rf "$work"' EXIT

source "$(dirname "$0")/checks.sh"

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
units=("$prefix"/share/order-producer/*.service)
check "at least one unit is installed" test -f "${units[0]}"
for unit in "${units[@]}"; do
  name=$(basename "$unit")
  check "$name checks the configuration before it starts" \
    grep -qx "ExecCondition=$prefix/bin/order-lines --check" "$unit"
  if [[ $name != *@.service ]] && command -v systemd-analyze >/dev/null; then
    check "systemd-analyze verify accepts $name" systemd-analyze verify "$unit"
  fi
done

condition=$(sed -n 's/^ExecCondition=//p' "$prefix/share/order-producer/order-producer.service")
settings=$work/etc
mkdir -p "$settings"
cp "$prefix/share/order-producer/config.toml.example" "$settings/config.toml"
status=0
(cd "$settings" && env -i $condition >"$work/good.out" 2>"$work/good.err") || status=$?
check "the condition lets the example configuration start (status $status)" test "$status" -eq 0
printf '[kafka]\nsend_interval = "5"\n' >"$settings/config.toml"
status=0
(cd "$settings" && env -i $condition >"$work/broken.out" 2>"$work/broken.err") || status=$?
check "the condition skips the start for a broken configuration (status $status)" test "$status" -eq 1
check "the condition's finding is on standard error, for the journal" \
  grep -qx '无效的发送间隔: missing unit in duration "5"' "$work/broken.err"

for page in order-producer order-lines; do
  file=$prefix/share/man/man1/$page.1
  check "the manual page of $page is installed" test -s "$file"
  if command -v groff >/dev/null; then
    check "the manual page of $page renders without warnings" \
      bash -c "test -z \"\$(groff -k -man -Tutf8 -ww -z '$file' 2>&1)\""
  else
    echo "skipped: rendering $page.1 (groff not found)"
  fi
done

end_checks
