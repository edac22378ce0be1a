# Shell functions shared by scripts/demo and the benchmarks in bench/: the
# fake account service with the demonstration account, on 127.0.0.1.
# Source it, then:
#   demo_service_start BUILD_DIR WORK_DIR   sets DEMO_URL, DEMO_CA, DEMO_SERVICE_PID
#   demo_seed_home WORK_DIR                 stores the demo key and account, so the first screen is home
#   demo_service_stop                       ends the service by its process id
#   demo_bench_start BUILD_DIR              for a benchmark: a work directory of its own
#                                           (DEMO_WORK, removed at exit), XDG directories in it,
#                                           the service started and home seeded

DEMO_KEY=DEMO-7Q4K-M2XP-9HV3
DEMO_SOURCE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

demo_service_start() {
  local build=$1 work=$2 core sha
  core=$build/tests/vesk_fake_proxy_core
  sha=$(sha256sum "$core" | cut -d' ' -f1)
  mkdir -p "$work/service"
  sed -e "s|@CORE_SHA256@|$sha|" -e "s|@CORE_FILE@|$core|" "$DEMO_SOURCE_DIR/account-service.json" \
    >"$work/service/script.json"
  "$build/tests/vesk_fake_account_service" "$work/service" "$work/service/script.json" \
    >"$work/service/out" 2>"$work/service/err" &
  DEMO_SERVICE_PID=$!
  local tries=0
  until grep -q '^ca file: ' "$work/service/out" 2>/dev/null; do
    if ! kill -0 "$DEMO_SERVICE_PID" 2>/dev/null || ((++tries > 300)); then
      echo "the fake account service did not start:" >&2
      cat "$work/service/err" >&2
      return 1
    fi
    sleep 0.05
  done
  DEMO_URL=$(sed -n 's/^base url: //p' "$work/service/out")
  DEMO_CA=$(sed -n 's/^ca file: //p' "$work/service/out")
}

demo_service_stop() {
  if [ -n "${DEMO_SERVICE_PID:-}" ]; then
    kill -TERM "$DEMO_SERVICE_PID" 2>/dev/null
    wait "$DEMO_SERVICE_PID" 2>/dev/null || true
    DEMO_SERVICE_PID=
  fi
}

demo_seed_home() {
  local data=$1/data/app.vesk.client
  mkdir -p "$data"
  /usr/bin/python3 - "$DEMO_SOURCE_DIR/account-service.json" "$data" "$DEMO_KEY" <<'PY'
import json, sys
script, data, key = sys.argv[1:]
account = json.load(open(script))["actions"]["info"]["body"]
json.dump({"accountKey": key}, open(data + "/config.json", "w"))
json.dump(account, open(data + "/account-cache.json", "w"))
PY
}

demo_bench_cleanup() {
  demo_service_stop
  rm -rf "$DEMO_WORK"
}

demo_bench_start() {
  DEMO_WORK=$(mktemp -d)
  trap demo_bench_cleanup EXIT
  export XDG_DATA_HOME=$DEMO_WORK/xdg/data XDG_CONFIG_HOME=$DEMO_WORK/xdg/config
  demo_service_start "$1" "$DEMO_WORK" || return 1
  demo_seed_home "$DEMO_WORK/app"
}
