# Prints the folder the Tcl package goes into for the prefix given as the
# one argument, as this tclsh sees it: the first folder of its auto_path
# below PREFIX/lib/tcltk (/usr/local/lib/tcltk, /usr/lib/tcltk/<arch> on
# Debian), else the first one below PREFIX/lib, so that "package require
# tamrin" finds the package with nothing set.  For a prefix it does not
# search: PREFIX/lib/tcltk, and a second line saying to add it to auto_path
# or TCLLIBPATH.
set prefix [file split [file normalize [lindex $argv 0]]]
foreach below {{lib tcltk} lib} {
    foreach dir $auto_path {
        set parts [file split [file normalize $dir]]
        set head [lrange $parts 0 [expr {[llength $prefix] + [llength $below] - 1}]]
        if {$head eq [concat $prefix $below]} {
            puts [file join {*}$parts]
            exit 0
        }
    }
}
set dir [file join {*}$prefix lib tcltk]
puts $dir
puts "tclsh does not search $dir: add it to auto_path or TCLLIBPATH"
