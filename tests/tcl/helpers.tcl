# helpers.tcl - procedures shared by the Tcl suites; a suite sources it
# from its own directory.

# Writes a KVX field of nx x ny (x nz) nodes into the suite's $::scratch
# directory and returns its path.  values holds three numbers a node, x
# fastest, then y, then z.  range is {xmin xmax ymin ymax}; by default the
# node box, half a node beyond the outer nodes (in z always so).
proc writeKvx {name nx ny values {range {}} {nz 1}} {
    if {$range eq {}} {
        set range [list -0.5 [expr {$nx - 0.5}] -0.5 [expr {$ny - 0.5}]]
    }
    lassign $range xmin xmax ymin ymax
    set path [file join $::scratch $name]
    set f [open $path w]
    _KVX_OriginalPuts -nonewline $f [join [list \
        "# KALVO: rectangular mesh v0.99" "# Segment count: 1" "# Begin: Segment" \
        "# Begin: Header" "# Title: $name" "# Desc: test field" "# meshunit: m" \
        "# xbase: 0" "# ybase: 0" "# zbase: 0" \
        "# xstepsize: 1" "# ystepsize: 1" "# zstepsize: 1" \
        "# xnodes: $nx" "# ynodes: $ny" "# znodes: $nz" \
        "# xmin: $xmin" "# ymin: $ymin" "# zmin: -0.5" \
        "# xmax: $xmax" "# ymax: $ymax" "# zmax: [expr {$nz - 0.5}]" \
        "# valueunit: A/m" "# valuemultiplier: 1" \
        "# ValueRangeMaxMag: 1" "# ValueRangeMinMag: 1" \
        "# End: Header" "# Begin: data text"] \n]\n
    foreach {x y z} $values {
        _KVX_OriginalPuts $f "$x $y $z"
    }
    _KVX_OriginalPuts $f "# End: data text\n# End: segment"
    close $f
    return $path
}

# Turns the report windows on for one script, as outside a scripted run.
proc withWindows {script} {
    global kvx_batch
    set kvx_batch 0
    try {
        uplevel 1 $script
    } finally {
        set kvx_batch 1
    }
}

# Invokes the entry of a menu by its label, as a click on it does, and
# lets the drawing it asks for happen.
proc menuInvoke {menu label} {
    $menu invoke [$menu index $label]
    update
}

# Runs the event loop until condition (an expression, evaluated globally)
# holds, or until ten seconds have gone; its value.  Input sent through the
# X server by another process (xdotool) arrives when it arrives: on a
# loaded machine that may take far longer than the moment it usually takes,
# so a suite waits for what the input does rather than for a fixed time.
proc waitFor {condition} {
    set end [expr {[clock milliseconds] + 10000}]
    while {![uplevel #0 [list expr $condition]] && [clock milliseconds] < $end} {
        after 10
        update
    }
    uplevel #0 [list expr $condition]
}

# The reports made since the report list held count entries.
proc reportsSince {count} {
    lrange $::kvx_reports $count end
}

# The text of the viewer's status line.
proc statusText {} {
    $::kalvo::status cget -text
}
