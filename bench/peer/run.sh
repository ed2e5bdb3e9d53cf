#!/usr/bin/env bash
# The peer bench: a per-file update by the real updater beside the tools
# people know for bringing a folder from A to B — rsync (daemon; default and
# with TCP_NODELAY), zsync and casync over nginx, and curl + unzip + cp — on
# the same 500-file extension folder (bench/peer/gen.py), over a veth pair
# between two private network namespaces, unshaped and shaped with a token
# bucket (tc tbf, 16 kB burst) at 50 and 5 Mbit/s. Bytes are the client
# interface's counters (received + sent); every result is diff -r-checked
# against the source folder; the tools take turns in every round (the order
# rotates) and each figure is a median over the rounds. nginx speaks TLS as
# Mozilla's "intermediate" settings have it (TLS 1.2 and 1.3, X25519 first).
# Each round is up to date, 10 files changed, a version bump in 10 files,
# all changed, then one unmeasured 10-file release (after the archive, the
# updater has no list of the folder's release kept, so that one brings the
# whole list).
#
#   bench/peer/run.sh BUILD_DIR [ROUNDS] [CONDITIONS]
#     BUILD_DIR   a build tree of this project (make build): its e2e/ holds the
#                 updater built with a test key (self-contained, as released),
#                 the toolkit and the key
#     ROUNDS      measured rounds per condition (default 5)
#     CONDITIONS  of: unshaped 50 5 (default all three)
#
# Run by hand as root (namespaces, tc, a mount namespace for the updater's
# host names and CA). Installs rsync, zsync, casync and nginx with apt-get
# when they are missing. Works under $PEER_WORK (default /dev/shm/zorvent-peer:
# memory, where no tool's flushes wait for a disk that others share; name a
# folder on a disk to count them), removed at the start of the next run;
# with PEER_COLD=1 (on a disk) each tool's own files (its folder, and its
# seed, backup and records) are dropped from the page cache before each of
# its runs (posix_fadvise), as hours after the last update;
# prints one table per condition and leaves the raw rows in
# $PEER_WORK/results.tsv (PEER_SCENARIOS="uptodate changed bump" leaves the
# all-changed release out), the updater's last log line of each run in
# updater-log.tsv and the patches and list deltas served after each
# release in published.tsv. PEER_TOOLS names the tools measured (default
# all: updater updater-norecord rsync rsync-nodelay zsync casync curl none).
# The updater side publishes every release with the toolkit
# (`zorvent-release extension --files-url ...` and `publish`) into nginx's
# folder, so it measures whatever the toolkit publishes.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run.sh BUILD_DIR [ROUNDS] [CONDITIONS]}" && pwd)
rounds=${2:-5}
conditions=${3:-"unshaped 50 5"}
W=${PEER_WORK:-/dev/shm/zorvent-peer}
# The updater as the release links it (self-contained), with the test key;
# PEER_UPDATER names another (the end-to-end build beside it loads 43 shared
# libraries).
updater=${PEER_UPDATER:-$build/e2e/static-build/bin/zorvent-updater}
toolkit=$build/e2e/e2e_release_keyed/bin/zorvent-release
key=$build/e2e/release-key.pem

[ "$(id -u)" = 0 ] || { echo "run.sh: run as root" >&2; exit 2; }
for f in "$updater" "$toolkit" "$key"; do
  [ -e "$f" ] || { echo "run.sh: $f is missing (make build)" >&2; exit 2; }
done
missing=""
for p in rsync zsync casync nginx-light curl unzip openssl python3 iproute2 util-linux diffutils; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q 'install ok installed' ||
    { [ "$p" = nginx-light ] && command -v nginx >/dev/null; } || missing="$missing $p"
done
if [ -n "$missing" ]; then
  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
fi

S=zvpeer-s C=zvpeer-c SIP=10.77.0.1 CIP=10.77.0.2
cleanup() {
  set +e
  [ -f "$W/nginx.pid" ] && kill "$(cat "$W/nginx.pid")" 2>/dev/null
  for d in rsyncd rsyncd-nodelay; do
    [ -f "$W/$d.pid" ] && kill "$(cat "$W/$d.pid")" 2>/dev/null
  done
  ip netns del $S 2>/dev/null
  ip netns del $C 2>/dev/null
}
cleanup
trap cleanup EXIT
trap 'exit 130' INT TERM

rm -rf "$W"
mkdir -p "$W"/{src,doc/downloads,doc/zs,doc/ca,doc/castore,pub,tls,c}
chmod 0755 "$W"

# ---- the folder, version 1 ---------------------------------------------------
python3 "$here/gen.py" init "$W/state" "$W/src"

# ---- the servers -------------------------------------------------------------
# A CA the updater trusts inside its mount namespace, and a certificate for
# the release host names.
(
  cd "$W/tls"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=zorvent-peer-ca \
    -keyout ca.key -out ca.crt 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj /CN=zorvent.app -keyout srv.key -out srv.csr 2>/dev/null
  printf 'subjectAltName=DNS:zorvent.app,DNS:dl.zorvent.app\n' >ext.cnf
  openssl x509 -req -in srv.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
    -extfile ext.cnf -out srv.crt 2>/dev/null
  cat /etc/ssl/certs/ca-certificates.crt ca.crt >bundle.crt
  printf '127.0.0.1 localhost\n%s zorvent.app dl.zorvent.app\n' $SIP >hosts
  : >empty.cnf
)
cat >"$W/nginx.conf" <<NGINX
worker_processes 2;
pid $W/nginx.pid;
error_log $W/nginx-error.log;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 30;
  types { application/octet-stream zsync; application/zip zip; }
  default_type application/octet-stream;
  server {
    listen $SIP:80;
    root $W/doc;
  }
  server {
    listen $SIP:443 ssl;
    # TLS as the Mozilla "intermediate" settings have it (nginx 1.22 alone
    # would speak TLS 1.2 only and ask for secp384r1)
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_ecdh_curve X25519:prime256v1:secp384r1;
    server_name zorvent.app dl.zorvent.app;
    ssl_certificate $W/tls/srv.crt;
    ssl_certificate_key $W/tls/srv.key;
    root $W/doc;
  }
}
NGINX
for d in rsyncd rsyncd-nodelay; do
  {
    echo "pid file = $W/$d.pid"
    echo "use chroot = no"
    [ $d = rsyncd-nodelay ] && echo "socket options = TCP_NODELAY"
    echo "[ext]"
    echo "path = $W/src"
    echo "read only = yes"
    echo "uid = root"
    echo "gid = root"
  } >"$W/$d.conf"
done

ip netns add $S
ip netns add $C
ip link add zvS netns $S type veth peer name zvC netns $C
ip -n $S addr add $SIP/24 dev zvS
ip -n $C addr add $CIP/24 dev zvC
for n in $S $C; do ip -n $n link set lo up; done
ip -n $S link set zvS up
ip -n $C link set zvC up
ip netns exec $S nginx -c "$W/nginx.conf"
ip netns exec $S rsync --daemon --config="$W/rsyncd.conf" --address=$SIP --port=873
ip netns exec $S rsync --daemon --config="$W/rsyncd-nodelay.conf" --address=$SIP --port=874
sleep 0.5

# ---- publishing --------------------------------------------------------------
publish() {
  local v
  v=$(python3 "$here/gen.py" version "$W/state")
  # zsync: one tar of the folder, and its block list.
  tar --sort=name --owner=0 --group=0 --numeric-owner -cf "$W/doc/zs/ext.tar.new" -C "$W/src" .
  mv "$W/doc/zs/ext.tar.new" "$W/doc/zs/ext.tar"
  (cd "$W/doc/zs" && zsyncmake -e -u ext.tar -o ext.tar.zsync ext.tar 2>/dev/null)
  # casync: the folder's index and its chunks.
  casync make --store="$W/doc/castore" "$W/doc/ca/new.caidx" "$W/src" >/dev/null
  mv "$W/doc/ca/new.caidx" "$W/doc/ca/ext.caidx"
  # the archive for curl + unzip, and the updater's release through the toolkit
  python3 "$here/gen.py" zip "$W/src" "$W/doc/z.zip"
  # One site folder for every release, as a maker keeps it: the toolkit
  # makes patches from the earlier lists in its files/ and the list against
  # the earlier lists from the latest.json it replaces there.
  local site=$W/pub/site
  rm -f "$site"/z-*.zip
  "$toolkit" extension --key "$key" --archive "$W/doc/z.zip" \
    --url "https://dl.zorvent.app/downloads/z-$v.zip" \
    --files-url "https://dl.zorvent.app/downloads/files" --out "$site" >/dev/null
  cp "$W/doc/z.zip" "$site/z-$v.zip"
  "$toolkit" publish --site "$site" --to "$W/doc/downloads" >/dev/null
  chmod -R a+rX "$W/doc"
  # what this release added to the served folder: patches and list deltas
  printf '%s\t%s\t%s\n' "$v" \
    "$(find "$W/doc/downloads/files" -name '*-*' ! -name 'list-*' ! -name 'delta-*' | wc -l)" \
    "$(find "$W/doc/downloads/files" -name 'delta-*' | wc -l)" >>"$W/published.tsv"
}

# ---- the clients (state carried from round to round) -------------------------
id=ibjdlmdgoekfjdfcooggdphmfajnkhfk
init_clients() {
  for t in rsync rsync-nodelay casync curl zsync; do
    mkdir -p "$W/c/$t"
    cp -a "$W/src" "$W/c/$t/ext"
  done
  cp "$W/doc/zs/ext.tar" "$W/c/zsync/ext.tar"
  # the updater: a home whose Chrome profile loads the folder (one beside it
  # whose record of the last update is removed before every run)
  for t in updater updater-norecord; do
    local h=$W/c/$t/home
    mkdir -p "$h/.config/google-chrome/Default"
    cp -a "$W/src" "$h/ext"
    printf '{"extensions":{"settings":{"%s":{"path":"%s"}}}}' $id "$h/ext" \
      >"$h/.config/google-chrome/Default/Preferences"
    chown -R 65534:65534 "$W/c/$t"
  done
}
publish
init_clients

# The client side runs inside the client namespace and a mount namespace of
# its own, where the host names point at the server and its CA is trusted.
cat >"$W/client.sh" <<'CLIENT'
#!/usr/bin/env bash
set -euo pipefail
W=$1 SIP=$2 updater=$3 tool=$4
mount --bind "$W/tls/hosts" /etc/hosts
mount --bind "$W/tls/bundle.crt" /etc/ssl/certs/ca-certificates.crt
c=$W/c/$tool
case $tool in
  rsync) rsync -a --delete "rsync://$SIP/ext/" "$c/ext/" ;;
  rsync-nodelay) rsync -a --delete --sockopts=TCP_NODELAY "rsync://$SIP:874/ext/" "$c/ext/" ;;
  zsync)
    cd "$c"
    zsync -q -i ext.tar -o ext.tar.new "http://$SIP/zs/ext.tar.zsync" >/dev/null
    rm -rf new && mkdir new && tar -xf ext.tar.new -C new
    mv ext.tar.new ext.tar && rm -rf ext && mv new ext ;;
  casync)
    cd "$c"
    rm -rf new
    casync extract --store="http://$SIP/castore/" --seed=ext "http://$SIP/ca/ext.caidx" new >/dev/null
    rm -rf ext && mv new ext ;;
  curl)
    cd "$c"
    curl -sf -o z.zip "http://$SIP/z.zip"
    rm -rf x && unzip -q z.zip -d x && cp -a x/zorvent-extension/. ext/ && rm -rf x z.zip ;;
  none) ;;
  updater*)
    # The release executables load no OpenSSL configuration (their OpenSSL
    # is built without it); the end-to-end build links the machine's, which
    # would read the machine's (here one that puts P-384 first), so it is
    # given an empty one.
    setpriv --reuid=65534 --regid=65534 --clear-groups \
      env -i HOME="$c/home" LANG=en_US.UTF-8 PATH=/usr/bin:/bin \
      OPENSSL_CONF="$W/tls/empty.cnf" "$updater" \
      </dev/null >"$W/updater.out" 2>&1 ;;
esac
CLIENT
chmod +x "$W/client.sh"

counter() { ip netns exec $C cat /sys/class/net/zvC/statistics/"$1"; }
folder() { case $1 in updater*) echo "$W/c/$1/home/ext" ;; *) echo "$W/c/$1/ext" ;; esac; }
# (none: the namespace wrapper alone, which every figure includes)
read -r -a tools <<<"${PEER_TOOLS:-updater updater-norecord rsync rsync-nodelay zsync casync curl none}"
# Drops the files below a folder from the page cache.
evict() {
  python3 - "$1" <<'PY'
import os, sys
for root, dirs, files in os.walk(sys.argv[1]):
    for f in files:
        p = os.path.join(root, f)
        if os.path.islink(p):
            continue
        fd = os.open(p, os.O_RDONLY)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        os.close(fd)
PY
}
# One tool's update, timed, its bytes counted and its result checked.
measure() {
  local cond=$1 round=$2 scenario=$3 tool=$4 rx0 tx0 t0 t1 ok=ok
  [ "$tool" != updater-norecord ] ||
    rm -rf "$W/c/$tool/home/.local/share/zorvent/updater/digests"
  [ -z "${PEER_COLD:-}" ] || { sync -f "$W/c"; evict "$W/c/$tool"; }
  local log=$W/c/$tool/home/.local/share/zorvent/updater/update.log logged=0
  [ ! -f "$log" ] || logged=$(wc -l <"$log")
  rx0=$(counter rx_bytes) tx0=$(counter tx_bytes)
  t0=$EPOCHREALTIME
  ip netns exec $C unshare -m --propagation private "$W/client.sh" "$W" $SIP "$updater" "$tool" ||
    ok="exit $?"
  t1=$EPOCHREALTIME
  local rx=$(($(counter rx_bytes) - rx0)) tx=$(($(counter tx_bytes) - tx0))
  [ "$tool" = none ] || diff -r -x zorvent-updater.json "$W/src" "$(folder "$tool")" >/dev/null ||
    ok="DIFFERS"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$cond" "$round" "$scenario" "$tool" \
    "$(python3 -c "print(f'{$t1 - $t0:.4f}')")" "$rx" "$tx" "$ok" >>"$W/results.tsv"
  case $tool in
    updater*)
      printf '%s\t%s\t%s\t%s\t%s\n' "$cond" "$round" "$scenario" "$tool" \
        "$(tail -n +$((logged + 1)) "$log" 2>/dev/null | cut -d' ' -f2- | paste -sd'|')" \
        >>"$W/updater-log.tsv" ;;
  esac
  if [ "$ok" != ok ]; then
    echo "run.sh: $tool, $scenario, round $round ($cond): $ok" >&2
    case $tool in updater*) cat "$W/updater.out" >&2 ;; esac
  fi
}

shape() {
  for pair in "$S zvS" "$C zvC"; do
    set -- $pair
    ip netns exec "$1" tc qdisc del dev "$2" root 2>/dev/null || true
    [ "$cond" = unshaped ] ||
      ip netns exec "$1" tc qdisc add dev "$2" root tbf rate "${cond}mbit" burst 16kb latency 400ms
  done
}

step=0
advance() {
  step=$((step + 1))
  [ "$1" = uptodate ] || { python3 "$here/gen.py" step "$W/state" "$W/src" "$1" $step; publish; }
}
printf 'condition\tround\tscenario\ttool\tseconds\trx_bytes\ttx_bytes\tcheck\n' >"$W/results.tsv"
# Two unmeasured releases first, each tool's state then what steady use
# leaves (the updater's backup and record; the seeds of zsync and casync), with
# the folder's files older than the record's margin.
cond=unshaped
shape
for warm in 1 2; do
  sleep 3
  advance changed
  for tool in "${tools[@]}"; do measure warmup $warm changed "$tool"; done
done
for cond in $conditions; do
  shape
  for ((r = 1; r <= rounds; r++)); do
    s=0
    for scenario in ${PEER_SCENARIOS:-uptodate changed bump all}; do
      advance $scenario
      sleep 2
      # the order of the tools rotates from one measurement to the next
      for ((k = 0; k < ${#tools[@]}; k++)); do
        tool=${tools[$(((k + r + s) % ${#tools[@]}))]}
        measure "$cond" $r $scenario "$tool"
      done
      s=$((s + 1))
    done
    # The updater took the archive for the all-changed release and keeps no
    # list of it, so the release after it brings the whole list: one such
    # release, unmeasured, and every measured release follows one taken file
    # by file (the patches and the list against the last one in play).
    [ "$scenario" != all ] || {
      advance changed
      for tool in "${tools[@]}"; do measure "settle-$cond" $r changed "$tool"; done
    }
  done
done

python3 - "$W/results.tsv" <<'PY'
import csv, statistics, sys
rows = [r for r in csv.DictReader(open(sys.argv[1]), delimiter="\t")
        if not r["condition"].startswith(("warmup", "settle"))]
bad = [r for r in rows if r["check"] != "ok"]
names = {"updater": "zorvent-updater (per file)",
         "updater-norecord": "the same, its digest record removed first", "rsync": "rsync (daemon)",
         "rsync-nodelay": "rsync, TCP_NODELAY", "zsync": "zsync (nginx)",
         "casync": "casync (nginx)", "curl": "curl + unzip + cp",
         "none": "(the namespace wrapper alone)"}
for cond in dict.fromkeys(r["condition"] for r in rows):
    label = "unshaped veth" if cond == "unshaped" else f"{cond} Mbit/s, 16 kB burst"
    n = len({r["round"] for r in rows if r["condition"] == cond})
    print(f"\n{label} (median of {n} rounds: seconds, bytes received + sent)\n")
    scen = ["uptodate", "changed", "bump", "all"]
    scen = [s for s in scen if any(r["scenario"] == s for r in rows)]
    heads = {"uptodate": "up to date", "changed": "10 files changed",
             "bump": "version bump in 10 files", "all": "all changed"}
    print("| tool | " + " | ".join(heads[s] for s in scen) + " |")
    print("|---" * (len(scen) + 1) + "|")
    for tool in names:
        cells = []
        for s in scen:
            rs = [r for r in rows if r["condition"] == cond and r["scenario"] == s and r["tool"] == tool]
            if not rs:
                cells.append("-")
                continue
            t = statistics.median(float(r["seconds"]) for r in rs)
            b = statistics.median(int(r["rx_bytes"]) + int(r["tx_bytes"]) for r in rs)
            cells.append(f"{t:.3f} s, {b/1000:,.1f} kB")
        print(f"| {names[tool]} | " + " | ".join(cells) + " |")
print(f"\n{len(rows)} measurements, {len(bad)} not diff-clean or failed")
sys.exit(1 if bad else 0)
PY
