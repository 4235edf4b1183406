# Sourced by the Wine tests that need a prefix of their own: a fresh,
# private, headless-configured prefix with one persistent wineserver.
#
#   wine_prefix_start DIR   creates the prefix in DIR and starts its server
#   wine_prefix_stop        ends every Wine process of that prefix
#   wine_free_port          prints a free loopback port
#   eventually CONDITION    polls CONDITION (a shell command) every 0.1 s for
#                           up to 60 s; fails when it never holds

export WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"

wine_prefix_start() {
  export WINEPREFIX=$1
  mkdir -p "$WINEPREFIX"
  # Output of the background services goes to /dev/null: a service holding
  # a caller's pipe would keep it waiting.
  timeout 60 wineserver -p >/dev/null 2>&1 || return 1
  timeout 300 wine wineboot --init </dev/null >/dev/null 2>&1
}

wine_prefix_stop() {
  [[ -n ${WINEPREFIX:-} ]] && timeout 30 wineserver -k >/dev/null 2>&1
  return 0
}

wine_free_port() {
  local p
  for _ in $(seq 100); do
    # Below Linux's ephemeral range (32768 and up), which outgoing
    # connections take without listening.
    p=$((20000 + RANDOM % 12000))
    if ! ss -Htln "sport = :$p" | grep -q .; then echo "$p"; return 0; fi
  done
  return 1
}

eventually() {
  for ((i = 0; i < 600; i++)); do
    eval "$1" && return 0
    sleep 0.1
  done
  return 1
}
