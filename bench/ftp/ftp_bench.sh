#!/usr/bin/env bash
# Downloads and uploads one file over loopback with the FTP client (ftpget)
# and with curl, in the same run, against the same private vsftpd: in clear
# text, and over AUTH TLS with PROT P (vsftpd's own TLS settings, which make
# every data connection resume the control connection's session). Passive
# mode. Each round runs ours and curl back to back, in turn first, each after
# the disk has taken what the last transfer wrote; every line gives seconds
# and MB/s for each and curl's time over ours (at least 1.00 means ours took
# no longer), and the last lines the medians of all rounds, which a busy
# machine disturbs least, beside the median of the rounds' own ratios.
# The files live under $TMPDIR (default /tmp); TMPDIR=/dev/shm takes the
# disk out, leaving the clients and the server's CPU.
# Usage: ftp_bench.sh FTPGET [MEGABYTES] [ROUNDS]   (default 200 MB, 2 rounds;
# needs root, as the test servers do)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
servers=$here/../../tests/servers
ftpget=$1
mb=${2:-200}
rounds=${3:-2}
state=$(mktemp -d "${TMPDIR:-/tmp}/pelliwox-bench-ftp.XXXXXX")/peers
bash "$servers/ftp.sh" start "$state" > /dev/null
cleanup() {
  [ -f "$state/plain-vsftpd.pid" ] && kill "$(cat "$state/plain-vsftpd.pid")" 2>/dev/null || true
  bash "$servers/ftp.sh" stop "$state"
  rm -rf "$work"
}
work=$(mktemp -d)
trap cleanup EXIT
. "$state/ports.env"
real=$(readlink -f "$state")
# The clear-text twin of the AUTH TLS server.
plain=$(/usr/bin/python3 "$servers/freeport.py")
sed -e "s/^listen_port=.*/listen_port=$plain/" -e 's/^ssl_enable=YES/ssl_enable=NO/' \
  "$real/vsftpd-tls.conf" > "$real/plain-vsftpd.conf"
vsftpd_bin=$(command -v vsftpd || echo /opt/pelliwox-peers/vsftpd/usr/sbin/vsftpd)
"$vsftpd_bin" "$real/plain-vsftpd.conf" > "$real/plain-vsftpd.log" 2>&1 &
echo $! > "$real/plain-vsftpd.pid"
/usr/bin/python3 "$servers/waitport.py" "$plain" 10

root=$real/root
head -c "$((mb * 1024 * 1024))" /dev/urandom > "$root/bench.bin"
chmod 644 "$root/bench.bin"
cp "$root/bench.bin" "$work/src.bin"

timed() {
  local t0 t1
  sync  # what the last transfer left for the disk is not this one's to wait for
  t0=$(date +%s.%N)
  "$@" > /dev/null
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}
line() {  # WHAT OURS CURL
  awk -v w="$1" -v o="$2" -v c="$3" -v mb="$mb" \
    'BEGIN { printf "  %-14s client %6.2f s %5.0f MB/s   curl %6.2f s %5.0f MB/s   curl/client %.2f\n", w, o, mb / o, c, mb / c, c / o }'
}
same() { cmp -s "$1" "$2" || { echo "$3 differs" >&2; exit 1; }; }
declare -A times  # "mode direction who" -> the times of every round
median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "$mb MB over loopback, vsftpd $(basename "$vsftpd_bin"), passive; load: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq 1 "$rounds"); do
  echo "round $round:"
  for mode in plain tls; do
    if [ "$mode" = plain ]; then
      port=$plain opts=() curlopts=()
    else
      port=$FTP_VSFTPD_TLS opts=(--tls --ca "$real/ca.crt") curlopts=(--ssl-reqd --cacert "$real/ca.crt")
    fi
    url=ftp://pwxftp:secret@127.0.0.1:$port
    rm -f "$work/ours.bin" "$work/curl.bin"
    # Each round the other goes first.
    for who in $( [ $((round % 2)) = 1 ] && echo "ours curl" || echo "curl ours"); do
      if [ "$who" = ours ]; then
        ours_get=$(timed "$ftpget" --quiet "${opts[@]}" 127.0.0.1 "$port" pwxftp secret get bench.bin "$work/ours.bin")
      else
        curl_get=$(timed curl -s "${curlopts[@]}" -o "$work/curl.bin" "$url/bench.bin")
      fi
    done
    same "$work/ours.bin" "$work/src.bin" "our $mode download"
    same "$work/curl.bin" "$work/src.bin" "curl's $mode download"
    for who in $( [ $((round % 2)) = 1 ] && echo "ours curl" || echo "curl ours"); do
      if [ "$who" = ours ]; then
        ours_put=$(timed "$ftpget" --quiet "${opts[@]}" 127.0.0.1 "$port" pwxftp secret put up-ours.bin "$work/src.bin")
      else
        curl_put=$(timed curl -s "${curlopts[@]}" -T "$work/src.bin" "$url/up-curl.bin")
      fi
    done
    same "$root/up-ours.bin" "$work/src.bin" "our $mode upload"
    same "$root/up-curl.bin" "$work/src.bin" "curl's $mode upload"
    line "$mode download" "$ours_get" "$curl_get"
    line "$mode upload" "$ours_put" "$curl_put"
    times["$mode download ours"]+=" $ours_get"
    times["$mode download curl"]+=" $curl_get"
    times["$mode upload ours"]+=" $ours_put"
    times["$mode upload curl"]+=" $curl_put"
    times["$mode download ratio"]+=" $(awk -v o="$ours_get" -v c="$curl_get" 'BEGIN { print c / o }')"
    times["$mode upload ratio"]+=" $(awk -v o="$ours_put" -v c="$curl_put" 'BEGIN { print c / o }')"
  done
done
echo "medians of $rounds rounds:"
for mode in plain tls; do
  for way in download upload; do
    line "$mode $way" "$(median <<< "${times["$mode $way ours"]}")" "$(median <<< "${times["$mode $way curl"]}")"
    printf "  %-14s median of the rounds' curl/client %.2f\n" "" "$(median <<< "${times["$mode $way ratio"]}")"
  done
done
