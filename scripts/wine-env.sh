# Sourced by the scripts: where the wine prefix lives and how wine is run quietly and
# headless. One prefix per machine, outside the work tree, with a WoW64 part for PE32.
: "${PLOM_CACHE:=${XDG_CACHE_HOME:-$HOME/.cache}/plomstub}"
export PLOM_CACHE
export WINEPREFIX="${PLOM_WINEPREFIX:-$PLOM_CACHE/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
# No display: message boxes return at once instead of waiting for a click.
unset DISPLAY WAYLAND_DISPLAY
PLOM_WINE64=/usr/lib/wine/wine64
PLOM_WINE32=/usr/lib/wine/wine

# Makes sure a wine server runs for the prefix with wine's own services (services.exe,
# plugplay, rpcss, winedevice, svchost) started. Those services inherit the standard
# streams of the wine process that happens to start them and live as long as the server;
# started from a test, they would hold the test runner's pipes open until the server
# leaves. So a new server (staying secs seconds after its last process, default 300) and
# its services are started here with all three streams on /dev/null. A lock keeps two
# callers from both seeing no server and racing each other to start it.
plom_wine_services() {
    local secs=${1:-300}
    mkdir -p "$PLOM_CACHE"
    (
        flock 9
        # The lock's descriptor is not handed on: the server and the services would
        # hold the lock for as long as they live.
        if /usr/lib/wine/wineserver -p"$secs" </dev/null >/dev/null 2>&1 9>&-; then
            "$PLOM_WINE64" cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
        fi
    ) 9>"$PLOM_CACHE/wine-services.lock"
}
