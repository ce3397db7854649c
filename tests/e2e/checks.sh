# Sourced by the shell tests: `check MESSAGE COMMAND...` runs the command and prints
# "ok: MESSAGE" or "FAILED: MESSAGE", counting failures; `end_checks` exits 1 when any failed.
failures=0

check() { # message, command...
  local message=$1
  shift
  if "$@"; then
    echo "ok: $message"
  else
    echo "FAILED: $message"
    failures=$((failures + 1))
  fi
}

end_checks() {
  if ((failures)); then
    echo "$failures check(s) failed"
    exit 1
  fi
}
