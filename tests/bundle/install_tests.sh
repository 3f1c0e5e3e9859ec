#!/usr/bin/env bash
# What installing does to an installation under a fresh prefix.
#
#   install_tests.sh CMAKE BUILD_DIR reinstall|uninstall|together
#
# reinstall: installing again while the installed auhost lists and renders in
#   another process replaces every installed path (the link too) by a new
#   file and never disturbs the programs, running or starting: each ends well
#   and prints or writes exactly what it did before.
# uninstall: an install refuses a link in place of its lock, and removes
#   what installs cut short left staged beside the files it installs; the
#   README's uninstall commands (what the manifest lists, then the staged
#   files, the lock and the emptied folders) leave nothing of the
#   installation; others' files stay.
# together: installs into one prefix at the same time all succeed and leave
#   every file complete, and nothing staged.
# Each installs the build as cmake --install does, listing what it installed
# in a manifest of its own (InstallElsewhere.cmake): the build tree's
# install_manifest.txt, the record of the user's own install, stays as it was
# (or absent), which every case checks at its end.
set -u

cmake=$1
build=$2
which=$3
reinstalls=6
here=$(cd "$(dirname "$0")" && pwd)

scratch=$(mktemp -d)
runner=
cleanup() {
    [ -n "$runner" ] && kill "$runner" 2>/dev/null && wait "$runner"
    rm -rf "$scratch"
}
trap cleanup EXIT
# Users' folders may hold spaces.
prefix="$scratch/the prefix"
manifest="$scratch/install_manifest.txt"
# The record of the user's own install, as it was.
userManifest="$build/install_manifest.txt"
if [ -e "$userManifest" ] || [ -L "$userManifest" ]; then
    cp -P --preserve=all "$userManifest" "$scratch/user_manifest" || exit 1
fi

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# install [MANIFEST]: installs the build under $prefix, listing what it
# installed in MANIFEST (default: $manifest).
install() {
    local list=${1:-$manifest}
    "$cmake" -DBUILD_DIR="$build" -DCMAKE_INSTALL_PREFIX="$prefix" -DMANIFEST="$list" \
        -P "$here/InstallElsewhere.cmake" >"$list.log" 2>&1 ||
        fail "installing failed: $(cat "$list.log")"
}

# The user's install record is as it was before the test.
userManifestKept() {
    if [ -e "$scratch/user_manifest" ]; then
        cmp -s "$scratch/user_manifest" "$userManifest" ||
            fail "the test changed $userManifest"
    elif [ -e "$userManifest" ] || [ -L "$userManifest" ]; then
        fail "the test made $userManifest"
    fi
}

# What installs cut short leave staged: under the fixed name of older
# installs and under names of their own; with two files of another program
# that must stay.
app="$prefix/lib/vantrel/Vantrel.app"
staged=(
    "$app/Contents/Frameworks/.libVantrelPlatform.so.new"
    "$app/Contents/Frameworks/.libVantrelPlatform.so.new-Zq3x9Kd0aB1c2D3e"
    "$app/Contents/PlugIns/VantrelAUMac.appex/Contents/MacOS/.VantrelAUMac.new-Q"
    "$prefix/lib/vantrel/.auhost.new-0000000000000000"
    "$prefix/bin/.auhost.new-a b"
)
leaveStaged() {
    local path
    for path in "${staged[@]}"; do
        head -c 1000 "$build/host/auhost" >"$path" || fail "cannot stage $path"
    done
    # As vantrel_install_link stages the link.
    ln -sfn ../lib/vantrel/auhost "$prefix/bin/.auhost.new-link" || fail "cannot stage a link"
    echo other >"$prefix/bin/other"
    echo other >"$prefix/bin/.other.new-1"
}
stagedLeft() {
    find "$prefix" -name '.*.new*' ! -name .other.new-1
}

# Every installed path is complete: the build's file, or the link.
installedWhole() {
    local path
    while IFS= read -r path; do
        case $path in
        "$prefix/bin/auhost")
            [ "$(readlink "$path")" = ../lib/vantrel/auhost ] || fail "$path: not the link" ;;
        "$prefix/lib/vantrel/auhost")
            cmp -s "$path" "$build/host/auhost" || fail "$path: not the build's auhost" ;;
        "$app"/*)
            cmp -s "$path" "$build/Vantrel.app/${path#"$app"/}" || fail "$path: not the build's" ;;
        *) fail "installed, not known: $path" ;;
        esac
    done <"$1"
    [ "$(wc -l <"$1")" -ge 7 ] || fail "the manifest lists too little: $(cat "$1")"
}

# Keeps every installed path of the manifest alive under $scratch/held, as a
# running program keeps what it mapped, so a new file cannot take its inode.
hold() {
    rm -rf "$scratch/held" && mkdir "$scratch/held"
    local n=0
    while IFS= read -r path; do
        n=$((n + 1))
        ln -P "$path" "$scratch/held/$n" || fail "cannot hold $path"
    done <"$manifest"
}

# Every path held that is still the same file (rewritten in place).
sameAsHeld() {
    local n=0
    while IFS= read -r path; do
        n=$((n + 1))
        [ "$(stat -c %i "$path")" != "$(stat -c %i "$scratch/held/$n")" ] || echo "$path"
    done <"$manifest"
}

# How a command ended, from its status.
ending() {
    if [ "$1" -gt 128 ]; then echo "killed by signal $(kill -l "$(($1 - 128))")"; else echo "status $1"; fi
}

case $which in
uninstall)
    # A link in place of the lock is refused: what it leads to stays as it was.
    mkdir -p "$prefix/lib/vantrel" && echo kept >"$scratch/target" || fail "cannot make the prefix"
    ln -s "$scratch/target" "$prefix/lib/vantrel/.install.lock" || fail "cannot make the link"
    ! "$cmake" -DBUILD_DIR="$build" -DCMAKE_INSTALL_PREFIX="$prefix" -DMANIFEST="$manifest" \
        -P "$here/InstallElsewhere.cmake" >"$scratch/refused.log" 2>&1 ||
        fail "installed through a link in place of the lock"
    [ "$(cat "$scratch/target")" = kept ] || fail "the lock's link was followed"
    rm "$prefix/lib/vantrel/.install.lock"

    install
    grep -qxF "$prefix/bin/auhost" "$manifest" ||
        fail "the manifest does not list the link bin/auhost"
    leaveStaged
    install
    left=$(stagedLeft)
    [ -z "$left" ] || fail "left staged after an install: $left"
    installedWhole "$manifest"

    # As README.md gives them, with the prefix put in.
    leaveStaged
    xargs -d '\n' rm -f <"$manifest" || fail "removing what the manifest lists"
    rm -f "$prefix"/bin/.auhost.new*
    find "$prefix/lib/vantrel" ! -type d \( -name '.*.new*' -o -name .install.lock \) -delete ||
        fail "removing what installs left"
    find "$prefix/lib/vantrel" -depth -type d -empty -delete || fail "removing the emptied folders"
    [ ! -e "$prefix/lib/vantrel" ] || fail "left after uninstalling: $(find "$prefix/lib/vantrel")"
    left=$(cd "$prefix/bin" && ls -A)
    [ "$left" = "$(printf '.other.new-1\nother')" ] || fail "in bin after uninstalling: $left"
    ;;

together)
    # Rounds of three installs started at once, into one prefix (the first
    # round into none yet, later ones over it).
    for round in 1 2 3; do
        pids=()
        for i in 1 2 3; do
            install "$scratch/manifest-$i" &
            pids+=($!)
        done
        for i in 1 2 3; do
            wait "${pids[$((i - 1))]}" || fail "round $round: install $i failed"
        done
        for i in 1 2 3; do
            installedWhole "$scratch/manifest-$i"
        done
        left=$(find "$prefix" -name '.*.new*')
        [ -z "$left" ] || fail "round $round: left staged: $left"
        "$prefix/bin/auhost" list >/dev/null 2>&1 || fail "round $round: the installed auhost does not list"
    done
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
        xargs -d '\n' touch -h -d @1 <"$manifest"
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
userManifestKept
