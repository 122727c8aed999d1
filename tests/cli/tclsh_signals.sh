#!/bin/bash
# The Tcl package tamrin in a plain tclsh: loading it, reading a field and
# measuring it through its commands change no signal action of the process
# (the kernel's lines SigIgn and SigCgt of /proc/self/status: which signals
# are ignored and which have a handler), and the commands work without Tk.
# Needs TAMRIN_BINARY_DIR and SRCDIR; passes with nothing to do when the
# build has no Tcl package or no tclsh is installed.
set -u
packages="${TAMRIN_BINARY_DIR:-}/lib/tcltk"
if ! compgen -G "$packages/tamrin*/libtamrin_tcl.so" > /dev/null || ! command -v tclsh > /dev/null; then
    echo "tclsh_signals: no Tcl package in this build or no tclsh, nothing to test"
    exit 0
fi
# shellcheck source=checks.bash
. "$(dirname "$0")/checks.bash"

cat > "$work/signals.tcl" <<'TCL'
lassign $argv packages field
proc actions {} {
    set f [open /proc/self/status]
    set lines [lsearch -all -inline -regexp [split [read $f] \n] {^Sig(Ign|Cgt):}]
    close $f
    return $lines
}
# Tcl's notifier thread first: the C library takes a signal of its own when
# the process starts its first thread.
after 1 {set ready 1}
vwait ready
set before [actions]
lappend auto_path $packages
package require tamrin 1
puts "load [expr {[actions] eq $before}]"
set f [tamrin::read $field]
puts "dimensions [dict get [tamrin::info $f] dimensions]"
catch {tamrin::read /no/such/file.vio}
tamrin::stats $f
puts "work [expr {[actions] eq $before}]"
puts "package [package present tamrin]"
TCL
# (The sanitizer build's package needs its runtime preloaded into tclsh.)
out=$(env ${TAMRIN_SANITIZER_PRELOAD:+LD_PRELOAD="$TAMRIN_SANITIZER_PRELOAD"} tclsh "$work/signals.tcl" "$packages" "$SRCDIR/samples/vortex.vio" 2> "$work/err")
check "tclsh ran the script ($(cat "$work/err"))" test $? -eq 0
check "loading the package changes no signal action" grep -qx "load 1" <<< "$out"
check "reading and measuring change none" grep -qx "work 1" <<< "$out"
check "the field is read in a plain tclsh" grep -qx "dimensions 64 48 1" <<< "$out"
check "the package is provided" grep -qx "package $TAMRIN_VERSION" <<< "$out"
finish tclsh_signals
