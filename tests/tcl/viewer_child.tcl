# viewer_child.tcl SUBSAMPLING FILE... - run by "kalvo --run" as a viewer
# of its own for viewer_responsive.test: shows FILE... as a series (drawn
# with every SUBSAMPLING-th node, "auto" for the viewer's own choice), writes
# the X window of its main window (winfo id) and the root position of its canvas on
# standard output, and then handles events like the viewer a person starts,
# until it is ended.

lassign $argv subsampling
set files [lrange $argv 1 end]
set canvas $kalvo::canvas
wm geometry . 720x600+0+0
update
kalvo::OpenSeries $files
if {$subsampling ne "auto"} {
    set kalvo::arrowLimit 10000000
    kalvo::Subsample $subsampling
}
update
_KVX_OriginalPuts stdout [list [winfo id .] [winfo rootx $canvas] [winfo rooty $canvas]]
flush stdout
vwait forever
