# kalvo.tcl - the kalvo viewer's initialisation script.
#
# Sourced at global level by the boot script.  It defines the procedures
# the tamrin library calls: the report windows, the busy cursor, the display
# refresh, the package bookkeeping and bgerror; viewer.tcl beside it defines
# the main window.  Sourcing creates no window: the library's commands do
# not exist yet.  Once they do, the library's package script calls
# KVX_LibraryReady, which builds the main window.
#
# Information and warning windows are non-modal toplevels; warnings and
# background errors share one window, the newest replacing the one shown.  In a scripted
# run (the global kvx_batch is 1) no window is made at all: the text goes to
# standard error.  Every report is also appended to the global list
# kvx_reports as {type message code}, with type one of info, warning, error
# or bgerror.  Only the window of a fatal error waits for a person, since
# the process ends when it is closed; it never waits in a scripted run
# (kvx_scripted, the value kvx_batch had at start), even when a script
# turns the windows on.

if {![info exists kvx_batch]} {
    set kvx_batch 0
}
if {![info exists kvx_scripted]} {
    set kvx_scripted $kvx_batch
}
if {![info exists kvx_reports]} {
    set kvx_reports {}
}
set kvx_reportCount 0
set kvx_collecting 0
set kvx_collected {}
set kvx_cursorDepth 0
set DrawFrameCount 0

# Defines KVX${PFX}_PackageName, _FileNameBase, _Version, _PatchLevel and
# _PackagePrefix for the package named by a version-control tag such as
# "^Name: Tamrin-0_0a0^" (name Tamrin, patch level 0.0a0, version 0.0), and
# provides the package.
proc KVXCVS_PackageProvide {tag pfx} {
    set pattern {^\^Name:[ \t]*([A-Za-z][A-Za-z0-9]*)-([0-9]+_[0-9]+)([_A-Za-z0-9]*)[ \t]*\^$}
    if {![regexp $pattern $tag -> name version rest]} {
        error "KVXCVS_PackageProvide: no package name and version in \"$tag\""
    }
    set version [string map {_ .} $version]
    set patchLevel $version[string map {_ .} $rest]
    set PFX [string toupper $pfx]
    proc KVX${PFX}_PackagePrefix {} [list return $pfx]
    proc KVX${PFX}_PackageName {} [list return $name]
    proc KVX${PFX}_FileNameBase {} [list return [string tolower $name]]
    proc KVX${PFX}_Version {} [list return $version]
    proc KVX${PFX}_PatchLevel {} [list return $patchLevel]
    package provide $name $version
}

# Appends a report to kvx_reports.  Returns 1 when no window is to be shown
# (a scripted run, or no Tk): the text has then gone to standard error.
proc KVX_RecordReport {type message code} {
    global kvx_batch kvx_reports
    lappend kvx_reports [list $type $message $code]
    if {$kvx_batch || [info commands toplevel] eq ""} {
        KVX_WriteError $message
        return 1
    }
    return 0
}

# Writes a text and a line end to standard error; puts itself is silenced.
proc KVX_WriteError {text} {
    if {[info commands _KVX_OriginalPuts] ne ""} {
        _KVX_OriginalPuts stderr $text
    } else {
        puts stderr $text
    }
}

# Shows a non-modal window at path w holding the message, the bitmap of its
# kind (info, warning or error) and an OK button that closes it; a window
# already at that path is replaced.
#
# With details, a Details button beside OK shows that text (the library's
# whole reports) below the message, and hides it again.
proc KVX_ReportWindow {w title message {kind info} {details {}}} {
    if {[winfo exists $w]} {
        destroy $w
    }
    toplevel $w
    wm title $w $title
    wm iconname $w $title
    catch {wm iconbitmap $w kvxIcon}
    if {[winfo exists .] && [winfo ismapped .]} {
        wm transient $w .
    }
    label $w.icon -bitmap $kind -foreground [expr {$kind eq "info" ? "black" : "#B00000"}]
    message $w.msg -text $message -width 560
    frame $w.buttons
    button $w.ok -text OK -width 8 -default active -command [list destroy $w]
    pack $w.ok -in $w.buttons -side left -padx 6
    pack $w.buttons -side bottom -pady 8
    if {$details ne ""} {
        button $w.details -text Details -width 8 -command [list KVX_ToggleDetails $w]
        pack $w.details -in $w.buttons -side left -padx 6
        text $w.text -width 80 -height 10 -wrap word -borderwidth 1 -relief sunken
        $w.text insert end $details
        $w.text configure -state disabled
    }
    pack $w.icon -side left -anchor n -padx {12 0} -pady 12
    pack $w.msg -side top -fill both -expand 1 -padx 12 -pady 12
    bind $w <Return> [list $w.ok invoke]
    bind $w <Escape> [list $w.ok invoke]
    return $w
}

proc KVX_ToggleDetails {w} {
    if {[winfo ismapped $w.text]} {
        pack forget $w.text
    } else {
        pack $w.text -side top -fill both -expand 1 -padx 12 -pady {0 12}
    }
}

# While a script runs inside KVX_CollectReports, the texts of the warnings
# and information reports it makes are kept and returned, and their windows
# are not shown (they are still recorded and, in a scripted run, written to
# standard error), so that the caller can say in one window what went
# wrong.
proc KVX_CollectReports {script} {
    global kvx_collecting kvx_collected
    set saved [list $kvx_collecting $kvx_collected]
    set kvx_collecting 1
    set kvx_collected {}
    try {
        uplevel 1 $script
        return $kvx_collected
    } finally {
        lassign $saved kvx_collecting kvx_collected
    }
}

# True, with the message kept, while reports are being collected.
proc KVX_Collected {message} {
    global kvx_collecting kvx_collected
    if {!$kvx_collecting} {
        return 0
    }
    lappend kvx_collected $message
    return 1
}

# A warning in one or two plain lines, with the reports behind it under
# Details.
proc KVX_Warning {message {details {}}} {
    if {[KVX_RecordReport warning $message 0]} {
        return 0
    }
    KVX_ReportWindow [KVX_MessagePath] "Kalvo warning" $message warning $details
    return 0
}

# A fresh window path below "." for a report of the given kind.
proc KVX_ReportPath {kind} {
    global kvx_reportCount
    return .kvx$kind[incr kvx_reportCount]
}

# The one window of warnings and background errors: a newer report
# replaces the one shown, so a run of failures never stacks windows.
proc KVX_MessagePath {} {
    return .kvxMessage
}

# Closes the message window, when one is shown.
proc KVX_CloseMessage {} {
    if {[info commands winfo] ne "" && [winfo exists [KVX_MessagePath]]} {
        destroy [KVX_MessagePath]
    }
}

# Information report: window path, title, kind ("info"), message, default.
proc KVX_InfoDialog {w title type message {default {}}} {
    set unshown [KVX_RecordReport $type $message 0]
    if {[KVX_Collected $message] || $unshown} {
        return 0
    }
    if {$title eq ""} {
        set title "Kalvo information"
    }
    KVX_ReportWindow $w $title $message
    return 0
}

# Warning report: message, title, code.
proc KVX_NonFatalError {message {title {}} {code 0}} {
    set unshown [KVX_RecordReport warning $message $code]
    if {[KVX_Collected $message] || $unshown} {
        return 0
    }
    if {$title eq ""} {
        set title "Kalvo warning"
    }
    KVX_ReportWindow [KVX_MessagePath] $title $message warning
    return 0
}

# Error report: message, title, code.  The library ends the process right
# after this returns, so the text always goes to standard error as well.
# Outside a scripted run the window then holds the process until a person
# closes it, with a grab so that the main window takes no more commands.
proc KVX_FatalError {message {title {}} {code 1}} {
    global kvx_scripted kvx_fatalShown
    if {[KVX_RecordReport error $message $code]} {
        return 0
    }
    KVX_WriteError $message
    if {$title eq ""} {
        set title "Kalvo error"
    }
    set w [KVX_ReportWindow [KVX_ReportPath Error] $title $message error]
    $w.ok configure -text Exit
    set kvx_fatalShown 1
    update idletasks
    if {!$kvx_scripted} {
        catch {
            focus $w
            grab $w
            tkwait window $w
        }
    }
    return 0
}

# Errors of background scripts, and the boot script's failure texts.
proc bgerror {message args} {
    if {[KVX_RecordReport bgerror $message {}]} {
        return
    }
    KVX_ReportWindow [KVX_MessagePath] "Kalvo error" $message error
    return
}

# Busy cursor on the main window while the library works.  Calls nest: the
# cursor is set by the outermost push and restored by the matching pop.
proc KVX_PushCursor {} {
    global kvx_cursorDepth kvx_savedCursor
    if {$kvx_cursorDepth == 0 && [info commands .] ne ""} {
        set kvx_savedCursor [. cget -cursor]
        . configure -cursor watch
    }
    incr kvx_cursorDepth
    return
}

proc KVX_PopCursor {} {
    global kvx_cursorDepth kvx_savedCursor
    if {$kvx_cursorDepth <= 0} {
        return
    }
    incr kvx_cursorDepth -1
    if {$kvx_cursorDepth == 0 && [info exists kvx_savedCursor] && [info commands .] ne ""} {
        . configure -cursor $kvx_savedCursor
    }
    return
}

# Lets pending redraws (such as the cursor change) happen without running
# other events.
proc KVX_SoftUpdate {} {
    update idletasks
}

# Called by the library's package script once the library's commands and
# bitmaps exist: builds the main window when Tk is there.  An error here is
# shown, not passed on, so that the package script still counts as loaded.
proc KVX_LibraryReady {} {
    if {[info commands winfo] eq "" || [info commands DrawFrame] eq ""} {
        return
    }
    if {[catch {kalvo::Start} message]} {
        bgerror "Unable to build the main window: $message\n$::errorInfo"
    }
    return
}

source [file join [file dirname [info script]] viewer.tcl]
