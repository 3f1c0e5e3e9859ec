#!/usr/bin/env bash
# What cmake --install does to an installation under a fresh prefix.
#
#   install_tests.sh CMAKE BUILD_DIR reinstall|uninstall
#
# reinstall: installing again while the installed auhost lists and renders in
#   another process replaces every installed path (the link too) by a new
#   file and never disturbs the programs, running or starting: each ends well
#   and prints or writes exactly what it did before.
# uninstall: removing what install_manifest.txt lists, as the README says,
#   leaves nothing but empty folders.
set -u

cmake=$1
build=$2
which=$3
reinstalls=6

scratch=$(mktemp -d)
runner=
cleanup() {
    [ -n "$runner" ] && kill "$runner" 2>/dev/null && wait "$runner"
    rm -rf "$scratch"
}
trap cleanup EXIT
# Users' folders may hold spaces.
prefix="$scratch/the prefix"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

install() {
    "$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
        fail "cmake --install failed: $(cat "$scratch/install.log")"
}

# Keeps every installed path of the manifest alive under $scratch/held, as a
# running program keeps what it mapped, so a new file cannot take its inode.
hold() {
    rm -rf "$scratch/held" && mkdir "$scratch/held"
    local n=0
    while IFS= read -r path; do
        n=$((n + 1))
        ln -P "$path" "$scratch/held/$n" || fail "cannot hold $path"
    done <"$build/install_manifest.txt"
}

# Every path held that is still the same file (rewritten in place).
sameAsHeld() {
    local n=0
    while IFS= read -r path; do
        n=$((n + 1))
        [ "$(stat -c %i "$path")" != "$(stat -c %i "$scratch/held/$n")" ] || echo "$path"
    done <"$build/install_manifest.txt"
}

# How a command ended, from its status.
ending() {
    if [ "$1" -gt 128 ]; then echo "killed by signal $(kill -l "$(($1 - 128))")"; else echo "status $1"; fi
}

case $which in
uninstall)
    install
    grep -qxF "$prefix/bin/auhost" "$build/install_manifest.txt" ||
        fail "the manifest does not list the link bin/auhost"
    xargs -d '\n' rm <"$build/install_manifest.txt" || fail "removing what the manifest lists"
    left=$(find "$prefix" ! -type d)
    [ -z "$left" ] || fail "left after removing what the manifest lists: $left"
    ;;

reinstall)
    install
    auhost="$prefix/bin/auhost"
    "$auhost" demo -q "$scratch/in.wav" >/dev/null || fail "auhost demo"
    "$auhost" render -q "$scratch/in.wav" "$scratch/expected.wav" || fail "auhost render"
    "$auhost" list >"$scratch/expected.txt" 2>&1 || fail "auhost list"

    # Lists and renders until told to stop; ends at the first run that does
    # not end well or gives other output than above.
    (
        run=0
        while [ ! -e "$scratch/stop" ]; do
            "$auhost" list >"$scratch/list.txt" 2>&1
            status=$?
            [ $status -eq 0 ] || fail "auhost list during a reinstall: $(ending $status)"
            cmp -s "$scratch/list.txt" "$scratch/expected.txt" ||
                fail "auhost list during a reinstall printed: $(cat "$scratch/list.txt")"
            "$auhost" render -q "$scratch/in.wav" "$scratch/out.wav" 2>"$scratch/render.txt"
            status=$?
            [ $status -eq 0 ] ||
                fail "auhost render during a reinstall: $(ending $status) $(cat "$scratch/render.txt")"
            cmp -s "$scratch/out.wav" "$scratch/expected.wav" ||
                fail "auhost render during a reinstall wrote other output"
            run=$((run + 1))
            echo $run >"$scratch/runs"
        done
    ) &
    runner=$!
    # The programs run before the first reinstall (a bound of five minutes
    # stops only a hang).
    for _ in $(seq 3000); do
        [ -e "$scratch/runs" ] || ! kill -0 $runner 2>/dev/null && break
        sleep 0.1
    done
    [ -e "$scratch/runs" ] || fail "auhost did not run"

    for i in $(seq $reinstalls); do
        kill -0 $runner 2>/dev/null || break
        hold
        # As a different build would be: older than what is in the build tree.
        xargs -d '\n' touch -h -d @1 <"$build/install_manifest.txt"
        install
        kept=$(sameAsHeld)
        [ -z "$kept" ] || fail "reinstall $i rewrote these in place: $kept"
    done
    touch "$scratch/stop"
    wait $runner
    status=$?
    runner=
    [ $status -eq 0 ] || exit 1
    echo "$reinstalls reinstalls while auhost ran $(cat "$scratch/runs") times"
    ;;

*)
    fail "unknown case $which"
    ;;
esac
