# tamrin.tcl - the tamrin library's own Tcl package script.
#
# Sourced at global level by "KVX_SourceInitScript tmn" once the package
# line has provided the package Tamrin.  The library's commands are C
# commands; this script only records that the package script was loaded.

set kvxtmn_loaded 1
