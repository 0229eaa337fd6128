# Shared by the server scripts: sourced, not run.

# True when process PID has ended. A zombie counts as ended: it holds no
# files any more, and an init that reaps slowly may keep it for a while.
pid_gone() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null) || return 0
  [ -z "$state" ] || [ "${state%% *}" = Z ]
}

# Stops the processes named by the pid files given (missing ones are skipped)
# and waits until they are gone: a daemon still shutting down writes into its
# state folder while the caller removes it. One that outlives 30 s of TERM is
# killed.
stop_pids() {
  local f pid pids=() _
  for f in "$@"; do
    [ -f "$f" ] || continue
    pid=$(cat "$f")
    rm -f "$f"
    [[ "$pid" =~ ^[0-9]+$ ]] || continue
    kill "$pid" 2>/dev/null && pids+=("$pid")
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 1 600); do
      pid_gone "$pid" && continue 2
      sleep 0.05
    done
    kill -KILL "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do
      pid_gone "$pid" && break
      sleep 0.05
    done
  done
}

# Makes the system user NAME (useradd's options after it) unless it exists.
# Servers that start side by side may want the same user: the check and the
# creation happen under one lock, so neither sees the other's half-made user.
ensure_system_user() {
  local name=$1
  shift
  # The lock file is shared by every checkout on the machine; lock files
  # belong in /run/lock, which a reboot empties.
  local lock=/run/lock/pelliwox-users.lock
  [ -d /run/lock ] || lock=/tmp/.pelliwox-users.lock
  (
    flock 9
    id "$name" >/dev/null 2>&1 || useradd "$@" "$name"
  ) 9>"$lock"
}

# A test CA (DIR/ca.crt) and a server certificate it signed for localhost,
# 127.0.0.1 and ::1 (DIR/server.crt, DIR/server.key).
make_test_certs() {
  local dir=$1 name=$2
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=$name" \
    -keyout "$dir/ca.key" -out "$dir/ca.crt" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n' > "$dir/san.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" -CAcreateserial \
    -days 3650 -extfile "$dir/san.ext" -out "$dir/server.crt" 2>/dev/null
}

# A temporary folder every user can pass and write in, for daemons that drop
# their rights: TMPDIR when it is one (tools/test.sh gives the suites one of
# their own), else /tmp.
reachable_tmp() {
  local t=${TMPDIR:-/tmp} p mode
  p=$(readlink -f "$t" 2>/dev/null) && [ -d "$p" ] || { echo /tmp; return; }
  mode=0$(stat -c %a "$p")
  [ $((mode & 3)) -eq 3 ] || { echo /tmp; return; }
  while [ "$p" != / ]; do
    p=$(dirname "$p")
    mode=0$(stat -c %a "$p")
    [ $((mode & 1)) -eq 1 ] || { echo /tmp; return; }
  done
  echo "${t%/}"
}

# Daemons that drop their privileges must reach their files even when the
# checkout lies under a private (0700) folder: the state lives in a folder of
# its own in the temporary folder, and DIR becomes a link to it. Prints the
# real folder. The script's stop removes both (release_state_dir).
shared_state_dir() {
  local dir=$1 real
  release_state_dir "$dir"
  rm -rf "$dir"
  mkdir -p "$(dirname "$dir")"
  real=$(mktemp -d "$(reachable_tmp)/pelliwox-state.XXXXXX")
  chmod 755 "$real"
  ln -s "$real" "$dir"
  echo "$real"
}

# Removes the state folder DIR links to (one shared_state_dir made) and the link.
release_state_dir() {
  local dir=$1 real
  [ -L "$dir" ] || return 0
  real=$(readlink "$dir")
  case "$real" in */pelliwox-state.*) rm -rf "$real" ;; esac
  rm -f "$dir"
}

# Called by a script as its start begins: a start that fails runs the
# script's own stop, so a half-started server leaves neither a process nor
# its state behind.
stop_if_start_fails() {
  _pwx_script=$1
  _pwx_state=$2
  trap _pwx_undo_start EXIT
}
_pwx_undo_start() {
  local rc=$?
  [ $rc -eq 0 ] || bash "$_pwx_script" stop "$_pwx_state" >/dev/null 2>&1 || true
  exit $rc
}

# Waits until the process whose pid PIDFILE holds has written its port into
# PORTFILE and listens there (on HOST, 127.0.0.1 unless given); when it dies
# or stays silent for five minutes (far beyond a start on a busy machine),
# prints LOG and fails.
wait_port_file() {
  local pidfile=$1 portfile=$2 log=$3 host=${4:-127.0.0.1} end=$((SECONDS + 300))
  while [ $SECONDS -lt $end ]; do
    [ -s "$portfile" ] && break
    kill -0 "$(cat "$pidfile")" 2>/dev/null || { cat "$log" >&2; return 1; }
    sleep 0.1
  done
  [ -s "$portfile" ] || { echo "no port written to $portfile" >&2; cat "$log" >&2; return 1; }
  /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/waitport.py" "$(cat "$portfile")" 300 "$host"
}
