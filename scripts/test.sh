#!/bin/bash
# The whole test suite: set-up, build, the x86_64 suite under wine64 and the i686 suites
# under wine's 32-bit loader (an acceptance set where that loader is emulated), then a
# short fuzzing run of the portable runtime (PLOM_FUZZ_RUNS executions per target). Extra
# arguments go to ctest.
set -euo pipefail
root=$(dirname "$(dirname "$(readlink -f "$0")")")
. "$root/scripts/wine-env.sh"
"$root/scripts/build.sh"
cd "$root"
# One wine server for the whole run keeps each process start short, and its services start
# here with their streams on /dev/null: started by a test, they would keep CTest's pipe
# open until the server leaves, minutes after the last test (scripts/wine-env.sh). The
# server stays for five minutes after the last wine process ends, then goes by itself (an
# emulated 32-bit process takes more than a minute to reach it); one that already runs
# serves as well, and is not stopped, since other work may be using it. CTest's emulator
# (scripts/wine-run) starts them the same way should the server leave during the run.
plom_wine_services 300
status=0
ctest --preset x86_64 -j2 "$@" || status=1
# The i686 build is the product. Where wine's 32-bit loader runs natively, its whole
# installer, installation and hardening suites run as well (label win32-native); where it
# runs under qemu's user emulation (registered by scripts/setup.sh only where needed),
# every process costs about a minute and an acceptance set stands for them
# (win32-emulated). There a failing test is run up to three times more: the emulator
# sometimes stalls or crashes a process for reasons of its own (docs/platform-notes.md);
# a real fault fails every time.
if [ "$(head -n1 /proc/sys/fs/binfmt_misc/qemu-i386 2>/dev/null)" = enabled ]; then
    echo "test: 32-bit programs run emulated: the i686 acceptance set"
    ctest --preset i686 -L win32-emulated --repeat until-pass:4 "$@" || status=1
else
    echo "test: 32-bit programs run natively: the i686 suites"
    ctest --preset i686 -j2 -L win32-native "$@" || status=1
fi
# The portable runtime under the fuzzers, with a small budget per target.
"$root/scripts/fuzz.sh" "${PLOM_FUZZ_RUNS:-20000}" || status=1
exit $status
