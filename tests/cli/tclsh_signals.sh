#!/bin/bash
# The loadable Tcl package in a plain tclsh: loading it, reading a field and
# exporting a picture through its commands change no signal action of the
# process (the kernel's lines SigIgn and SigCgt of /proc/self/status: which
# signals are ignored and which have a handler), and the commands work
# without Tk.  Needs TAMRIN_BINARY_DIR and SRCDIR; passes with nothing to do
# when the build has no Tcl/Tk layer or no tclsh is installed.
set -u
package="${TAMRIN_BINARY_DIR:-}/lib/tk/libtamrin_tcl.so"
if [ ! -f "$package" ] || ! command -v tclsh > /dev/null; then
    echo "tclsh_signals: no Tcl package in this build or no tclsh, nothing to test"
    exit 0
fi
# shellcheck source=checks.bash
. "$(dirname "$0")/checks.bash"

cat > "$work/signals.tcl" <<'TCL'
lassign $argv package field picture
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
load $package Tamrin
puts "load [expr {[actions] eq $before}]"
catch {ChangeMesh $field 400 300 0}
puts "dimensions [GetMeshDimensions]"
catch {ChangeMesh /no/such/file.vio 400 300 0}
ChangeMesh $field 400 300 0
if {[llength [info commands ExportFrame]]} {ExportFrame $picture}
puts "work [expr {[actions] eq $before}]"
puts "package [package present Tamrin]"
TCL
out=$(tclsh "$work/signals.tcl" "$package" "$SRCDIR/samples/vortex.vio" "$work/p.png" 2> "$work/err")
check "tclsh ran the script ($(cat "$work/err"))" test $? -eq 0
check "loading the package changes no signal action" grep -qx "load 1" <<< "$out"
check "reading and exporting change none" grep -qx "work 1" <<< "$out"
check "the field is read in a plain tclsh" grep -qx "dimensions 64 48 1" <<< "$out"
check "the package is provided" grep -qx "package 0.0" <<< "$out"
if [ -f "${TAMRIN_BINARY_DIR}/lib/render/libtamrin_render.a" ]; then
    check "ExportFrame wrote a PNG" bash -c "head -c 4 '$work/p.png' | grep -q PNG"
fi
finish tclsh_signals
