# run.tcl SUITE - runs one tcltest file inside kalvo and exits with status 1
# when a test failed (0 otherwise).
#
# The boot script silences the global puts; tcltest writes its results
# through a puts of its own namespace, so the suites still see the silenced
# global one.

package require tcltest 2

namespace eval ::tcltest {
    proc puts {args} {::_KVX_OriginalPuts {*}$args}
}
::tcltest::configure -verbose {body error}

set kvx_suiteFailures 0
rename ::tcltest::cleanupTests ::tcltest::_kvx_cleanupTests
proc ::tcltest::cleanupTests {args} {
    variable numTests
    incr ::kvx_suiteFailures $numTests(Failed)
    set ::kvx_suiteCleaned 1
    # tcltest ends a non-interactive Tk application itself, with status 0,
    # once it has printed its statistics; the status is decided below.
    set interactive [testConstraint interactive]
    testConstraint interactive 1
    try {
        uplevel 1 [list ::tcltest::_kvx_cleanupTests {*}$args]
    } finally {
        testConstraint interactive $interactive
    }
}

set kvx_suite [lindex $argv 0]
set argv [lrange $argv 1 end]
if {[catch {uplevel #0 [list source $kvx_suite]} message]} {
    _KVX_OriginalPuts stderr "$kvx_suite: $message\n$errorInfo"
    exit 1
}
if {![info exists kvx_suiteCleaned]} {
    ::tcltest::cleanupTests
}
exit [expr {$kvx_suiteFailures > 0}]
