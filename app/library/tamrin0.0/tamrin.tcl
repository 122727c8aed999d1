# tamrin.tcl - the tamrin library's own Tcl package script.
#
# Sourced at global level by "KVX_SourceInitScript tmn" once the package
# line has provided the package Tamrin.  The library's commands are C
# commands and exist by now; this script records that the package script
# was loaded and tells the application, through KVX_LibraryReady when it
# defines that procedure, that it can use them.

set kvxtmn_loaded 1
if {[info commands KVX_LibraryReady] ne ""} {
    KVX_LibraryReady
}
