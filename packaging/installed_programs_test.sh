#!/bin/sh
# Installs the build into a fresh prefix, and packs it into a .deb unpacked into a fresh root, and
# runs the programs from each as a user would: nothing may come from the build or source tree.
# usage: installed_programs_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT INT TERM
fail() { echo "FAIL: $*" >&2; exit 1; }

# Runs the programs under PREFIX in a folder of their own, with a home of their own, and records
# every file they touch.
run_programs() {
  prefix=$1
  work=$scratch/work-$2
  mkdir -p "$work" "$scratch/home-$2"
  cp "$source/testdata/tracker.t43" "$work/tracker.t43"
  (
    cd "$work"
    export HOME="$scratch/home-$2" XDG_CONFIG_HOME="$scratch/home-$2/.config" MSP430_SIM_STATE="$work/device.txt"
    unset BURNIX_MSP430_LIBRARY
    # The leak checker cannot run under a tracer; the other tests look for leaks.
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
    # The tsan preset's suppressions file lies in the source tree, which these programs must not
    # read; it names only Qt, which they do not use.
    unset TSAN_OPTIONS
    trace="strace -f -qq -A -e trace=%file -o $scratch/trace-$2"
    $trace "$prefix/bin/kestrelc" show tracker.t43 > show.txt || fail "$2: kestrelc show"
    grep -qx "UnitNumber = 1" show.txt || fail "$2: kestrelc show printed $(head -c 200 show.txt)"
    $trace "$prefix/bin/kestrelc" set tracker.t43 -o bb-out.txt UnitNumber=4711 || fail "$2: kestrelc set"
    $trace "$prefix/bin/burnixc" -bsl --port sim +ebpv bb-out.txt > program.log 2>&1 || fail "$2: burnixc +ebpv: $(cat program.log)"
    # The device, not the log: a fresh run verifies its flash against the file.
    [ -s device.txt ] || fail "$2: the simulated device kept no flash"
    $trace "$prefix/bin/burnixc" -bsl --port sim +v bb-out.txt > verify.log 2>&1 || fail "$2: burnixc +v: $(cat verify.log)"
    "$prefix/bin/kestrelc" --version | grep -q "^kestrelc " || fail "$2: kestrelc --version"
    "$prefix/bin/burnixc" --version | grep -q "^burnixc" || fail "$2: burnixc --version"
  )
  grep -E "\"($build|$source)[/\"]" "$scratch/trace-$2" > "$scratch/leaks" || true
  [ ! -s "$scratch/leaks" ] || fail "$2: files looked up in the build or source tree: $(head -5 "$scratch/leaks")"
  grep -q "tracker.t43" "$scratch/trace-$2" || fail "$2: the trace saw nothing"
  for file in share/burnix/burnix_ru.txt share/applications/burnix.desktop share/applications/kestrel.desktop \
      share/mime/packages/burnix.xml share/doc/burnix/copyright share/doc/burnix/changelog.gz; do
    [ -f "$prefix/$file" ] || fail "$2: $file is not installed"
  done
  for icon in kestrel burnix; do
    [ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "$2: no SVG icon for $icon"
    for size in 16 22 24 32 48 64 128 256; do
      png=$prefix/share/icons/hicolor/${size}x$size/apps/$icon.png
      file "$png" | grep -q "PNG image data, $size x $size, 8-bit/color RGBA" ||
        fail "$2: $icon's $size pixel icon: $(file "$png")"
    done
  done
  for page in burnix kestrel burnixc kestrelc msp430-sim; do
    [ -f "$prefix/share/man/man1/$page.1.gz" ] || fail "$2: no manual page for $page"
  done
  zcat "$prefix/share/man/man1/burnixc.1.gz" | grep -q "BURNIX_MSP430_LIBRARY" || fail "$2: burnixc's page lacks its environment"
  ls "$prefix"/lib*/burnix/libmsp430-sim.so "$prefix"/lib/*/burnix/libmsp430-sim.so 2>/dev/null | grep -q . ||
    fail "$2: the stand-in FET library is not installed"
  [ -z "$(find "$prefix" -perm /6000)" ] || fail "$2: setuid or setgid files: $(find "$prefix" -perm /6000)"
  [ -z "$(find "$prefix" -path '*udev*')" ] || fail "$2: a udev rule is installed"
  for entry in "$prefix"/share/applications/*.desktop; do
    desktop-file-validate "$entry" || fail "$2: $entry"
    # The menu finds the program on the path and the icon in the theme by these names.
    program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
    [ -x "$prefix/bin/$program" ] || fail "$2: $entry starts '$program', which is not installed"
    icon=$(sed -n 's/^Icon=//p' "$entry")
    [ -f "$prefix/share/icons/hicolor/48x48/apps/$icon.png" ] || fail "$2: $entry shows icon '$icon', which is not installed"
  done
}

cmake --install "$build" --prefix "$scratch/prefix" > /dev/null
run_programs "$scratch/prefix" prefix

# The package, unpacked as dpkg would place it.
(cd "$scratch" && cpack --config "$build/CPackConfig.cmake" -B "$scratch/package" > cpack.log 2>&1) ||
  fail "cpack: $(tail -20 "$scratch/cpack.log")"
deb=$(ls "$scratch"/package/*.deb)
dpkg-deb -I "$deb" | grep -q "Depends: .*libc6" || fail "the package's dependencies were not found: $(dpkg-deb -I "$deb")"
dpkg-deb -x "$deb" "$scratch/root"
run_programs "$scratch/root/usr" package
echo "installed and packaged programs work: $(basename "$deb"), $(stat -c %s "$deb") bytes"
