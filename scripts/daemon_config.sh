# Sourced by scripts that run a real rsync daemon: writes the configuration
# of one module to FOLDER/rsyncd.conf, with its secrets, pid and log files in
# FOLDER. The module's name, login and password are the arguments, else
# DAEMON_MODULE, DAEMON_USER and DAEMON_PASSWORD, else the launcher's
# defaults ("rs_kelmo", "user", "lamp").
#   write_daemon_config FOLDER MODULE-PATH PORT [NAME [USER [PASSWORD]]]
write_daemon_config() {
  local folder=$1 module=$2 port=$3
  local name=${4:-${DAEMON_MODULE:-rs_kelmo}} user=${5:-${DAEMON_USER:-user}}
  local password=${6:-${DAEMON_PASSWORD:-lamp}}
  printf '%s:%s\n' "$user" "$password" > "$folder/secrets"
  chmod 600 "$folder/secrets"
  cat > "$folder/rsyncd.conf" <<CONF
port = $port
address = 127.0.0.1
socket options = TCP_NODELAY
use chroot = no
pid file = $folder/rsyncd.pid
log file = $folder/rsyncd.log
[$name]
path = $module
read only = yes
auth users = $user
secrets file = $folder/secrets
uid = $(id -u)
gid = $(id -g)
CONF
}

# Starts rsync --daemon on a free loopback port with that configuration
# (the module's name and login from the variables above; extra rsync options
# after the module); sets daemon_port and daemon_pid, and fails when no
# daemon came up.
#   start_daemon FOLDER MODULE-PATH [option...]
start_daemon() {
  local folder=$1 module=$2
  shift 2
  for _ in 1 2 3 4 5; do
    daemon_port=$((20000 + RANDOM % 20000))
    write_daemon_config "$folder" "$module" "$daemon_port"
    rsync --daemon --no-detach --config="$folder/rsyncd.conf" "$@" &
    daemon_pid=$!
    for _ in $(seq 100); do
      (exec 3<>"/dev/tcp/127.0.0.1/$daemon_port") 2>/dev/null && return 0
      kill -0 "$daemon_pid" 2>/dev/null || break
      sleep 0.05
    done
    kill "$daemon_pid" 2>/dev/null || true
    wait "$daemon_pid" 2>/dev/null || true
  done
  daemon_pid=""
  return 1
}
