#!/usr/bin/env bash
# What installing and uninstalling do to an installation under a fresh prefix.
#
#   install_tests.sh CMAKE BUILD_DIR reinstall|uninstall|together
#
# reinstall: installing again while the installed auhost lists and renders in
#   another process replaces every installed path (the link too) by a new
#   file and never disturbs the programs, running or starting: each ends well
#   and prints or writes exactly what it did before.
# uninstall: an install refuses a link in place of its lock, and removes
#   what installs cut short left staged beside the files it installs. The
#   uninstall (cmake/uninstall.cmake, installed in the installation) needs no
#   manifest: after an install, and after installs killed at points along
#   the way, it leaves nothing of the installation and says what it removed;
#   others' files stay, an auhost in PREFIX/bin that is not a link into the
#   installation stays (and it says so), links are removed and never
#   followed, and it waits while the installs' lock is held.
# together: installs into one prefix at the same time all succeed and leave
#   every file complete, and nothing staged; an install waits, touching
#   nothing, while the lock is held, and ends well once it is let go.
# Each installs the build as cmake --install does, listing what it installed
# in a manifest of its own (InstallElsewhere.cmake): the build tree's
# install_manifest.txt, the record of the user's own install, stays as it was
# (or absent), which every case checks at its end. Killing installs at given
# points needs strace.
set -u

cmake=$1
build=$2
which=$3
reinstalls=6
here=$(cd "$(dirname "$0")" && pwd)
sources=$(cd "$here/../.." && pwd)

scratch=$(mktemp -d)
runner=
holder=
cleanup() {
    [ -n "$runner" ] && kill "$runner" 2>/dev/null && wait "$runner"
    [ -e "$scratch/started.pid" ] && kill -KILL "$(cat "$scratch/started.pid")" 2>/dev/null
    [ -n "$holder" ] && kill -KILL "$holder" 2>/dev/null && wait "$holder" 2>/dev/null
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
# The arguments to cmake that install so.
installArgs=(-DBUILD_DIR="$build" -DCMAKE_INSTALL_PREFIX="$prefix" -DMANIFEST="$manifest"
    -P "$here/InstallElsewhere.cmake")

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
        "$prefix/lib/vantrel/uninstall.cmake")
            cmp -s "$path" "$sources/cmake/uninstall.cmake" || fail "$path: not the sources' uninstall" ;;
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

# The installs' lock, held by the test as an install holds it
# (HoldInstallLock.cmake), until letGo.
lock="$prefix/lib/vantrel/.install.lock"
holdLock() {
    rm -f "$scratch/held"
    "$cmake" -DLOCK="$lock" -DHELD="$scratch/held" -P "$here/HoldInstallLock.cmake" \
        >"$scratch/holder.log" 2>&1 &
    holder=$!
    # (A bound of five minutes stops only a hang.)
    for _ in $(seq 6000); do
        [ -e "$scratch/held" ] || ! kill -0 $holder 2>/dev/null && break
        sleep 0.05
    done
    [ -e "$scratch/held" ] || fail "cannot hold the lock: $(cat "$scratch/holder.log")"
}
letGo() {
    rm -f "$scratch/held"
    wait $holder || fail "holding the lock: $(cat "$scratch/holder.log")"
    holder=
}

# Whether a process waits to take the lock (the kernel lists it in
# /proc/locks, blocked on the lock file's device and inode).
waitedFor() {
    local id
    id=$(stat -c '%Hd %Ld %i' "$lock" 2>/dev/null) || return 1
    set -- $id
    grep -qE "^[0-9]+: -> POSIX +ADVISORY +WRITE +[0-9]+ $(printf '%02x:%02x' "$1" "$2"):$3 " /proc/locks
}

# What the prefix holds, but for the lock (taking it rewrites it).
listing() {
    find "$prefix" ! -name .install.lock -printf '%P %y %i %s %T@ %l\n' | sort
}

# started COMMAND...: runs COMMAND in the background, its output in
# $scratch/started.log, its status in $scratch/started.status once it ends.
started() {
    rm -f "$scratch/started.status" "$scratch/started.pid"
    (
        "$@" >"$scratch/started.log" 2>&1 &
        echo $! >"$scratch/started.pid"
        wait $!
        echo $? >"$scratch/started.status"
    ) 2>/dev/null &
    startedPid=$!
}
ended() {
    [ -e "$scratch/started.status" ]
}

# waitsForLock WHAT COMMAND...: while the test holds the lock, COMMAND
# (started meanwhile) waits to take it and leaves the prefix as it was; once
# the lock is let go it ends well.
waitsForLock() {
    local what=$1
    shift
    holdLock
    local before
    before=$(listing)
    started "$@"
    for _ in $(seq 6000); do
        waitedFor || ended && break
        sleep 0.05
    done
    ended && fail "$what did not wait for the lock held: $(cat "$scratch/started.log")"
    waitedFor || fail "$what: not waiting for the lock"
    [ "$(listing)" = "$before" ] || fail "$what changed the prefix while the lock was held"
    letGo
    wait $startedPid
    [ "$(cat "$scratch/started.status")" = 0 ] ||
        fail "$what, once the lock was let go: $(cat "$scratch/started.log")"
}

# killedInstall STRACE-OPTIONS...: installs under strace, which kills the
# install where the options say (the shell's word of it kept quiet).
killedInstall() {
    (strace -f -qq -o /dev/null "$@" "$cmake" "${installArgs[@]}" >"$scratch/killed.log" 2>&1; exit $?) 2>/dev/null
}

# The installation's own uninstall, run from another folder; or, given
# arguments, those before -P SCRIPT (the prefix given relative to $scratch).
uninstall() {
    if [ $# -eq 0 ]; then
        set -- "$prefix/lib/vantrel/uninstall.cmake"
    fi
    local script=${!#}
    (cd "$scratch" && "$cmake" "${@:1:$#-1}" -P "$script") >"$scratch/uninstall.log" 2>&1
}

# Others' files beside the installation.
others() {
    mkdir -p "$prefix/bin" "$prefix/lib/vantrel-other" && echo other >"$prefix/bin/other" &&
        echo other >"$prefix/bin/.other.new-1" && echo other >"$prefix/lib/libother.so" &&
        echo other >"$prefix/lib/vantrel-other/auhost" || fail "cannot make others' files"
}

# nothingLeft WHAT: nothing of the installation is left (but for
# PREFIX/bin/auhost, which the caller looks at), and others' files are.
nothingLeft() {
    [ ! -e "$prefix/lib/vantrel" ] && [ ! -L "$prefix/lib/vantrel" ] ||
        fail "$1 left: $(find "$prefix/lib/vantrel")"
    local left
    left=$(cd "$prefix/bin" && ls -A | grep -vx auhost)
    [ "$left" = "$(printf '.other.new-1\nother')" ] || fail "$1 left in bin: $left"
    left=$(cd "$prefix/lib" && ls -A)
    [ "$left" = "$(printf 'libother.so\nvantrel-other')" ] || fail "$1 left in lib: $left"
    [ "$(cat "$prefix/bin/other" "$prefix/bin/.other.new-1" "$prefix/lib/libother.so" \
        "$prefix/lib/vantrel-other/auhost")" = "$(printf 'other\nother\nother\nother')" ] ||
        fail "$1 changed others' files"
}

# The uninstall said it removed PATH.
saidRemoved() {
    grep -qxF -- "-- Removed: $1" "$scratch/uninstall.log" ||
        grep -qF -- "-- Removed: $1 (a link to " "$scratch/uninstall.log" ||
        fail "the uninstall did not say it removed $1: $(cat "$scratch/uninstall.log")"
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

    # After an install and what installs cut short left, with others' files
    # beside: the installation's own uninstall, run from another folder.
    leaveStaged
    others
    uninstall || fail "uninstalling: $(cat "$scratch/uninstall.log")"
    nothingLeft "uninstalling"
    [ ! -L "$prefix/bin/auhost" ] || fail "left $prefix/bin/auhost"
    for path in "$prefix/bin/auhost" "$prefix/bin/.auhost.new-link" "$prefix/bin/.auhost.new-a b" \
        "$prefix/lib/vantrel/uninstall.cmake" "$lock" "${staged[0]}" "$app/Contents/Info.plist" \
        "$prefix/lib/vantrel"; do
        saidRemoved "$path"
    done
    uninstall -DPREFIX="the prefix" "$sources/cmake/uninstall.cmake" ||
        fail "uninstalling nothing: $(cat "$scratch/uninstall.log")"
    grep -qxF -- "-- Nothing of Vantrel under $prefix" "$scratch/uninstall.log" ||
        fail "uninstalling nothing said: $(cat "$scratch/uninstall.log")"
    nothingLeft "uninstalling nothing"

    # Installs killed along the way: at the first, a middle and the last
    # rename (the link), as they write the manifest (which that leaves
    # empty), and while they wait for the lock. Whatever they left, the
    # manifest emptied, the uninstall leaves nothing; where the install did
    # not get as far as installing the uninstall, the sources' copy does it.
    strace -f -qq -o /dev/null true || fail "strace cannot trace here"
    install
    renames=$(grep -c '^-- Installing: ' "$manifest.log")
    for point in "rename 1" "rename $((renames / 2))" "rename $renames" manifest lock; do
        rm -rf "$prefix/lib/vantrel" "$prefix/bin/auhost" && : >"$manifest" || fail "cannot start afresh"
        case $point in
        rename*)
            killedInstall -e trace=rename,renameat,renameat2 \
                -e inject=rename,renameat,renameat2:signal=KILL:when="${point#rename }"
            status=$?
            ;;
        manifest)
            killedInstall -e trace=write -P "$manifest" -e inject=write:signal=KILL
            status=$?
            [ ! -s "$manifest" ] || fail "killed as it wrote the manifest, the install left it: $(cat "$manifest")"
            ;;
        lock)
            holdLock
            started "$cmake" "${installArgs[@]}"
            for _ in $(seq 6000); do
                waitedFor || ended && break
                sleep 0.05
            done
            kill -KILL "$(cat "$scratch/started.pid")"
            wait $startedPid
            status=$(cat "$scratch/started.status")
            letGo
            ;;
        esac
        [ "$status" = 137 ] || fail "the install killed at $point: $(ending "$status") $(cat "$scratch/killed.log")"
        : >"$manifest"
        if [ -e "$prefix/lib/vantrel/uninstall.cmake" ]; then
            uninstall
        else
            [ "$point" = "rename 1" ] || [ "$point" = lock ] || fail "killed at $point, the install left no uninstall"
            uninstall -DPREFIX="the prefix" "$sources/cmake/uninstall.cmake"
        fi || fail "uninstalling after an install killed at $point: $(cat "$scratch/uninstall.log")"
        nothingLeft "uninstalling after an install killed at $point"
        [ ! -L "$prefix/bin/auhost" ] || fail "left $prefix/bin/auhost after an install killed at $point"
    done

    # Uninstalls killed at each removal they make (the Nth of each of its
    # processes: cmake and what it runs). The lock stays in place as long as
    # anything else of the installation does (an install that begins
    # meanwhile waits), and uninstalling again finishes the work.
    install
    strace -f -qq -o "$scratch/removals" -e trace=unlink,unlinkat,rmdir "$cmake" \
        -P "$prefix/lib/vantrel/uninstall.cmake" >/dev/null 2>&1 || fail "cannot count the removals"
    removals=$(grep -v -e resumed -e '^[0-9]* ---' "$scratch/removals" | awk '{ n[$1]++ } END { for (p in n) if (n[p] > m) m = n[p]; print m + 0 }')
    [ "$removals" -gt 5 ] || fail "the uninstall removed too little: $(cat "$scratch/removals")"
    for at in $(seq "$removals"); do
        install
        (strace -f -qq -o /dev/null -e trace=unlink,unlinkat,rmdir \
            -e inject=unlink,unlinkat,rmdir:signal=KILL:when="$at" \
            "$cmake" -P "$prefix/lib/vantrel/uninstall.cmake" >"$scratch/uninstall.log" 2>&1; exit $?) 2>/dev/null &&
            fail "the uninstall killed at removal $at ended well"
        if [ ! -e "$lock" ] && [ -e "$prefix/lib/vantrel" ]; then
            left=$(find "$prefix/lib/vantrel" -mindepth 1)
            [ -z "$left" ] || fail "killed at removal $at, the uninstall had removed the lock before: $left"
        fi
        uninstall -DPREFIX="the prefix" "$sources/cmake/uninstall.cmake" ||
            fail "uninstalling after an uninstall killed at removal $at: $(cat "$scratch/uninstall.log")"
        nothingLeft "uninstalling after an uninstall killed at removal $at"
        [ ! -L "$prefix/bin/auhost" ] || fail "left $prefix/bin/auhost after an uninstall killed at removal $at"
    done

    # PREFIX/bin/auhost is removed only as a link into the installation: not
    # another program's, which the uninstall names.
    while IFS='|' read -r whose target; do
        install
        rm "$prefix/bin/auhost"
        if [ "$whose" = file ]; then
            echo another >"$prefix/bin/auhost"
        else
            ln -s "$target" "$prefix/bin/auhost"
        fi
        uninstall || fail "uninstalling beside bin/auhost -> $target: $(cat "$scratch/uninstall.log")"
        nothingLeft "uninstalling beside bin/auhost -> $target"
        case $whose in
        ours)
            [ ! -L "$prefix/bin/auhost" ] || fail "left bin/auhost -> $target"
            saidRemoved "$prefix/bin/auhost"
            ;;
        *)
            if [ "$whose" = file ]; then
                [ "$(cat "$prefix/bin/auhost")" = another ] || fail "removed another program's bin/auhost"
            else
                [ "$(readlink "$prefix/bin/auhost")" = "$target" ] || fail "removed bin/auhost -> $target"
            fi
            grep -qF -- "-- Left alone: $prefix/bin/auhost" "$scratch/uninstall.log" ||
                fail "did not say it left bin/auhost -> $target: $(cat "$scratch/uninstall.log")"
            rm "$prefix/bin/auhost"
            ;;
        esac
    done <<CASES
ours|../lib/vantrel/Vantrel.app/Contents/MacOS/Vantrel
ours|$prefix/lib/vantrel/auhost
ours|../lib/vantrel/../vantrel/auhost
theirs|../lib/vantrel-other/auhost
theirs|../lib/vantrel/../vantrel-other/auhost
theirs|../lib/vantrel
theirs|/usr/bin/env
file|
CASES

    # Links in the installation, one in place of the lock included, are
    # removed and never followed.
    install
    mkdir "$scratch/outside" && echo kept >"$scratch/outside/file" && echo kept >"$scratch/target" ||
        fail "cannot make the files outside"
    ln -s "$scratch/outside" "$app/Contents/PlugIns/elsewhere" &&
        rm -r "$app/Contents/Frameworks" && ln -s "$scratch/outside" "$app/Contents/Frameworks" &&
        rm "$prefix/lib/vantrel/auhost" && ln -s "$scratch/outside/file" "$prefix/lib/vantrel/auhost" &&
        rm "$lock" && ln -s "$scratch/target" "$lock" || fail "cannot plant the links"
    uninstall || fail "uninstalling with links planted: $(cat "$scratch/uninstall.log")"
    nothingLeft "uninstalling with links planted"
    [ "$(ls -A "$scratch/outside")" = file ] && [ "$(cat "$scratch/outside/file")" = kept ] &&
        [ "$(cat "$scratch/target")" = kept ] || fail "a link in the installation was followed"
    saidRemoved "$lock"
    saidRemoved "$app/Contents/Frameworks"

    # A folder PREFIX/lib/vantrel that is a link is no installation: nothing
    # is removed, there or through it.
    install
    mv "$prefix/lib/vantrel" "$scratch/elsewhere" && ln -s "$scratch/elsewhere" "$prefix/lib/vantrel" ||
        fail "cannot move the installation"
    before=$(find "$prefix" "$scratch/elsewhere" -printf '%p %y %i %l\n' | sort)
    ! uninstall || fail "uninstalled through a link: $(cat "$scratch/uninstall.log")"
    [ "$(find "$prefix" "$scratch/elsewhere" -printf '%p %y %i %l\n' | sort)" = "$before" ] ||
        fail "uninstalling through a link changed the prefix"
    rm "$prefix/lib/vantrel" "$prefix/bin/auhost" && rm -r "$scratch/elsewhere" || fail "cannot clear the prefix"

    # While the lock is held (an install under way), the uninstall waits.
    install
    waitsForLock "the uninstall" uninstall
    nothingLeft "uninstalling once the lock was let go"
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
        failed=
        for i in 1 2 3; do
            wait "${pids[$((i - 1))]}" || failed+=" $i"
        done
        [ -z "$failed" ] || fail "round $round: installs failed:$failed"
        for i in 1 2 3; do
            installedWhole "$scratch/manifest-$i"
        done
        left=$(find "$prefix" -name '.*.new*')
        [ -z "$left" ] || fail "round $round: left staged: $left"
        "$prefix/bin/auhost" list >/dev/null 2>&1 || fail "round $round: the installed auhost does not list"
    done

    # While another holds the lock, an install waits, touching nothing, and
    # once it is let go installs.
    waitsForLock "an install" "$cmake" "${installArgs[@]}"
    installedWhole "$manifest"
    left=$(find "$prefix" -name '.*.new*')
    [ -z "$left" ] || fail "left staged after waiting: $left"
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
