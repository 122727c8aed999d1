# viewer.tcl - the kalvo main window.
#
# Sourced by kalvo.tcl; sourcing only defines procedures.  kalvo::Start,
# called once the library's commands exist, builds the window:
#
#   menu bar     File (Open, Open folder, Reload, Export picture, Quit),
#                View (rotation, subsampling, layer, colouring, arrow
#                length, zoom, exact scale, fit, statistics, mark core,
#                series, play speed,
#                follow), Help
#   canvas       the current field, drawn with DrawFrame; Ctrl+wheel zooms
#                about the pointer, dragging moves the picture
#   status line  node spacing, largest magnitude, subsampling, scale,
#                rotation and layer, with a legend of the colouring beside
#                it; below it the node under the pointer (indices, position,
#                value)
#
# Every menu entry runs a procedure of this namespace, so scripts drive the
# viewer with the same calls a person makes with the mouse.  A file that
# cannot be read is told in one warning and leaves the field shown before;
# the subsampling follows the zoom unless one is chosen, and no drawing of
# more than arrowLimit arrows happens without asking; the drawing a key
# asks for waits for the keys queued behind it, and a burst of series keys
# reads only the file the last of them asks for (kalvo::Busy).
#
# A series is a list of files shown one at a time (kalvo FILE..., several
# files or a folder chosen to open, kalvo::OpenSeries): stepping and playing
# go through it, the frame's settings carry over from one file to the next
# when their dimensions agree, and a file that cannot be read is skipped
# with its report.  Opening one file makes it a series of one.  Nothing here
# waits for a person in a scripted run: the two file dialogs are the only
# modal windows, and kalvo::AskOpenFile and kalvo::AskSaveFile return the
# empty text there instead of showing them.

namespace eval ::kalvo {
    # Widgets.
    variable canvas .view.canvas
    variable status .bar.status
    variable legend .bar.legend
    variable readout .bar.readout
    variable menubar .menubar

    # State of the view.  rotation and subsampling are the variables of the
    # View menu's radio entries, copied from the frame after every drawing;
    # the frame itself is asked whenever a value is needed.  fit is 1 while
    # the picture is fitted to the canvas (after opening, resizing or "Fit
    # to window") and 0 once it has been zoomed or given an exact scale;
    # canvasSize is the canvas size the frame was last fitted to.
    variable rotation 0
    variable subsampling {}
    variable layer 0
    variable colouring outofplane
    # The colour under the arrows and how the arrows stand for their cells
    # (View > Background, View > Arrows).
    variable background none
    variable arrows sample
    # Cells of exactly (0, 0, 0) coloured and averaged too.
    variable keepZero 0
    # View > Annotations: the colour bar, the scale bar and the label below
    # the picture.
    variable annotate
    array set annotate {colourbar 0 scalebar 0 label 0}
    # The colouring the legend shows, and the last pointer position over
    # the canvas ({} when it is elsewhere) for the readout.
    variable legendColouring {}
    variable pointer {}
    variable fit 1
    variable canvasSize {}
    # View > Statistics: its window; View > Mark core: a cross at the core.
    variable statsWindow .kalvoStatistics
    variable markCore 0
    variable redrawPending 0

    # The series: its files, the folder it was listed from (for Follow) and
    # the index of the file shown.  Play steps at playSpeed files a second;
    # Follow polls the file shown (and the folder) every followPeriod ms.
    variable series {}
    variable seriesFolder {}
    # The times a series file (.pvd, .series) gave its files: a dictionary
    # of file name and time, shown in the title and the status line.
    variable fileTimes {}
    variable position -1
    variable playing 0
    variable playTimer {}
    variable playSpeed 10
    variable playSpeeds {1 2 5 10 15 20 25 30 50}
    variable playStart 0
    variable playFrames 0
    variable follow 0
    variable followTimer {}
    variable followPeriod 250
    variable followSeen {}
    variable followShown {}
    # The second after the modification of the file shown, when it was read
    # that close to it ({} otherwise): Follow reads it once more after it.
    variable followRacy {}
    # While followHold is 1 a read's warning is kept in followHeld ({name
    # message details}) instead of shown; followPending is the warning of a
    # file Follow read and could not take, {name stamp message details
    # polls}, shown once the file has stayed the same for followPatience
    # polls; followWarned names the file whose warning is on the screen.
    variable followHold 0
    variable followHeld {}
    variable followPending {}
    variable followPatience 8
    variable followWarned {}
    variable fieldExtensions {.vio .kvx .vti .vtr .vtk .npy .npz .h5}

    # Units shown with an SI prefix (kalvo::Quantity).
    variable prefixedUnits {m A/m T A s J/m3 J/m^3}

    variable zoomFactor 1.25

    # Density.  While autoSubsampling is 1 the subsampling follows the
    # scale, so that arrows stay about arrowSpacing pixels apart; choosing a
    # subsampling turns it off (View > Subsampling > Automatic turns it on).
    # No drawing of more than arrowLimit arrows happens without asking.
    variable autoSubsampling 1
    variable arrowSpacing 20
    variable arrowLimit 250000

    # The arrow length factor (View > Arrow length, keys [ and ]).
    variable arrowLength 1.0
    variable arrowLengthChoices {0.25 0.5 1 2 4}
    variable arrowLengthSteps {0.25 0.35 0.5 0.7 1 1.4 2 2.8 4}

    # Work deferred until the events queued behind it are handled (see
    # kalvo::Busy): a drawing asked for by a key or while the library works
    # (drawPending, with the last request's argument in drawWanted), and
    # the series file the step keys ask for (stepTarget, the index, and
    # stepDirection; {} when none).  busy counts the sections running.
    variable busy 0
    variable pendingQueued 0
    variable drawPending 0
    variable drawWanted 0
    variable stepTarget {}
    variable stepDirection 1
    # The size of the picture on the canvas, as last drawn ({width height}):
    # a zoom waiting for its drawing has already changed the frame's size.
    variable drawnSize {}
    variable subsamplingChoices {1 2 3 4 6 8 12 16}
    # The type last chosen in the export dialog's list.
    variable exportType {}
    variable fileTypes {
        {{Vector fields} {.vio .kvx}}
        {{VIO files} {.vio}}
        {{KVX files} {.kvx}}
        {{All files} *}
    }
}

# True when nothing may wait for a person: a scripted run, or reports going
# to standard error.
proc kalvo::Unattended {} {
    global kvx_scripted kvx_batch
    return [expr {$kvx_scripted || $kvx_batch}]
}

# Builds the main window (once) and opens the first file named on the
# command line, if any, as soon as the window is on the screen.  The canvas
# is drawn when it first gets its size (kalvo::Resized), not here.
proc kalvo::Start {} {
    variable canvas
    if {[winfo exists $canvas]} {
        return
    }
    BuildWindow
    Status
    # Several files, a folder or a time series file (.pvd, .series) on the
    # command line make a series.
    global argv kvx_scripted
    if {!$kvx_scripted &&
        ([llength $argv] > 1 ||
         ([llength $argv] == 1 && ([file isdirectory [LiteralName [lindex $argv 0]]] ||
                                   [IsSeriesName [LiteralName [lindex $argv 0]]])))} {
        after idle [list after 0 [list kalvo::OpenSeries $argv]]
    } elseif {[GetFirstFileName] ne ""} {
        after idle [list after 0 kalvo::OpenFirstFile]
    }
}

# True when the file name is a time series file (.pvd, .series, told by
# content; one that cannot be read counts, so that its report is made).
proc kalvo::IsSeriesName {name} {
    return [expr {[catch {ReadSeries $name} entries] || $entries ne ""}]
}

proc kalvo::OpenFirstFile {} {
    Open [GetFirstFileName]
}

proc kalvo::BuildWindow {} {
    variable canvas
    variable status
    variable legend
    variable readout
    wm title . Kalvo
    wm iconname . Kalvo
    catch {wm iconbitmap . kvxIcon}
    catch {wm iconmask . kvxIconMask}
    wm minsize . 320 240
    wm protocol . WM_DELETE_WINDOW kalvo::Quit

    BuildMenus

    frame .view
    canvas $canvas -width 720 -height 540 -background white -borderwidth 0 \
        -highlightthickness 0 -xscrollcommand {.view.xscroll set} \
        -yscrollcommand {.view.yscroll set} -xscrollincrement 1 -yscrollincrement 1
    scrollbar .view.xscroll -orient horizontal -command [list $canvas xview]
    scrollbar .view.yscroll -orient vertical -command [list $canvas yview]
    grid $canvas .view.yscroll -sticky nsew
    grid .view.xscroll -sticky ew
    grid rowconfigure .view 0 -weight 1
    grid columnconfigure .view 0 -weight 1

    frame .bar -borderwidth 1 -relief sunken
    # A small requested width: a longer status text must not widen the
    # window, which would resize the canvas and refit the picture.
    label $status -anchor w -justify left -width 10
    label $readout -anchor w -justify left -width 10
    canvas $legend -width 200 -height 22 -borderwidth 0 -highlightthickness 0
    # The readout, the longest line, takes the whole width below the status
    # line and the legend.
    pack $readout -side bottom -fill x -padx 4
    pack $legend -side right -padx 4 -pady 2
    pack $status -side left -fill x -expand 1 -padx 4
    DrawLegend

    pack .bar -side bottom -fill x
    pack .view -side top -fill both -expand 1

    BindKeys
    bind $canvas <Configure> kalvo::CanvasConfigured
    focus $canvas
}

proc kalvo::BuildMenus {} {
    variable menubar
    variable subsamplingChoices
    variable playSpeeds
    variable arrowLengthChoices
    menu $menubar -tearoff 0
    . configure -menu $menubar

    set m $menubar.file
    menu $m -tearoff 0
    $menubar add cascade -label File -underline 0 -menu $m
    $m add command -label "Open..." -underline 0 -accelerator Ctrl+O \
        -command kalvo::OpenDialog
    $m add command -label "Open folder..." -underline 5 -command kalvo::OpenFolderDialog
    $m add command -label "Reload" -underline 0 -accelerator Ctrl+R -command kalvo::Reload
    $m add command -label "Export picture..." -underline 0 \
        -command kalvo::ExportDialog
    $m add separator
    $m add command -label Quit -underline 0 -accelerator Ctrl+Q -command kalvo::Quit

    set m $menubar.view
    menu $m -tearoff 0
    $menubar add cascade -label View -underline 0 -menu $m
    foreach angle {0 90 180 270} {
        $m add radiobutton -label "Rotation $angle\u00b0" \
            -variable kalvo::rotation -value $angle \
            -command [list kalvo::Rotate $angle]
    }
    $m add command -label "Rotate 90\u00b0 left" -accelerator R \
        -command {kalvo::RotateBy 90}
    $m add command -label "Rotate 90\u00b0 right" -accelerator Shift+R \
        -command {kalvo::RotateBy -90}
    $m add separator

    set s $m.subsampling
    menu $s -tearoff 0
    $m add cascade -label Subsampling -underline 0 -menu $s
    foreach step $subsamplingChoices {
        $s add radiobutton -label "Every $step" -variable kalvo::subsampling \
            -value $step -command [list kalvo::Subsample $step]
    }
    $s add separator
    $s add command -label "Other..." -command kalvo::SubsamplingDialog
    $s add checkbutton -label Automatic -variable kalvo::autoSubsampling \
        -command kalvo::SubsamplingFollowsZoom

    set a $m.arrowlength
    menu $a -tearoff 0
    $m add cascade -label "Arrow length" -underline 0 -menu $a
    foreach factor $arrowLengthChoices {
        $a add radiobutton -label "\u00d7 $factor" -variable kalvo::arrowLength \
            -value [expr {double($factor)}] -command [list kalvo::SetArrowLength $factor]
    }
    $a add separator
    $a add command -label Longer -accelerator \] -command {kalvo::StepArrowLength 1}
    $a add command -label Shorter -accelerator \[ -command {kalvo::StepArrowLength -1}

    # The layer entries depend on the field: made when the menu opens.
    $m add cascade -label Layer -underline 0 -menu $m.layer
    menu $m.layer -tearoff 0 -postcommand [list kalvo::FillLayerMenu $m.layer]

    set c $m.colouring
    menu $c -tearoff 0
    $m add cascade -label Colouring -underline 0 -menu $c
    $c add radiobutton -label "Out of plane (-z red, +z blue)" -variable kalvo::colouring \
        -value outofplane -command {kalvo::SetColouring outofplane}
    $c add radiobutton -label "In-plane angle (hue), out of plane (lightness)" \
        -variable kalvo::colouring -value angle -command {kalvo::SetColouring angle}

    set b $m.background
    menu $b -tearoff 0
    $m add cascade -label Background -underline 0 -menu $b
    foreach {value label} {
        none "None"
        outofplane "Out of plane (-1 blue to +1 red)"
        angle "In-plane angle (hue)"
        x "x component" y "y component" z "z component"
        magnitude "Magnitude"
        charge "Topological charge density"
    } {
        $b add radiobutton -label $label -variable kalvo::background -value $value \
            -command [list kalvo::SetBackground $value]
    }
    $b add separator
    $b add checkbutton -label "Colour empty (zero) cells too" -variable kalvo::keepZero \
        -command kalvo::SetKeepZero

    set w $m.arrows
    menu $w -tearoff 0
    $m add cascade -label Arrows -underline 4 -menu $w
    $w add radiobutton -label "Sample every Nth node" -variable kalvo::arrows -value sample \
        -command {kalvo::SetArrows sample}
    $w add radiobutton -label "Average each block of cells" -variable kalvo::arrows \
        -value average -command {kalvo::SetArrows average}

    set n $m.annotations
    menu $n -tearoff 0
    $m add cascade -label Annotations -underline 1 -menu $n
    foreach {word label} {
        colourbar "Colour bar (of the background)" scalebar "Scale bar" label "Label (file name)"
    } {
        $n add checkbutton -label $label -variable kalvo::annotate($word) \
            -command kalvo::SetAnnotations
    }
    $m add separator

    $m add command -label "Zoom in" -accelerator + -command kalvo::ZoomIn
    $m add command -label "Zoom out" -accelerator - -command kalvo::ZoomOut
    $m add command -label "Scale..." -underline 0 -command kalvo::ScaleDialog
    $m add command -label "Fit to window" -underline 0 -accelerator F -command kalvo::Fit
    $m add separator
    $m add command -label "Statistics..." -underline 1 -command kalvo::ShowStatistics
    $m add checkbutton -label "Mark core" -underline 5 -variable kalvo::markCore \
        -command kalvo::UpdateStatistics
    $m add separator

    set s $m.series
    menu $s -tearoff 0
    $m add cascade -label Series -underline 1 -menu $s
    $s add command -label "Next file" -accelerator Right -command {kalvo::Step 1}
    $s add command -label "Previous file" -accelerator Left -command {kalvo::Step -1}
    $s add command -label "First file" -accelerator Home -command kalvo::First
    $s add command -label "Last file" -accelerator End -command kalvo::Last
    $s add command -label "Play / Stop" -accelerator Space -command kalvo::TogglePlay

    set p $m.speed
    menu $p -tearoff 0
    $m add cascade -label "Play speed" -underline 0 -menu $p
    foreach fps $playSpeeds {
        $p add radiobutton -label "$fps per second" -variable kalvo::playSpeed -value $fps \
            -command [list kalvo::SetPlaySpeed $fps]
    }
    $m add checkbutton -label Follow -underline 1 -variable kalvo::follow \
        -command {kalvo::Follow $kalvo::follow}

    set m $menubar.help
    menu $m -tearoff 0
    $menubar add cascade -label Help -underline 0 -menu $m
    $m add command -label Controls -underline 0 -command kalvo::ShowControls
    $m add command -label "About Kalvo" -underline 0 -command kalvo::ShowAbout
}

# Shortcuts on the main window; report windows and dialogs have their own
# toplevels and do not see them.
proc kalvo::BindKeys {} {
    variable canvas
    bind . <Control-o> kalvo::OpenDialog
    bind . <Control-q> kalvo::Quit
    # Keys that change the view draw once the keys queued behind them are
    # handled (kalvo::Key).
    bind . <r> {kalvo::Key {kalvo::RotateBy 90}}
    bind . <R> {kalvo::Key {kalvo::RotateBy -90}}
    foreach key {plus equal KP_Add} {
        bind . <Key-$key> {kalvo::Key kalvo::ZoomIn}
    }
    foreach key {minus KP_Subtract} {
        bind . <Key-$key> {kalvo::Key kalvo::ZoomOut}
    }
    bind . <f> {kalvo::Key kalvo::Fit}
    bind . <bracketright> {kalvo::Key {kalvo::StepArrowLength 1}}
    bind . <bracketleft> {kalvo::Key {kalvo::StepArrowLength -1}}
    bind . <Prior> {kalvo::Key {kalvo::StepLayer 1}}
    bind . <Next> {kalvo::Key {kalvo::StepLayer -1}}
    bind . <Control-r> kalvo::Reload
    # The series keys only say which file is wanted: a burst of them (a
    # held key, keys typed during a slow read or drawing) reads one file.
    foreach key {Right n} {
        bind . <Key-$key> {kalvo::StepKey 1}
    }
    foreach key {Left p} {
        bind . <Key-$key> {kalvo::StepKey -1}
    }
    bind . <Home> {kalvo::StepKey first}
    bind . <End> {kalvo::StepKey last}
    bind . <space> kalvo::TogglePlay
    bind $canvas <Motion> {kalvo::Readout %x %y}
    bind $canvas <Leave> {kalvo::Readout {} {}}
    bind $canvas <Button-4> [list $canvas yview scroll -40 units]
    bind $canvas <Button-5> [list $canvas yview scroll 40 units]
    bind $canvas <Shift-Button-4> [list $canvas xview scroll -40 units]
    bind $canvas <Shift-Button-5> [list $canvas xview scroll 40 units]
    # Ctrl with the wheel zooms about the pointer; dragging with the middle
    # or the left button moves the picture.
    bind $canvas <Control-Button-4> {kalvo::Key {kalvo::ZoomAt 1 %x %y}}
    bind $canvas <Control-Button-5> {kalvo::Key {kalvo::ZoomAt -1 %x %y}}
    foreach button {1 2} {
        bind $canvas <ButtonPress-$button> {%W scan mark %x %y}
        bind $canvas <B$button-Motion> {%W scan dragto %x %y 1}
    }
}

# Runs the script of a key with its drawing deferred (kalvo::Draw).
proc kalvo::Key {script} {
    Busy [list uplevel #0 $script]
}

# Runs script as a busy section: a drawing asked for inside it waits until
# the section is over and the events queued behind it are handled.  The
# library's ChangeMesh and DrawFrame run idle handlers (KVX_SoftUpdate), so
# the deferred work may be called inside a section; it then does nothing
# and the end of the outermost section queues it again.  Nothing queues
# itself from inside a section, so no idle handler can keep "update
# idletasks" going round.
proc kalvo::Busy {script} {
    variable busy
    incr busy
    try {
        uplevel 1 $script
    } finally {
        if {[incr busy -1] == 0} {
            QueuePending
        }
    }
}

# Queues kalvo::RunPending once, when there is deferred work and no section
# is running.
proc kalvo::QueuePending {} {
    variable busy
    variable pendingQueued
    variable drawPending
    variable stepTarget
    if {$busy == 0 && !$pendingQueued && ($drawPending || $stepTarget ne "")} {
        set pendingQueued 1
        after idle kalvo::RunPending
    }
}

# The deferred work: the series file the step keys asked for, then the
# drawing.
proc kalvo::RunPending {} {
    variable busy
    variable pendingQueued
    variable drawPending
    variable drawWanted
    variable stepTarget
    variable stepDirection
    set pendingQueued 0
    if {$busy > 0} {
        return
    }
    if {$stepTarget ne ""} {
        set target $stepTarget
        set stepTarget {}
        Busy {StepTo $target $stepDirection}
    }
    if {$drawPending} {
        Draw $drawWanted
    }
}

# A series key: step 1 or -1 files, or go to the first or last.  The file
# wanted is counted from the one an earlier key still waiting asked for,
# and read once the keys queued behind it are handled.
proc kalvo::StepKey {how} {
    variable series
    variable position
    variable stepTarget
    variable stepDirection
    set last [expr {[llength $series] - 1}]
    if {$last < 0} {
        return
    }
    set from [expr {$stepTarget ne "" ? $stepTarget : $position}]
    switch -- $how {
        first {
            set stepTarget 0
            set stepDirection 1
        }
        last {
            set stepTarget $last
            set stepDirection -1
        }
        default {
            set stepTarget [expr {max(0, min($last, $from + $how))}]
            set stepDirection [expr {$how > 0 ? 1 : -1}]
        }
    }
    QueuePending
}

# The legend of the frame's colouring, as the library describes it
# (GetLegend; the pictures' legends are drawn from the same description):
# for outofplane the colour map from the out-of-plane direction -z (red)
# through the plane (black) to +z (blue); for angle a colour wheel of the
# in-plane directions as drawn and the lightness from -z to +z.
proc kalvo::DrawLegend {} {
    variable legend
    variable legendColouring
    $legend delete all
    set legendColouring [GetFrameColouring]
    foreach item [GetLegend] {
        switch -- [lindex $item 0] {
            bar {
                lassign $item - x0 y0 x1 y1 color
                $legend create rectangle $x0 $y0 $x1 $y1 -fill $color -outline $color \
                    -tags ramp
            }
            slice {
                lassign $item - x y r start extent color
                $legend create arc [expr {$x - $r}] [expr {$y - $r}] \
                    [expr {$x + $r}] [expr {$y + $r}] -style pieslice \
                    -start $start -extent $extent -fill $color -outline $color -tags wheel
            }
            label - rim {
                lassign $item kind x y anchor color text
                $legend create text $x $y -anchor $anchor -fill $color -text $text \
                    -tags $kind
            }
        }
    }
}

# The drawable size of the canvas: its real size once it is on the screen,
# the size it asks for before that.
proc kalvo::CanvasSize {} {
    variable canvas
    if {[winfo ismapped $canvas]} {
        return [list [winfo width $canvas] [winfo height $canvas]]
    }
    return [list [winfo reqwidth $canvas] [winfo reqheight $canvas]]
}

# --- File menu -------------------------------------------------------------

# Asks for field files to read; returns their names (a list: several make a
# series), or the empty list.
proc kalvo::AskOpenFile {} {
    if {[Unattended]} {
        return {}
    }
    variable fileTypes
    set options [list -parent . -title "Open vector field" -filetypes $fileTypes -multiple 1]
    return [tk_getOpenFile {*}$options {*}[InitialDir]]
}

# The dialogs start in the folder of the field shown, when there is one.
proc kalvo::InitialDir {} {
    set current [GetMeshName]
    if {$current ne "<empty>" && [file isdirectory [file dirname $current]]} {
        return [list -initialdir [file dirname $current]]
    }
    return {}
}

proc kalvo::OpenDialog {} {
    set names [AskOpenFile]
    if {[llength $names] == 1} {
        Open [lindex $names 0]
    } elseif {[llength $names] > 1} {
        OpenSeries $names
    }
}

# Asks for a folder; returns its name, or the empty text.
proc kalvo::AskFolder {} {
    if {[Unattended]} {
        return {}
    }
    return [tk_chooseDirectory -parent . -title "Open a folder of vector fields" -mustexist 1 \
                {*}[InitialDir]]
}

proc kalvo::OpenFolderDialog {} {
    set folder [AskFolder]
    if {$folder ne ""} {
        OpenSeries [list $folder]
    }
}

# Reads a field file and shows it fitted to the canvas, keeping the current
# rotation.  A file that cannot be read is told in a warning, and the field
# shown before stays, with its title and settings (kalvo::Restore).
# Returns 1 when the file was shown.
proc kalvo::Open {name} {
    variable fit
    if {$name eq ""} {
        return 0
    }
    set name [LiteralName $name]
    if {[IsSeriesName $name]} {
        return [OpenSeries [list $name]]
    }
    set settings [FrameSettings]
    set previous [expr {[HasField] ? [GetMeshName] : ""}]
    lassign [CanvasSize] width height
    if {![ReadField $name $width $height [dict get $settings rotation]]} {
        if {$previous ne ""} {
            Restore $settings
        }
        Draw [expr {!$fit}]
        return 0
    }
    SetSeries [list $name] 0 {}
    # ChangeMesh gives every side the same margin, so the picture can end a
    # few pixels past one side of the canvas; fitting brings it inside.
    catch FitFrame
    set fit 1
    Draw
    return 1
}

# Reads a field file into the frame (ChangeMesh) with its reports kept: a
# file that gives no field is told in one warning, which file and why, with
# the library's reports under Details; a field read with warnings is shown
# and its warnings told the same way.  Returns 1 when the file gave a field.
proc kalvo::ReadField {name width height rotation} {
    if {[catch {
        set reports [Busy {KVX_CollectReports {ChangeMesh $name $width $height $rotation}}]
    } message]} {
        # Refused before anything was read (a name with a NUL byte in it):
        # the field shown before is still there, but this file gave none.
        KVX_Warning "Unable to read \"$name\":\n$message" $message
        return 0
    }
    set read [HasField]
    if {!$read} {
        ReadWarning $name "Unable to read \"$name\":\n[ReadCause $name $reports]" \
            [ReadDetails $name $reports 0]
    } elseif {[llength $reports] > 0} {
        ReadWarning $name "\"$name\" was read with a warning:\n[ReadCause $name $reports]" \
            [ReadDetails $name $reports 1]
    }
    return $read
}

# The warning about reading the file name: shown at once, or, while Follow
# holds the warnings of its reads (followHold), kept for kalvo::FollowPoll,
# which shows it only when the file stays as it is.
proc kalvo::ReadWarning {name message details} {
    variable followHold
    variable followHeld
    if {$followHold} {
        set followHeld [list $name $message $details]
        return
    }
    KVX_Warning $message $details
}

# The Details of a read's warning in plain words: the file, what each
# report says happened and where (kalvo::PlainReport), and what the viewer
# did about it (shown is 1 when the field was shown).  The library's own
# report texts stay in kvx_reports for scripts.
proc kalvo::ReadDetails {name reports shown} {
    set lines [list "File: $name"]
    set n 0
    foreach report $reports {
        # The last report is the one that decided, said as the message says it.
        set text [expr {[incr n] == [llength $reports] ? [ReadCause $name [list $report]]
                        : [PlainReport $report]}]
        if {$text ne ""} {
            lappend lines "What happened: $text"
        }
    }
    lappend lines [expr {$shown ? "The field was shown as it was read."
                         : "Nothing of this file is shown; the viewer goes on with the field shown before."}]
    return [join $lines \n]
}

# A library report in plain words: without the lines that name the
# library's class, method, source line, revision and maintainer, without
# its ERROR:, WARNING: or INFO: mark, and with the reports a damaged file
# gives most often said as a person would.
proc kalvo::PlainReport {report} {
    set kept {}
    foreach line [split [string trim $report] \n] {
        if {[regexp {^(Fatal|Nonfatal) error occurred in } $line]
            || [regexp {^Class (revision/date|maintainer):} $line]} {
            continue
        }
        regsub {^(ERROR|WARNING|INFO): } $line {} line
        lappend kept [string trim $line]
    }
    set text [join $kept " "]
    if {[regexp {^Premature End-Of-File on input \(k=(\d+), i=(\d+)\)$} $text -> k i]} {
        return "the file ends before all its values: they stop at the nodes with x index $i\
                of layer $k"
    }
    if {[regexp {^Premature EOF in file (.*) in data section$} $text -> file]} {
        return "the file ends before all its values"
    }
    if {[regexp {^Incomplete segment header in file (.*); Skipping$} $text]} {
        return "its header is incomplete"
    }
    return $text
}

# Why a file could not be read, in plain words: the last report as
# kalvo::PlainReport says it, or, for a file that could
# not be opened, the system's reason (no such file or directory, permission
# denied, a directory).  The file is opened again without blocking, so a
# pipe without a writer cannot hold the viewer.
proc kalvo::ReadCause {name reports} {
    set line [PlainReport [lindex $reports end]]
    if {[regexp {^Unable to open file .* for reading(?: \((.*)\))?$} $line -> why]} {
        if {$why eq "" && [catch {close [open $name {RDONLY NONBLOCK}]} message]} {
            regexp {: ([^:]*)$} $message -> why
        }
        return [expr {$why ne "" ? $why : "it cannot be opened"}]
    }
    if {[string match "* is of unknown type" $line]} {
        # A file of no bytes has no type yet: often one a simulation has
        # just begun to write.
        if {[file isfile $name] && [file size $name] == 0} {
            return "it is empty"
        }
        return "it is neither a VIO nor a KVX field file"
    }
    if {$line eq ""} {
        return "it holds no field"
    }
    return $line
}

# The picture types the export offers, as tk_getSaveFile takes them: PNG
# first, SVG and PDF when the library has the picture renderer, PostScript,
# then all files.
proc kalvo::ExportTypes {} {
    set types {}
    if {[HasRenderer]} {
        lappend types {{PNG image} {.png}} {{SVG drawing} {.svg}} {{PDF document} {.pdf}}
    }
    lappend types {{PostScript} {.ps .eps}} {{All files} *}
    return $types
}

# Asks for the name of a picture file, proposing the first type
# (ExportTypes) and the name of the file shown with its extension; returns
# the name to write (kalvo::ExportName), or the empty text.
proc kalvo::AskSaveFile {} {
    if {[Unattended]} {
        return {}
    }
    variable exportType
    set initial [file rootname [file tail [GetMeshName]]]
    if {$initial eq "" || $initial eq "<empty>"} {
        set initial picture
    }
    set types [ExportTypes]
    lassign [lindex $types 0] proposed extensions
    set exportType $proposed
    set name [tk_getSaveFile -parent . -title "Export picture" \
                  -defaultextension [lindex $extensions 0] \
                  -initialfile $initial[lindex $extensions 0] -filetypes $types \
                  -typevariable kalvo::exportType]
    if {$name eq ""} {
        return ""
    }
    return [ExportName $name $exportType $proposed]
}

# The name to write for the name and the type chosen in the export dialog,
# which proposed the type proposed.  The name follows a type chosen in the
# list: a name without one of its extensions gets the type's (m.ps chosen
# as "PNG image" is written as m.png).  The other way round, with the type
# proposed or "All files", a name with the extension of a picture type is
# written as that type (m.pdf is a PDF); a name without one gets the type's.
proc kalvo::ExportName {name type proposed} {
    set known {}
    set wanted {}
    foreach entry [ExportTypes] {
        lassign $entry label extensions
        if {$extensions ne "*"} {
            lappend known {*}$extensions
        }
        if {$label eq $type} {
            set wanted $extensions
        }
    }
    set extension [string tolower [file extension $name]]
    if {$extension in $known && ($type eq $proposed || $wanted in {* {}})} {
        return $name
    }
    if {$wanted in {* {}} || $extension in $wanted} {
        return $name
    }
    if {$extension in $known} {
        set name [file rootname $name]
    }
    return $name[lindex $wanted 0]
}

# The name as the file commands take it literally: Tcl's file commands
# take a leading "~" for a home folder, so a relative name that begins
# with one is used as "./~...".
proc kalvo::LiteralName {name} {
    if {[string index $name 0] eq "~"} {
        return ./$name
    }
    return $name
}

# True when names a and b name one existing file (the same device and
# inode: one name spelt two ways, a symbolic or a hard link).
proc kalvo::SameFile {a b} {
    if {[catch {file stat $a one}] || [catch {file stat $b other}]} {
        return 0
    }
    return [expr {$one(dev) == $other(dev) && $one(ino) == $other(ino)}]
}

# True when the library can write PNG, SVG and PDF (ExportFrame).
proc kalvo::HasRenderer {} {
    return [llength [info commands ::ExportFrame]]
}

proc kalvo::ExportDialog {} {
    set name [AskSaveFile]
    if {$name ne ""} {
        Export $name
    }
}

# Writes the whole picture (not only the part in view) at its current
# scale: as PNG, SVG or PDF through the library's picture renderer when the
# name ends in .png, .svg or .pdf (and the library has it), else as
# PostScript.  Returns 1 when the file was written, 0 after a warning.  The
# PostScript text is made in memory and written here: the canvas's own
# -file option returns success with the error text as its result when the
# file cannot be opened.
#
# On the page the PostScript picture sits half an inch from the lower left
# corner, made smaller when needed to fit a letter or A4 page within
# half-inch margins.
proc kalvo::Export {name} {
    variable canvas
    set name [LiteralName $name]
    if {[HasField] && [SameFile $name [LiteralName [GetMeshName]]]} {
        KVX_NonFatalError "Unable to export the picture to \"$name\": it is the file shown"
        return 0
    }
    if {[HasRenderer] && [string tolower [file extension $name]] in {.png .svg .pdf}} {
        if {[catch {ExportFrame $name} message]} {
            KVX_NonFatalError "Unable to export the picture to \"$name\": $message"
            return 0
        }
        return 1
    }
    lassign [PictureSize] width height
    set options [list -colormode color -x 0 -y 0 -width $width -height $height \
                     -pageanchor sw -pagex 0.5i -pagey 0.5i]
    set inch [winfo fpixels $canvas 1i]
    if {$width / $inch > 7.25 || $height / $inch > 10.0} {
        if {$width * 10.0 > $height * 7.25} {
            lappend options -pagewidth 7.25i
        } else {
            lappend options -pageheight 10i
        }
    }
    set failed [catch {
        WriteReplacing $name [$canvas postscript {*}$options]
    } message]
    if {$failed} {
        KVX_NonFatalError "Unable to export the picture to \"$name\": $message"
        return 0
    }
    return 1
}

# Writes text (Latin-1, line ends as they are) to the file name through a
# temporary file beside it, renamed over it once the whole text is written:
# a write that fails leaves no cut file and an older file as it was.  A
# name that exists and is not a regular file (a device, a pipe) is written
# directly, never replaced.
proc kalvo::WriteReplacing {name text} {
    if {[file exists $name] && ![file isfile $name]} {
        set temp {}
        set channel [open $name w]
    } else {
        # The temporary name fits wherever the name does (a folder entry
        # takes 255 bytes): the name's part is cut short when needed, the
        # process and the time keep it apart from others.
        set tag .[pid]-[clock microseconds].tmp
        set tail [file tail $name]
        while {[string length [encoding convertto [encoding system] .$tail$tag]] > 255} {
            set tail [string range $tail 0 end-1]
        }
        set temp [file join [file dirname $name] .$tail$tag]
        set channel [open $temp {WRONLY CREAT EXCL}]
    }
    try {
        try {
            chan configure $channel -translation lf -encoding iso8859-1
            chan puts -nonewline $channel $text
        } finally {
            close $channel
        }
        if {$temp ne ""} {
            file rename -force -- $temp $name
        }
    } on error {message options} {
        if {$temp ne ""} {
            file delete -- $temp
        }
        return -options $options $message
    }
}

# Quitting while a fatal error is shown (closing the main window while the
# error window waits) still ends the process as a failure.
proc kalvo::Quit {} {
    exit [info exists ::kvx_fatalShown]
}

# --- View menu -------------------------------------------------------------

proc kalvo::Rotate {angle} {
    SetFrameRotation $angle
    Redraw
}

proc kalvo::RotateBy {delta} {
    Rotate [expr {([FrameValue GetFrameRotation] + $delta + 360) % 360}]
}

# Sets the sample step in units of the node spacing.  Returns 1 when the
# frame took it, 0 after a warning.
proc kalvo::Subsample {step} {
    if {![IsNumber $step] || $step < 0} {
        KVX_NonFatalError "Subsampling must be a finite number not below 0: \"$step\""
        Status
        return 0
    }
    # The command reads numbers as C does; hand it Tcl's reading (0x10 is 16).
    set step [expr {double($step)}]
    if {![DenseDrawingAgreed [ArrowCount $step]]} {
        Status
        if {[Unattended]} {
            variable arrowLimit
            return -code error -errorcode [list TAMRIN DENSITY [ArrowCount $step]] \
                "Subsampling [format %g $step] would draw [ArrowCount $step] arrows,\
                 more than $arrowLimit"
        }
        return 0
    }
    if {[catch {SetFrameSubsampling $step} message]} {
        KVX_NonFatalError "Subsampling $step refused: $message"
        Status
        return 0
    }
    variable autoSubsampling 0
    Redraw
    return 1
}

# True when count arrows may be drawn: no more than arrowLimit, or a person
# said yes (never in a scripted run).
proc kalvo::DenseDrawingAgreed {count} {
    variable arrowLimit
    if {$count <= $arrowLimit} {
        return 1
    }
    if {[Unattended]} {
        return 0
    }
    set answer [tk_messageBox -parent . -icon warning -type yesno -default no \
                    -title "Kalvo" -message "Draw $count arrows?" \
                    -detail "More than $arrowLimit arrows take long to draw and much\
                             memory.  A larger subsampling draws fewer."]
    return [expr {$answer eq "yes"}]
}

# The number of arrows a sample step (in node spacings) draws: every
# step-th node along x and y of the layer shown.
proc kalvo::ArrowCount {step} {
    lassign [GetMeshDimensions] nx ny
    set every [expr {max(1, round($step))}]
    return [expr {wide(ceil($nx / double($every))) * wide(ceil($ny / double($every)))}]
}

# The subsampling that puts arrows about arrowSpacing pixels apart at the
# frame's scale, raised until it draws no more than arrowLimit arrows.
proc kalvo::AutomaticStep {} {
    variable arrowSpacing
    variable arrowLimit
    set scale [FrameValue GetFrameScale]
    set step [expr {$scale > 0 ? max(1, round($arrowSpacing / $scale)) : 1}]
    while {[ArrowCount $step] > $arrowLimit} {
        set step [expr {max($step + 1, round($step * 1.1))}]
    }
    return $step
}

# While the subsampling is automatic, sets the frame's to the one its scale
# asks for; a fitted picture is fitted again to the new margins.
proc kalvo::FollowZoom {} {
    variable autoSubsampling
    variable fit
    if {!$autoSubsampling || ![HasField]} {
        return
    }
    set step [AutomaticStep]
    if {$step != [FrameValue GetFrameSubsampling] && ![catch {SetFrameSubsampling $step}]} {
        if {$fit} {
            catch FitFrame
        }
    }
}

# View > Subsampling > Automatic.
proc kalvo::SubsamplingFollowsZoom {} {
    variable autoSubsampling
    if {$autoSubsampling} {
        Redraw
    }
}

# Sets the arrow length factor (0.25 to 4).  Returns 1 when the frame took
# it, 0 after a warning.
proc kalvo::SetArrowLength {factor} {
    variable fit
    if {![IsNumber $factor] || [catch {SetFrameArrowLength [expr {double($factor)}]} message]} {
        KVX_NonFatalError "Arrow length must be a factor from 0.25 to 4: \"$factor\""
        Status
        return 0
    }
    Draw [expr {!$fit}]
    return 1
}

# The next longer (1) or shorter (-1) arrow length of arrowLengthSteps.
proc kalvo::StepArrowLength {direction} {
    variable arrowLengthSteps
    set now [GetFrameArrowLength]
    set next $now
    foreach factor [expr {$direction > 0 ? $arrowLengthSteps : [lreverse $arrowLengthSteps]}] {
        if {($direction > 0 && $factor > $now * 1.0001)
            || ($direction < 0 && $factor < $now * 0.9999)} {
            set next $factor
            break
        }
    }
    if {$next == $now} {
        return 0
    }
    return [SetArrowLength $next]
}

# Sets the scale in pixels per mesh unit.  Returns 1 when the frame took
# it, 0 after a warning.
#
# anchor, when given, is {x y fx fy}: the point at the fractions fx, fy of
# the picture stays at the window point (x, y).
proc kalvo::SetScale {scale {anchor 1}} {
    variable fit
    if {![IsNumber $scale] || $scale <= 0} {
        KVX_NonFatalError "Scale must be a finite number above 0: \"$scale\""
        return 0
    }
    set scale [expr {double($scale)}]
    if {[catch {SetFrameScale $scale}]} {
        KVX_NonFatalError "Scale $scale is out of range."
        return 0
    }
    set fit 0
    Draw $anchor
    return 1
}

# Zooms in (direction 1) or out (-1) about the window point (x, y).
proc kalvo::ZoomAt {direction x y} {
    variable canvas
    variable zoomFactor
    variable drawnSize
    # The point under the pointer is a point of the picture the canvas
    # shows, which is the frame's only until a zoom whose drawing waits
    # behind other events (a quick turn of the wheel) has changed it.
    lassign [expr {[llength $drawnSize] == 2 ? $drawnSize : [PictureSize]}] width height
    set fx [expr {$width > 0 ? [$canvas canvasx $x] / double($width) : 0.5}]
    set fy [expr {$height > 0 ? [$canvas canvasy $y] / double($height) : 0.5}]
    SetScale [expr {[FrameValue GetFrameScale] * $zoomFactor ** $direction}] \
        [list $x $y $fx $fy]
}

proc kalvo::Zoom {factor} {
    SetScale [expr {[FrameValue GetFrameScale] * $factor}]
}

proc kalvo::ZoomIn {} {
    variable zoomFactor
    Zoom $zoomFactor
}

proc kalvo::ZoomOut {} {
    variable zoomFactor
    Zoom [expr {1.0 / $zoomFactor}]
}

# Draws layer k of a field of several layers.  Returns 1 when the frame
# took it, 0 (with the status line unchanged) when there is no such layer.
proc kalvo::ShowLayer {k} {
    if {[catch {SetFrameLayer $k}]} {
        return 0
    }
    Draw 1
    return 1
}

# One layer up (delta 1) or down (-1); nothing beyond the first or last.
proc kalvo::StepLayer {delta} {
    set k [expr {[GetFrameLayer] + $delta}]
    if {$k >= 0 && $k < [lindex [GetMeshDimensions] 2]} {
        ShowLayer $k
    }
}

# View > Layer: up and down, and one entry for each layer when there are
# not too many to list.
proc kalvo::FillLayerMenu {menu} {
    $menu delete 0 end
    set nz [lindex [GetMeshDimensions] 2]
    set state [expr {$nz > 1 ? "normal" : "disabled"}]
    $menu add command -label "Up" -accelerator "Page Up" -state $state \
        -command {kalvo::StepLayer 1}
    $menu add command -label "Down" -accelerator "Page Down" -state $state \
        -command {kalvo::StepLayer -1}
    if {$nz > 1 && $nz <= 64} {
        $menu add separator
        for {set k 0} {$k < $nz} {incr k} {
            $menu add radiobutton -label "Layer $k" -variable kalvo::layer -value $k \
                -command [list kalvo::ShowLayer $k]
        }
    }
}

# Colours the arrows by name (outofplane or angle) and shows its legend.
proc kalvo::SetColouring {name} {
    variable colouring
    if {[catch {SetFrameColouring $name} message]} {
        KVX_NonFatalError $message
        return 0
    }
    set colouring $name
    DrawLegend
    Draw 1
    return 1
}

# Colours the cells under the arrows by name (none, outofplane, angle, x, y,
# z or magnitude).
proc kalvo::SetBackground {name} {
    variable background
    if {[catch {SetFrameBackground $name} message]} {
        KVX_NonFatalError $message
        set background [GetFrameBackground]
        return 0
    }
    set background $name
    Draw 1
    return 1
}

# Colours and averages empty cells too, or leaves them out, as the
# View > Background check says.
proc kalvo::SetKeepZero {} {
    variable keepZero
    if {[catch {SetFrameKeepZero $keepZero} message]} {
        KVX_NonFatalError $message
        set keepZero [GetFrameKeepZero]
        return 0
    }
    Draw 1
    return 1
}

# Draws each arrow as the node's value (sample) or its block's mean
# (average).
proc kalvo::SetArrows {name} {
    variable arrows
    if {[catch {SetFrameArrows $name} message]} {
        KVX_NonFatalError $message
        set arrows [GetFrameArrows]
        return 0
    }
    set arrows $name
    Draw 1
    return 1
}

# Shows the annotations checked in View > Annotations below the picture.
proc kalvo::SetAnnotations {} {
    variable annotate
    set on {}
    foreach word {colourbar scalebar label} {
        if {$annotate($word)} {
            lappend on $word
        }
    }
    if {[catch {SetFrameAnnotations $on} message]} {
        KVX_NonFatalError $message
        return 0
    }
    Draw 1
    return 1
}

# Fits the picture to the canvas again, and keeps it fitted.
proc kalvo::Fit {} {
    variable fit
    set fit 1
    Redraw
}

# Draws the frame after a change of its rotation, its subsampling or the
# fit, first fitting it to the canvas again unless it has been zoomed.
proc kalvo::Redraw {} {
    variable fit
    if {$fit} {
        FitFrame
    }
    Draw
}

# Gives the frame the canvas's size; kalvo::Resized compares the canvas with
# the size remembered here.
proc kalvo::FitFrame {} {
    variable canvasSize
    set canvasSize [CanvasSize]
    SetFrameSize {*}$canvasSize
}

# The picture follows the window: a new canvas size refits and redraws it
# once the pending events are done, so that a stream of sizes while a
# person drags the border costs one drawing, and a size that the frame has
# already been fitted to (by opening a file meanwhile) costs none.  A
# timer, not an idle handler: DrawFrame runs "update idletasks", and a
# redraw must never start inside another one.
proc kalvo::CanvasConfigured {} {
    variable redrawPending
    if {!$redrawPending} {
        set redrawPending 1
        after 0 kalvo::Resized
    }
}

proc kalvo::Resized {} {
    variable redrawPending
    variable busy
    variable canvasSize
    if {$busy > 0} {
        after 20 kalvo::Resized
        return
    }
    set redrawPending 0
    if {[info exists ::kvx_fatalShown] || [CanvasSize] eq $canvasSize} {
        return
    }
    Fit
}

# Small dialogs for the exact values; they do not block the main window.
proc kalvo::SubsamplingDialog {} {
    ValueDialog .kvxSubsampling Subsampling "Sample step (multiples of the node spacing):" \
        [FrameValue GetFrameSubsampling] kalvo::Subsample
}

proc kalvo::ScaleDialog {} {
    ValueDialog .kvxScale Scale "Scale (pixels per mesh unit):" [FrameValue GetFrameScale] \
        kalvo::SetScale
}

# A window at path w with an entry holding value.  OK (or Return) calls
# command with the entry's text and closes the window when it returns 1;
# Cancel (or Escape) closes it.
proc kalvo::ValueDialog {w title prompt value command} {
    if {[winfo exists $w]} {
        destroy $w
    }
    toplevel $w
    wm title $w $title
    wm transient $w .
    catch {wm iconbitmap $w kvxIcon}
    label $w.prompt -text $prompt -anchor w
    entry $w.entry -width 16
    $w.entry insert 0 $value
    $w.entry selection range 0 end
    frame $w.buttons
    button $w.buttons.ok -text OK -width 8 -default active \
        -command [list kalvo::ValueDialogApply $w $command]
    button $w.buttons.cancel -text Cancel -width 8 -command [list destroy $w]
    pack $w.buttons.ok $w.buttons.cancel -side left -padx 6
    pack $w.prompt -side top -fill x -padx 10 -pady {10 2}
    pack $w.entry -side top -fill x -padx 10 -pady 2
    pack $w.buttons -side bottom -pady 10
    bind $w <Return> [list $w.buttons.ok invoke]
    bind $w <KP_Enter> [list $w.buttons.ok invoke]
    bind $w <Escape> [list $w.buttons.cancel invoke]
    focus $w.entry
    return $w
}

proc kalvo::ValueDialogApply {w command} {
    if {[{*}$command [string trim [$w.entry get]]]} {
        destroy $w
    }
}

# --- Series ----------------------------------------------------------------

# The field files a list of names stands for, in order: a folder gives its
# field files (VIO, KVX, VTK, NumPy, HDF5) in name order (numbers in names
# compared as numbers, so run2 comes before run10); a time series file
# (.pvd, .series, told by content) gives its files in its order, their
# times kept in fileTimes; any other file stands for itself.
proc kalvo::SeriesFiles {names} {
    variable fieldExtensions
    variable fileTimes
    set fileTimes {}
    set files {}
    foreach name $names {
        set name [LiteralName $name]
        if {![file isdirectory $name]} {
            if {[catch {ReadSeries $name} entries]} {
                KVX_NonFatalError $entries
                continue
            }
            if {$entries eq ""} {
                lappend files $name
                continue
            }
            foreach entry $entries {
                lassign $entry file time
                lappend files $file
                if {$time ne ""} {
                    dict set fileTimes $file $time
                }
            }
            continue
        }
        set found {}
        foreach path [glob -nocomplain -directory $name -types {f r} *] {
            if {[string tolower [file extension $path]] in $fieldExtensions} {
                lappend found $path
            }
        }
        lappend files {*}[lsort -dictionary $found]
    }
    return $files
}

# Makes files the series, with the file at index shown; folder is the one
# folder it was listed from ({} otherwise), which Follow lists again.
proc kalvo::SetSeries {files index folder} {
    variable series
    variable position
    variable seriesFolder
    set series $files
    set position $index
    set seriesFolder $folder
}

# Opens files and folders as one series and shows its first readable file,
# fitted to the window as opening always does.  Returns 1 when a file was
# shown, 0 when none could be (each failure has been reported).
proc kalvo::OpenSeries {names} {
    variable fit
    Stop
    set files [SeriesFiles $names]
    if {$files eq ""} {
        KVX_NonFatalError "No VIO or KVX files in [join $names {, }]"
        return 0
    }
    set folder [expr {[llength $names] == 1 && [file isdirectory [LiteralName [lindex $names 0]]] ?
                      [LiteralName [lindex $names 0]] : ""}]
    variable series
    variable position
    variable seriesFolder
    set before [list $series $position $seriesFolder $fit]
    SetSeries $files -1 $folder
    set fit 1
    if {[ShowAt 0 1 {}]} {
        return 1
    }
    # Nothing in it could be read: the field shown before stays, in its own
    # series.
    lassign $before files index folder fit
    SetSeries $files $index $folder
    Title
    return 0
}

# The frame's settings that carry over to the next file of the same
# dimensions: a dictionary.
proc kalvo::FrameSettings {} {
    variable fit
    return [dict create dims [GetMeshDimensions] field [HasField] fit $fit \
                rotation [FrameValue GetFrameRotation] \
                subsampling [FrameValue GetFrameSubsampling] \
                scale [FrameValue GetFrameScale] layer [GetFrameLayer]]
}

# Reads one file of the series with the settings taken before: when its
# dimensions are those of the field the settings came from, they carry over;
# otherwise it is fitted to the canvas.  1 when the file was read, 0 after
# its report (the view is then empty).
proc kalvo::LoadFile {name settings} {
    lassign [CanvasSize] width height
    if {![ReadField $name $width $height [dict get $settings rotation]]} {
        return 0
    }
    ApplySettings $settings
    return 1
}

# After a file that could not be read: the field shown before it, which the
# library kept, shown again with the settings taken before (its file is not
# read again: it may have changed, gone or be half written by now).  1 when
# there was one.
proc kalvo::Restore {settings} {
    lassign [CanvasSize] width height
    if {![RestoreMesh $width $height [dict get $settings rotation]]} {
        return 0
    }
    ApplySettings $settings
    return 1
}

# Carries the settings over to the field just installed when its
# dimensions are those of the field they came from; otherwise fits it to
# the canvas.
proc kalvo::ApplySettings {settings} {
    variable fit
    if {[dict get $settings field] && [dict get $settings dims] eq [GetMeshDimensions]} {
        catch {SetFrameLayer [dict get $settings layer]}
        catch {SetFrameSubsampling [dict get $settings subsampling]}
        set fit [dict get $settings fit]
        if {$fit} {
            catch FitFrame
        } else {
            catch {SetFrameScale [dict get $settings scale]}
        }
    } else {
        catch FitFrame
        set fit 1
    }
}

# Shows the file at index of the series, or, when it cannot be read, the
# next readable one going in direction (1 or -1; 0 tries that file only).
# Nothing readable: the field shown before stays (kalvo::Restore; its file
# is read again when the library kept none).  settings are
# those to carry over ({} for the frame's own).  Returns 1 when the file at
# index or one after it was shown.
proc kalvo::ShowAt {index direction settings} {
    variable series
    variable position
    variable fit
    if {$settings eq ""} {
        set settings [FrameSettings]
    }
    set previous [expr {$position >= 0 ? [lindex $series $position] : ""}]
    set count [llength $series]
    for {set i $index} {$i >= 0 && $i < $count} {incr i $direction} {
        if {[LoadFile [lindex $series $i] $settings]} {
            set position $i
            Shown
            return 1
        }
        if {$direction == 0} {
            break
        }
    }
    # The file shown may itself be the one that failed (Reload, or Follow
    # catching it half written): its field comes back from memory too.
    if {![Restore $settings] && $previous ne "" && $previous ne [lindex $series $index]} {
        LoadFile $previous $settings
    }
    Shown
    return 0
}

# After a file of the series is read: remembers its name and stamp for
# Follow and draws it, keeping the view's centre while the picture is zoomed.
proc kalvo::Shown {} {
    variable fit
    variable followShown
    variable followRacy
    variable series
    variable position
    set name [lindex $series $position]
    set stamp [Stamp $name]
    set followShown [list $name $stamp]
    set changed [lindex $stamp 0]
    # (The second before counts too: file times come from a coarser clock
    # that can lag behind.)
    set followRacy [expr {$changed ne "" && $changed >= [clock seconds] - 1 ? $changed + 1 : ""}]
    Draw [expr {!$fit}]
}

# Steps n files through the series (negative: back), within its ends.
# Returns 1 when another file is shown.
proc kalvo::Step {n} {
    variable series
    variable position
    set last [expr {[llength $series] - 1}]
    return [StepTo [expr {max(0, min($last, $position + $n))}] [expr {$n > 0 ? 1 : -1}]]
}

# Shows the series file at index target (or the next readable one in
# direction) unless it is the one shown.  Returns 1 when another file is
# shown.
proc kalvo::StepTo {target direction} {
    variable series
    variable position
    if {$target < 0 || $target >= [llength $series] || $target == $position} {
        return 0
    }
    return [ShowAt $target $direction {}]
}

proc kalvo::First {} {
    variable position
    if {$position > 0} {
        ShowAt 0 1 {}
    }
}

proc kalvo::Last {} {
    variable series
    variable position
    set last [expr {[llength $series] - 1}]
    if {$last >= 0 && $position != $last} {
        ShowAt $last -1 {}
    }
}

# Reads the file shown again, with the frame's settings.
proc kalvo::Reload {} {
    variable series
    variable position
    if {$position < 0 || $position >= [llength $series]} {
        return 0
    }
    return [ShowAt $position 0 {}]
}

# Plays the series from the file shown (from the first when the last is
# shown) at fps files a second (the play speed when not given), and stops at
# its end.  Returns 1 when playing started.
proc kalvo::Play {{fps {}}} {
    variable series
    variable position
    variable playing
    if {$fps ne "" && ![SetPlaySpeed $fps]} {
        return 0
    }
    Stop
    if {[llength $series] < 2} {
        return 0
    }
    if {$position >= [llength $series] - 1} {
        ShowAt 0 1 {}
    }
    set playing 1
    PlayFrom [clock milliseconds]
    return 1
}

proc kalvo::Stop {} {
    variable playing
    variable playTimer
    set playing 0
    after cancel $playTimer
    set playTimer {}
}

proc kalvo::TogglePlay {} {
    variable playing
    if {$playing} {
        Stop
    } else {
        Play
    }
}

# Frames are due at fixed times from start, so that the time a file takes
# to read and draw does not slow the rate; a frame that is late is shown at
# once and the times start again from it, so that no burst catches up.
# The frame pending is given up first: a new speed while playing must not
# leave a second chain of frames running.
proc kalvo::PlayFrom {start} {
    variable playStart
    variable playFrames
    variable playTimer
    set playStart $start
    set playFrames 0
    after cancel $playTimer
    set playTimer [after [PlayDelay] kalvo::PlayTick]
}

proc kalvo::PlayDelay {} {
    variable playStart
    variable playFrames
    variable playSpeed
    set due [expr {$playStart + round(1000.0 * ($playFrames + 1) / $playSpeed)}]
    return [expr {max(0, $due - [clock milliseconds])}]
}

proc kalvo::PlayTick {} {
    variable playing
    variable series
    variable position
    variable playFrames
    variable playTimer
    if {!$playing} {
        return
    }
    if {![Step 1] || $position >= [llength $series] - 1} {
        Stop
        return
    }
    incr playFrames
    set delay [PlayDelay]
    if {$delay == 0} {
        PlayFrom [clock milliseconds]
    } else {
        set playTimer [after $delay kalvo::PlayTick]
    }
}

# Sets the play speed in files a second.  Returns 1 when it was taken, 0
# after a warning.
proc kalvo::SetPlaySpeed {fps} {
    variable playSpeed
    variable playing
    if {![IsNumber $fps] || $fps <= 0 || $fps > 1000} {
        KVX_NonFatalError "Play speed must be a number above 0 and at most 1000: \"$fps\""
        return 0
    }
    set playSpeed $fps
    if {$playing} {
        PlayFrom [clock milliseconds]
    }
    return 1
}

# The stamp of a file: its modification time and size ({} when it cannot
# be read), so that a rewrite within the same second still shows.
proc kalvo::Stamp {name} {
    if {[catch {file stat $name info}]} {
        return {}
    }
    return [list $info(mtime) $info(size)]
}

# Follow on (1) or off (0): the file shown is read again when it changes,
# and a series moves to its newest file (a folder is listed again for new
# ones).  A change is taken once the file has stayed the same for one poll,
# so that a file still being written is not read half-way.
proc kalvo::Follow {on} {
    variable follow
    variable followTimer
    variable followSeen
    variable followShown
    variable series
    variable position
    set follow [expr {$on ? 1 : 0}]
    after cancel $followTimer
    set followTimer {}
    if {$follow} {
        set name [lindex $series $position]
        set followShown [list $name [Stamp $name]]
        set followSeen $followShown
        FollowPoll
    }
}

proc kalvo::FollowPoll {} {
    variable follow
    variable followTimer
    variable followPeriod
    variable followSeen
    variable followShown
    variable followRacy
    variable series
    variable seriesFolder
    variable position
    if {!$follow} {
        return
    }
    # Stamps hold whole seconds: a file read in the second it was changed
    # may change again within that second, at the same size, without a new
    # stamp (a simulation that rewrites its snapshot in place and stops).
    # Once the second after it is over it is read once more.
    if {$followRacy ne "" && [clock seconds] > $followRacy} {
        set followRacy {}
        FollowShow $position
    }
    if {$seriesFolder ne ""} {
        set files [SeriesFiles [list $seriesFolder]]
        if {$files ne $series} {
            SetSeries $files [lsearch -exact $files [lindex $series $position]] $seriesFolder
            # The title counts the files of the folder as it is now.
            Title
        }
    }
    # The newest file and its stamp must be seen twice in a row, and differ
    # from what is shown; a file that fails is not tried again until it
    # changes once more.
    set newest [NewestFile]
    if {$newest >= 0} {
        set name [lindex $series $newest]
        set key [list $name [Stamp $name]]
        if {$key ne $followSeen} {
            set followSeen $key
        } elseif {$key ne $followShown} {
            FollowShow $newest
            set followShown $key
        }
    }
    FollowWarnings
    set followTimer [after $followPeriod kalvo::FollowPoll]
}

# Shows the series file at index for Follow.  A file that cannot be read
# may still be being written: its warning waits (followPending) until the
# file has stayed the same for followPatience polls, and is dropped when it
# changes; a file that reads is shown, and a warning about it on the screen
# goes away.
proc kalvo::FollowShow {index} {
    variable series
    variable followHold
    variable followHeld
    variable followPending
    variable followWarned
    set name [lindex $series $index]
    set followHold 1
    set followHeld {}
    try {
        set shown [ShowAt $index 0 {}]
    } finally {
        set followHold 0
    }
    if {$shown} {
        if {[lindex $followPending 0] eq $name} {
            set followPending {}
        }
        if {$followWarned eq $name} {
            set followWarned {}
            KVX_CloseMessage
        }
    } elseif {$followHeld ne ""} {
        lassign $followHeld held message details
        set followPending [list $held [Stamp $held] $message $details 0]
    }
    set followHeld {}
    return $shown
}

# The warning Follow holds: dropped when its file has changed (the next
# read of it decides), shown once the file has stayed the same long enough.
proc kalvo::FollowWarnings {} {
    variable followPending
    variable followPatience
    variable followWarned
    if {$followPending eq ""} {
        return
    }
    lassign $followPending name stamp message details polls
    if {[Stamp $name] ne $stamp} {
        set followPending {}
    } elseif {[incr polls] >= $followPatience} {
        set followPending {}
        set followWarned $name
        KVX_Warning $message $details
    } else {
        lset followPending 4 $polls
    }
}

# The index of the series file changed last (the last of equals), or -1.
proc kalvo::NewestFile {} {
    variable series
    set newest -1
    set time {}
    set i 0
    foreach name $series {
        set stamp [Stamp $name]
        if {$stamp ne "" && ($time eq "" || [lindex $stamp 0] >= $time)} {
            set newest $i
            set time [lindex $stamp 0]
        }
        incr i
    }
    return $newest
}

# --- Help menu -------------------------------------------------------------

proc kalvo::ShowControls {} {
    KVX_InfoDialog .kvxInfoControls "Kalvo controls" info [join {
        "File > Open (Ctrl+O): read a VIO or KVX field; several files, or"
        "    File > Open folder, make a series (kalvo FILE... too)."
        "File > Reload (Ctrl+R): read the file shown again."
        "File > Export picture: save the whole picture as PNG, SVG, PDF or"
        "    PostScript, as the type chosen (or the name's extension) says."
        "File > Quit (Ctrl+Q)."
        "View > Rotation: turn the picture by 0, 90, 180 or 270 degrees;"
        "    R turns it 90 degrees left, Shift+R 90 degrees right."
        "View > Subsampling: draw an arrow at every Nth node; Automatic"
        "    (the start) keeps arrows about 20 pixels apart as you zoom."
        "    More than 250,000 arrows are drawn only after asking."
        "View > Arrow length: all arrows 0.25 to 4 times as long; [ and ]."
        "    A field whose vectors are longer than 1 is drawn relative to"
        "    its longest vector (shown in the status line)."
        "View > Layer: the z layer of a 3-D field; Page Up and Page Down."
        "View > Colouring: by the out-of-plane part, or by the in-plane"
        "    angle as a hue (lighter towards +z, darker towards -z)."
        "View > Background: every cell coloured under the arrows by its"
        "    out-of-plane part, in-plane angle, x, y or z component or"
        "    magnitude; empty (zero) cells are left uncoloured."
        "View > Arrows: each arrow the value at its node, or the mean of"
        "    the block of cells it stands for."
        "View > Annotations: a colour bar of the background with its values"
        "    and unit, a scale bar and the file's name below the picture;"
        "    File > Export writes them too."
        "View > Statistics: the numbers of the layer shown (cells, mean,"
        "    magnitudes, topological charge, core), following the series;"
        "    Mark core: a cross at the core (skyrmion or vortex)."
        "View > Zoom in (+), Zoom out (-), Scale: an exact number of pixels"
        "    per mesh unit; Fit to window (F).  The mouse wheel scrolls,"
        "    Ctrl with the wheel zooms about the pointer; dragging with the"
        "    middle or left button moves the picture."
        "Resizing the window fits the picture to it again."
        "The line below the status shows the node under the pointer."
        "View > Series: Right or N next file, Left or P previous, Home and"
        "    End the first and last; Space plays the series and stops it"
        "    (View > Play speed).  Settings carry over between files of the"
        "    same size; a file that cannot be read is skipped."
        "View > Follow: read the file again when it changes, and move to the"
        "    newest file of the series."
        ""
        "Colours: red arrows point into the screen (-z), black ones lie in"
        "the plane, blue ones point out of it (+z).  Squares and diamonds"
        "mark vectors that point mostly out of the plane."
    } \n] {}
}

proc kalvo::ShowAbout {} {
    KVX_InfoDialog .kvxInfoAbout "About Kalvo" info \
        "Kalvo [KVX_PatchLevel]: a viewer of two-dimensional vector fields,\
         built on the Tamrin library [KVXTMN_PatchLevel]." {}
}

# --- Drawing and the status line -------------------------------------------

# Draws the frame, then sets the scroll region, the title and the status
# line.  With keepCentre 1 the point in the middle of the view stays there
# (zooming), with {x y fx fy} the point at the fractions fx, fy of the
# picture goes to the window point (x, y); otherwise the view goes to the
# picture's top left corner.  While the subsampling is automatic it is set
# for the scale first.
#
# A drawing asked for by a key, or while another one is under way, is
# deferred: it runs once the events queued behind it are handled, once for
# all of them, as the last one asked.
proc kalvo::Draw {{keepCentre 0}} {
    variable canvas
    variable drawnSize
    variable busy
    variable drawPending
    variable drawWanted
    if {$busy > 0} {
        set drawPending 1
        set drawWanted $keepCentre
        return
    }
    set drawPending 0
    FollowZoom
    set centre [list [Middle [$canvas xview]] [Middle [$canvas yview]]]
    set failed [Busy {catch {DrawFrame $canvas} message}]
    if {$failed} {
        KVX_NonFatalError "Unable to draw the field: $message"
    }
    lassign [PictureSize] width height
    set drawnSize [list $width $height]
    # The annotations' strips below the picture scroll with it.
    set height [expr {$height + [GetFrameAnnotationHeight]}]
    lassign [CanvasSize] canvasWidth canvasHeight
    lassign [ScrollRange $width $canvasWidth] x0 x1
    lassign [ScrollRange $height $canvasHeight] y0 y1
    $canvas configure -scrollregion [list $x0 $y0 $x1 $y1]
    if {[llength $keepCentre] == 4} {
        lassign $keepCentre x y fx fy
        $canvas xview moveto [expr {($fx * $width - $x - $x0) / double($x1 - $x0)}]
        $canvas yview moveto [expr {($fy * $height - $y - $y0) / double($y1 - $y0)}]
    } elseif {$keepCentre} {
        $canvas xview moveto [ViewStart [lindex $centre 0] [$canvas xview]]
        $canvas yview moveto [ViewStart [lindex $centre 1] [$canvas yview]]
    } else {
        $canvas xview moveto 0
        $canvas yview moveto 0
    }
    Title
    Status
    UpdateStatistics
}

# Scroll range along one axis: the picture itself when it is larger than
# the canvas, else the canvas's extent with the picture in its middle.
proc kalvo::ScrollRange {picture window} {
    if {$picture >= $window} {
        return [list 0 $picture]
    }
    set start [expr {-(($window - $picture) / 2)}]
    return [list $start [expr {$start + $window}]]
}

proc kalvo::Middle {view} {
    lassign $view first last
    return [expr {($first + $last) / 2.0}]
}

proc kalvo::ViewStart {middle view} {
    lassign $view first last
    return [expr {max(0.0, $middle - ($last - $first) / 2.0)}]
}

# The value that one of the frame's Get commands stores, without the blanks
# of its fixed-width format.
proc kalvo::FrameValue {command} {
    $command value
    return [string trim $value]
}

# Width and height of the picture in pixels.
proc kalvo::PictureSize {} {
    GetFrameSize width height
    return [list [string trim $width] [string trim $height]]
}

# --- Statistics ------------------------------------------------------------

# View > Statistics: a small window with the numbers of the field and the
# layer shown (GetMeshStats), brought up to date after every drawing, so
# that it follows the series as it steps.  Escape or the window manager
# closes it.
proc kalvo::ShowStatistics {} {
    variable statsWindow
    if {![winfo exists $statsWindow]} {
        toplevel $statsWindow
        wm title $statsWindow "Kalvo statistics"
        label $statsWindow.numbers -justify left -anchor nw -font TkFixedFont
        pack $statsWindow.numbers -fill both -expand 1 -padx 8 -pady 8
        bind $statsWindow <Escape> [list destroy $statsWindow]
    }
    UpdateStatistics
}

# Refreshes the statistics window (when it is open) and the core's mark
# (View > Mark core: a cross tagged kalvoCore on the canvas, when the
# layer has a core).
proc kalvo::UpdateStatistics {} {
    variable statsWindow
    variable markCore
    variable canvas
    $canvas delete kalvoCore
    set showing [winfo exists $statsWindow]
    if {!$showing && !$markCore} {
        return
    }
    set text "No field"
    set stats {}
    if {[HasField]} {
        if {[catch {GetMeshStats} stats]} {
            set text "Unable to measure the field: $stats"
            set stats {}
        } else {
            set text [StatisticsText $stats [GetMeshInfo]]
        }
    }
    if {$showing} {
        $statsWindow.numbers configure -text $text
    }
    if {$markCore && [dict exists $stats core_pixel]} {
        lassign [dict get $stats core_pixel] x y
        foreach {colour width} {white 4 black 2} {
            $canvas create line [expr {$x - 8}] $y [expr {$x + 8}] $y \
                -fill $colour -width $width -tags kalvoCore
            $canvas create line $x [expr {$y - 8}] $x [expr {$y + 8}] \
                -fill $colour -width $width -tags kalvoCore
        }
    }
}

# The lines of the statistics window for the dictionary stats of
# GetMeshStats and the file's info dictionary.
proc kalvo::StatisticsText {stats info} {
    set unit [expr {[dict exists $info valueunit] ? " [dict get $info valueunit]" : ""}]
    set meshunit [expr {[dict exists $info meshunit] ? " [dict get $info meshunit]" : ""}]
    set number {apply {{v} {format %.6g $v}}}
    lappend lines "File:      [GetMeshName]"
    lappend lines "Layer:     [dict get $stats layer]"
    lappend lines "Cells:     [dict get $stats cells] ([dict get $stats nonzero] not zero)"
    lappend lines "Mean:      [join [lmap v [dict get $stats mean] {{*}$number $v}]]$unit"
    lappend lines "Magnitude: [{*}$number [dict get $stats min_magnitude]] to\
        [{*}$number [dict get $stats max_magnitude]]$unit"
    if {[llength [dict get $stats max_at]] == 3} {
        lappend lines "Largest:   at node [join [dict get $stats max_at] {, }]"
    }
    lappend lines "Charge:    [format %.4f [dict get $stats charge]]"
    if {[dict exists $stats core]} {
        lappend lines "Core:      [join [lmap v [dict get $stats core] {{*}$number $v}] {, }]$meshunit"
    } else {
        lappend lines "Core:      none"
    }
    return [join $lines \n]
}

proc kalvo::HasField {} {
    return [expr {[GetMeshName] ne "<empty>"}]
}

proc kalvo::Title {} {
    variable series
    variable position
    set time [ShownTime]
    set at [expr {$time eq "" ? "" : ", t = $time"}]
    if {![HasField]} {
        wm title . Kalvo
    } elseif {[llength $series] > 1} {
        wm title . "[GetMeshName] ([expr {$position + 1}] of [llength $series]$at) - Kalvo"
    } elseif {$time ne ""} {
        wm title . "[GetMeshName] (t = $time) - Kalvo"
    } else {
        wm title . "[GetMeshName] - Kalvo"
    }
}

# The time the series file gave the file shown, or "".
proc kalvo::ShownTime {} {
    variable series
    variable position
    variable fileTimes
    if {$position < 0 || $position >= [llength $series]} {
        return ""
    }
    # The text as the series file's reader gave it (an expr would make a
    # number of it, in its own form).
    set file [lindex $series $position]
    if {[dict exists $fileTimes $file]} {
        return [dict get $fileTimes $file]
    }
    return ""
}

# The status line, the View menu's radio entries and the legend, from the
# frame (a script may have changed the colouring with SetFrameColouring),
# and the readout of the node under a pointer that has not moved.
proc kalvo::Status {} {
    variable status
    variable rotation
    variable subsampling
    variable layer
    variable colouring
    variable legendColouring
    variable pointer
    variable arrowLength
    set rotation [FrameValue GetFrameRotation]
    set subsampling [FrameValue GetFrameSubsampling]
    set layer [GetFrameLayer]
    set arrowLength [GetFrameArrowLength]
    set colouring [GetFrameColouring]
    if {$colouring ne $legendColouring} {
        DrawLegend
    }
    Readout {*}[expr {$pointer eq "" ? {{} {}} : $pointer}]
    if {![HasField]} {
        $status configure -text "No field loaded: File > Open (Ctrl+O)"
        return
    }
    # Each part in its long and its short form, in the order shown.
    set parts {}
    set time [ShownTime]
    if {$time ne ""} {
        lappend parts time [lrepeat 2 "t = $time"]
    }
    set nz [lindex [GetMeshDimensions] 2]
    if {$nz > 1} {
        lappend parts layer [lrepeat 2 "layer [GetFrameLayer] of $nz"]
    }
    set scale [format %.3g [FrameValue GetFrameScale]]
    lappend parts \
        spacing [list "Node spacing [NodeSpacing]" "Spacing [NodeSpacing]"] \
        largest [list "Largest |v| [LargestMagnitude]" "Max |v| [LargestMagnitude]"] \
        subsampling [list "Subsampling $subsampling" "Every $subsampling"] \
        scale [list "Scale $scale px/unit" "$scale px/unit"] \
        rotation [list "Rotation $rotation\u00b0" "$rotation\u00b0"]
    $status configure -text [FitStatus $parts [StatusWidth]]
}

# The status text of parts (a dictionary of name and {long short}) that
# fits width pixels: the long forms; else the short ones, taken part by part
# where the least is lost first; else without the least useful parts, the
# rotation first (the layer and the largest magnitude stay).  A text that does not fit even so is
# what is left.
proc kalvo::FitStatus {parts width} {
    variable status
    set font [$status cget -font]
    set forms [dict map {name texts} $parts {lindex $texts 0}]
    set text [join [dict values $forms] "   "]
    foreach name {spacing largest rotation scale subsampling} {
        if {[font measure $font $text] <= $width} {
            return $text
        }
        dict set forms $name [lindex [dict get $parts $name] 1]
        set text [join [dict values $forms] "  "]
    }
    foreach name {rotation subsampling spacing scale} {
        if {[font measure $font $text] <= $width} {
            return $text
        }
        dict unset forms $name
        set text [join [dict values $forms] "  "]
    }
    return $text
}

# The width in pixels the status line has: the label's own once it is on
# the screen, else the window's requested width less the legend's.
proc kalvo::StatusWidth {} {
    variable status
    variable legend
    if {[winfo ismapped $status] && [winfo width $status] > 1} {
        return [expr {[winfo width $status] - 4}]
    }
    return [expr {[winfo reqwidth .] - [winfo reqwidth $legend] - 24}]
}

# The node under the pointer at window point (x, y) of the canvas, in the
# line below the status: its indices, its position in the file's units when
# the file gives base and step sizes, its vector and magnitude with the
# value unit.  An empty x clears the line (the pointer left the canvas).
proc kalvo::Readout {x y} {
    variable readout
    variable canvas
    variable pointer
    set pointer [expr {$x eq "" ? "" : [list $x $y]}]
    if {$x eq "" || ![HasField]} {
        $readout configure -text ""
        return
    }
    set node [GetMeshValue [$canvas canvasx $x] [$canvas canvasy $y]]
    $readout configure -text [ReadoutText $node [GetMeshInfo]]
}

# The readout of node {i j k vx vy vz} with the file's info dictionary;
# empty for no node.  Lengths and magnitudes read as kalvo::Quantity writes
# them (5 nm, 800 kA/m); the components are in the value unit.
proc kalvo::ReadoutText {node info} {
    if {$node eq ""} {
        return ""
    }
    lassign $node i j k vx vy vz
    set parts [list "Node ($i, $j, $k)"]
    if {[dict exists $info base] && [dict exists $info step]} {
        set unit [expr {[dict exists $info meshunit] ? [dict get $info meshunit] : ""}]
        set position [lmap n [list $i $j $k] b [dict get $info base] d [dict get $info step] {
            Quantity [expr {$b + $d * $n}] $unit
        }]
        lappend parts "at ([join $position {, }])"
    }
    set unit [expr {[dict exists $info valueunit] ? [dict get $info valueunit] : ""}]
    set factor [expr {[dict exists $info valuefactor] ? [dict get $info valuefactor] : 1}]
    set value [lmap v [list $vx $vy $vz] {format %g [expr {$v * $factor}]}]
    set magnitude [expr {sqrt($vx * $vx + $vy * $vy + $vz * $vz) * abs($factor)}]
    lappend parts [string trim "value ([join $value {, }]) $unit"] \
        "|v| [Quantity $magnitude $unit]"
    return [join $parts "   "]
}

# The distance between neighbouring nodes in the file's mesh unit when the
# file gives one and its step sizes (5 nm, or 5 nm x 4 nm when x and y
# differ), else the mesh increment as a plain number.
proc kalvo::NodeSpacing {} {
    set info [GetMeshInfo]
    if {![dict exists $info meshunit] || ![dict exists $info step]
        || [dict get $info meshunit] in {"" unknown}} {
        return [format %g [GetMeshIncrement]]
    }
    set unit [dict get $info meshunit]
    # A spacing is a distance: a file whose y axis runs downwards gives a
    # negative step.
    lassign [lmap d [lrange [dict get $info step] 0 1] {expr {abs($d)}}] dx dy
    if {$dx == $dy} {
        return [Quantity $dx $unit]
    }
    return "[Quantity $dx $unit] x [Quantity $dy $unit]"
}

# The length of the longest vector, with the file's value unit.
proc kalvo::LargestMagnitude {} {
    set info [GetMeshInfo]
    set unit [expr {[dict exists $info valueunit] ? [dict get $info valueunit] : ""}]
    return [Quantity [GetMeshMaxMagnitude] $unit]
}

# A value with its unit as a person reads it: three significant digits and,
# for the units that take one, the SI prefix that brings the number to 1 up
# to 1000 (5e-9 m is "5 nm", 8e5 A/m "800 kA/m").
proc kalvo::Quantity {value unit} {
    variable prefixedUnits
    if {$unit ni $prefixedUnits || $value == 0 || ![IsNumber $value]} {
        return [string trim "[format %.3g $value] $unit"]
    }
    set power [expr {int(floor(log10(abs($value)) / 3.0)) * 3}]
    # A value just below a power of 1000 (or one that log10 puts just
    # below it) rounds to 1000 in three digits: it takes the next prefix,
    # so that 0.9999996 A/m reads "1 A/m", not "1e+03 mA/m".
    if {abs([format %.3g [expr {$value / pow(10, $power)}]]) >= 1000} {
        incr power 3
    }
    set power [expr {max(-15, min(12, $power))}]
    set prefix [dict get {-15 f -12 p -9 n -6 \u00b5 -3 m 0 {} 3 k 6 M 9 G 12 T} $power]
    return "[format %.3g [expr {$value / pow(10, $power)}]] $prefix$unit"
}

# True for a finite number (not NaN, not infinite, not beyond what the
# frame's single precision holds).
proc kalvo::IsNumber {text} {
    if {![string is double -strict $text] || [catch {expr {double($text)}} value]} {
        return 0
    }
    return [expr {$value == $value && abs($value) < 1e30}]
}
