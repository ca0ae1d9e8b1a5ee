# Sourced by scripts that run a real rsync daemon: writes the configuration
# of module "rs_kelmo" (user "user", password "lamp") to FOLDER/rsyncd.conf,
# with its secrets, pid and log files in FOLDER.
#   write_daemon_config FOLDER MODULE-PATH PORT
write_daemon_config() {
  local folder=$1 module=$2 port=$3
  printf 'user:lamp\n' > "$folder/secrets"
  chmod 600 "$folder/secrets"
  cat > "$folder/rsyncd.conf" <<CONF
port = $port
address = 127.0.0.1
use chroot = no
pid file = $folder/rsyncd.pid
log file = $folder/rsyncd.log
[rs_kelmo]
path = $module
read only = yes
auth users = user
secrets file = $folder/secrets
uid = $(id -u)
gid = $(id -g)
CONF
}
