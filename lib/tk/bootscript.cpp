// bootscript.cpp - the library's Tcl boot script and RunBootScript.
//
// The script is kept as separate pieces, evaluated one after the other at
// global level, so that a failure names the piece that broke and later
// pieces do not run.  The pieces themselves avoid commands newer than Tcl
// 7.4, and the 7.4 patch supplies the file sub-commands pathtype, join and
// split that the later pieces use, so that the boot script runs (and can
// say what is missing) on any interpreter; the script library it sources
// needs Tcl 8.6 (it uses try and lassign).
// Procedures whose names begin with an underscore rename themselves away
// first, so each of them runs at most once.

#include <tamrin/bootscript.h>

#include <cstdio>
#include <initializer_list>

namespace tamrin {

namespace {

// Step 1: silence puts; the original stays callable.
constexpr const char *kSilencePuts = "rename puts _KVX_OriginalPuts ; proc puts {args} {}";

// Step 2: "file pathtype" for interpreters that lack it.
constexpr const char *kFilePathtype = R"tcl(
proc _KVX_FilePathtype {args} {
    if {[llength $args] != 1} {
        error "wrong # args: should be \"file pathtype name\""
    }
    if {[string match {[/~]*} [lindex $args 0]]} {
        return absolute
    }
    return relative
}
)tcl";

// Step 3: "file join".  An absolute argument after the first one discards
// everything before it.
constexpr const char *kFileJoin = R"tcl(
proc _KVX_FileJoin {args} {
    set n [llength $args]
    if {$n == 0} {
        error "wrong # args: should be \"file join args\""
    }
    set first 0
    for {set i [expr {$n - 1}]} {$i > 0} {incr i -1} {
        if {[string compare [file pathtype [lindex $args $i]] absolute] == 0} {
            set first $i
            break
        }
    }
    return [join [lrange $args $first end] /]
}
)tcl";

// Step 4: "file split".  Elements that would read as absolute (~name) are
// protected with "./"; empty elements stay.
constexpr const char *kFileSplit = R"tcl(
proc _KVX_FileSplit {args} {
    if {[llength $args] != 1} {
        error "wrong # args: should be \"file split name\""
    }
    set parts [split [lindex $args 0] /]
    if {[llength $parts] == 0} {
        return {}
    }
    set first [lindex $parts 0]
    if {[string length $first] == 0} {
        set result [list /]
    } else {
        set result [list $first]
    }
    foreach part [lrange $parts 1 end] {
        if {[string compare [file pathtype $part] absolute] == 0} {
            lappend result ./$part
        } else {
            lappend result $part
        }
    }
    return $result
}
)tcl";

// Step 5: the 7.4 patch, run only on a 7.4 interpreter.
constexpr const char *kPatch = R"tcl(
proc _KVX_Patch {} {
    rename _KVX_Patch {}
    proc bgerror {args} {
        eval tkerror $args
    }
    rename file _KVX_File
    proc file {cmd args} {
        switch -exact -- $cmd {
            pathtype {return [eval _KVX_FilePathtype $args]}
            join {return [eval _KVX_FileJoin $args]}
            split {return [eval _KVX_FileSplit $args]}
        }
        return [eval _KVX_File [list $cmd] $args]
    }
}
if {[string compare $tcl_version 7.4] == 0} {
    _KVX_Patch
}
)tcl";

// Step 7: the product's name, version and path procedures.  The version
// texts are built into the procedure bodies, so they outlive _kvx_g.
constexpr const char *kPreBoot = R"tcl(
proc _KVX_PreBoot {} {
    rename _KVX_PreBoot {}
    global kvx_debug _kvx_g
    if {![info exists kvx_debug]} {
        set kvx_debug 0
    }
    proc KVX_PackagePrefix {} {
        return {}
    }
    proc KVXKALVO_PackagePrefix {} {
        return [KVX_PackagePrefix]
    }
    proc KVX_PackageName {} {
        return Kalvo
    }
    proc KVX_Version {} [list return $_kvx_g(version)]
    unset _kvx_g(version)
    proc KVX_PatchLevel {} [list return $_kvx_g(patchLevel)]
    unset _kvx_g(patchLevel)
    proc KVX_FileNameBase {} {
        return [string tolower [KVX_PackageName]]
    }
    proc KVX_SimplifyFilePath {path} {
        while {[regsub {/\./|/\.$} $path / path]} {}
        set x {([^/]|[^/.][^/]|[^/][^/.]|[^/][^/][^/]+)}
        while {[regsub "/$x/\\.\\.(/|\$)" $path / path]} {}
        regsub {/$} $path {} path
        return $path
    }
}
)tcl";

// Step 8: find the executable's name and source its own start-up script
// (<dir>/<name without extension>.tcl) if there is one.  Without a name
// there is no such script: nothing is sourced from the current directory.
constexpr const char *kBoot = R"tcl(
proc _KVX_Boot {} {
    rename _KVX_Boot {}
    _KVX_PreBoot
    global kvx_library
    if {[catch {info nameofexecutable} exe]} {
        proc KVX_NameOfExecutable {} {
            global argv0 env
            set name {}
            if {[info exists argv0]} {
                set name $argv0
            }
            set dirs [list [pwd]]
            set dir [file dirname $name]
            if {[string compare [file pathtype $dir] relative] != 0} {
                lappend dirs $dir
            } else {
                lappend dirs [file dirname [file join [pwd] $name]]
            }
            if {[info exists env(PATH)]} {
                foreach dir [split $env(PATH) :] {
                    lappend dirs $dir
                }
            }
            set tail [file tail $name]
            foreach dir $dirs {
                set candidate [file join $dir $tail]
                if {[file isfile $candidate] && [file executable $candidate]} {
                    return $candidate
                }
            }
            return [bgerror "Can't determine name of executable!"]
        }
        set exe [KVX_NameOfExecutable]
    }
    set exe [KVX_SimplifyFilePath $exe]
    set saved [info exists kvx_library]
    if {$saved} {
        set library $kvx_library
    }
    if {[string length $exe] != 0} {
        set script [file join [file dirname $exe] [file rootname [file tail $exe]].tcl]
        catch {uplevel #0 [list source $script]}
    }
    if {$saved} {
        set kvx_library $library
    }
}
_KVX_Boot
)tcl";

// Step 9: the candidate directories in which a package's script is sought.
// Candidates derived from the executable are left out when its name is
// unknown, rather than being taken relative to the current directory.
constexpr const char *kCandidates = R"tcl(
proc KVX_AppendUniqueExistingReadableDirectory {listref dir} {
    upvar $listref list
    if {![info exists list]} {
        set list {}
    }
    if {[file isdirectory $dir] && [file readable $dir] && [lsearch -exact $list $dir] < 0} {
        lappend list $dir
    }
}
proc KVX_ListLibraryCandidates {pfx PFX} {
    global env tk_library kvx_library kvx${pfx}_library
    set candidates {}
    set var [string toupper [KVX${PFX}_PackageName]]_LIBRARY
    if {[info exists env($var)]} {
        KVX_AppendUniqueExistingReadableDirectory candidates $env($var)
    }
    if {[info exists kvx${pfx}_library]} {
        KVX_AppendUniqueExistingReadableDirectory candidates [set kvx${pfx}_library]
    }
    if {[catch {info nameofexecutable} exe]} {
        set exe [KVX_NameOfExecutable]
    }
    set exe [KVX_SimplifyFilePath $exe]
    set known [expr {[string length $exe] != 0}]
    set parentDir [file dirname [file dirname $exe]]
    if {$known} {
        KVX_AppendUniqueExistingReadableDirectory candidates [file join $parentDir lib]
    }
    if {[info exists kvx_library]} {
        KVX_AppendUniqueExistingReadableDirectory candidates $kvx_library
    }
    set base [KVX${PFX}_FileNameBase]
    if {$known} {
        KVX_AppendUniqueExistingReadableDirectory candidates \
            [file join [file dirname $parentDir] $base library]
    }
    if {[info exists kvx_library]} {
        KVX_AppendUniqueExistingReadableDirectory candidates \
            [file join [file dirname [file dirname $kvx_library]] $base library]
    }
    KVX_AppendUniqueExistingReadableDirectory candidates [file dirname $tk_library]
    KVX_AppendUniqueExistingReadableDirectory candidates [file dirname [info library]]
    return $candidates
}
)tcl";

// Step 10: define KVX_SourceInitScript and load the product's script with
// it.  A start-up that finds no usable script ends the process with status
// 1 after showing why; if bgerror itself fails, that error is the result.
constexpr const char *kInit = R"tcl(
proc _KVX_Init {} {
    rename _KVX_Init {}
    proc KVX_SourceInitScript {pfx} {
        set PFX [string toupper $pfx]
        set base [KVX${PFX}_FileNameBase]
        set script $base[KVX${PFX}_Version]/$base.tcl
        set candidates [KVX_ListLibraryCandidates $pfx $PFX]
        global kvx${pfx}_library
        foreach dir $candidates {
            set kvx${pfx}_library $dir
            if {![catch {uplevel #0 [list source [file join $dir $script]]}]} {
                return
            }
        }
        set name [KVX${PFX}_PackageName]
        set msg "$name initialization failure.\n\n"
        append msg "Can't find a usable initialization script, "
        append msg "$script, "
        append msg "in the following directories:\n\n"
        append msg [join $candidates \n] \n\n
        append msg "$name probably hasn't been "
        append msg "installed properly.\n\n"
        append msg "Either (re-)install $name, "
        append msg "or set the variable "
        append msg [string toupper $name]_LIBRARY " to the name "
        append msg "of a directory containing "
        append msg "$script, "
        bgerror $msg
        exit 1
    }
    KVX_SourceInitScript {}
}
_KVX_Init
)tcl";

int EvalGlobal(Tcl_Interp *interp, const char *script) {
    return Tcl_EvalEx(interp, script, -1, TCL_EVAL_GLOBAL);
}

}  // namespace

int RunBootScript(Tcl_Interp *interp) {
    // The first piece is evaluated from a writable copy.
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, "%s", kSilencePuts);
    if (EvalGlobal(interp, buffer) != TCL_OK) return TCL_ERROR;

    for (const char *piece : {kFilePathtype, kFileJoin, kFileSplit, kPatch}) {
        if (EvalGlobal(interp, piece) != TCL_OK) return TCL_ERROR;
    }

    Tcl_SetVar2(interp, "_kvx_g", "patchLevel", "0.0a0", TCL_GLOBAL_ONLY);
    Tcl_SetVar2(interp, "_kvx_g", "version", "0.0", TCL_GLOBAL_ONLY);

    for (const char *piece : {kPreBoot, kBoot, kCandidates}) {
        if (EvalGlobal(interp, piece) != TCL_OK) return TCL_ERROR;
    }
    return EvalGlobal(interp, kInit);
}

}  // namespace tamrin
