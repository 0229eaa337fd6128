#!/usr/bin/env bash
# Downloads and uploads one file over loopback with the FTP client (ftpget)
# and with curl, in the same run, against a private plain vsftpd (passive
# mode). Prints MB/s for each and the client/curl ratio.
# Usage: ftp_bench.sh FTPGET [MEGABYTES]   (default 200; needs root for vsftpd)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
servers=$here/../../tests/servers
ftpget=$1
mb=${2:-200}
state=/tmp/pelliwox-bench-ftp
bash "$servers/ftp.sh" start "$state" > /dev/null
trap 'kill "$(cat "$state/plain-vsftpd.pid")" 2>/dev/null || true; bash "$servers/ftp.sh" stop "$state"' EXIT
port=$(/usr/bin/python3 "$servers/freeport.py")
sed -e "s/^listen_port=.*/listen_port=$port/" -e 's/^ssl_enable=YES/ssl_enable=NO/' -e 's/^implicit_ssl=YES/implicit_ssl=NO/' \
  -e 's/^force_local_.*=YES/#&/' "$state/vsftpd.conf" > "$state/plain-vsftpd.conf"
vsftpd "$state/plain-vsftpd.conf" > "$state/plain-vsftpd.log" 2>&1 &
echo $! > "$state/plain-vsftpd.pid"
/usr/bin/python3 "$servers/waitport.py" "$port" 10
root=$(readlink -f "$state")/root
head -c "$((mb * 1024 * 1024))" /dev/urandom > "$root/bench.bin"
local=$(mktemp -d)
rate() { awk -v b=$((mb * 1024 * 1024)) -v s="$1" 'BEGIN { printf "%.0f", b / s / 1048576 }'; }
timed() { local t0 t1; t0=$(date +%s.%N); "$@" > /dev/null; t1=$(date +%s.%N); awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'; }
url=ftp://pwxftp:secret@127.0.0.1:$port
for round in 1 2; do
  ours_get=$(timed "$ftpget" --quiet 127.0.0.1 "$port" pwxftp secret get bench.bin "$local/a.bin")
  curl_get=$(timed curl -s -o "$local/b.bin" "$url/bench.bin")
  cmp -s "$local/a.bin" "$root/bench.bin" || { echo "download differs" >&2; exit 1; }
  ours_put=$(timed "$ftpget" --quiet 127.0.0.1 "$port" pwxftp secret put up1.bin "$local/a.bin")
  curl_put=$(timed curl -s -T "$local/a.bin" "$url/up2.bin")
  cmp -s "$root/up1.bin" "$root/bench.bin" || { echo "upload differs" >&2; exit 1; }
  echo "round $round, $mb MB over loopback, vsftpd, passive:"
  echo "  download: client $(rate "$ours_get") MB/s, curl $(rate "$curl_get") MB/s, ratio $(awk -v a="$curl_get" -v b="$ours_get" 'BEGIN { printf "%.2f", a / b }')x"
  echo "  upload:   client $(rate "$ours_put") MB/s, curl $(rate "$curl_put") MB/s, ratio $(awk -v a="$curl_put" -v b="$ours_put" 'BEGIN { printf "%.2f", a / b }')x"
done
rm -rf "$local"
