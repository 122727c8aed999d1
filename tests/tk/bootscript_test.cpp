// bootscript_test.cpp - the boot script in a plain Tcl interpreter.
//
// No Tk is needed: each test makes an interpreter with Tcl_Init, names a
// made-up executable inside a temporary tree (so that the candidate
// directories derived from it are under the test's control), points
// tk_library and tcl_library at directories that do not exist, and defines
// a bgerror that records its argument.

#include <tamrin/bootscript.h>

#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

#include "testutil.h"

using namespace tamrin;

namespace fs = std::filesystem;

namespace {

void WriteFile(const fs::path &path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The script library of the source tree.
fs::path SourceLibrary() {
    return fs::path(__FILE__).parent_path().parent_path().parent_path() / "app" / "library";
}

struct EvalCase {
    const char *script;
    const char *result;
    int code;
};

class BootScriptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "bootscript_test.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        exe_ = root_ / "inst" / "bin" / "kalvo";
        unsetenv("KALVO_LIBRARY");
        unsetenv("TAMRIN_LIBRARY");
    }

    void TearDown() override {
        DeleteInterp();
        unsetenv("KALVO_LIBRARY");
        unsetenv("TAMRIN_LIBRARY");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Makes the interpreter.  The environment must be set before this: Tcl
    // copies it when the interpreter is created.
    void CreateInterp() {
        Tcl_FindExecutable(exe_.c_str());
        interp_ = Tcl_CreateInterp();
        ASSERT_EQ(Tcl_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
        SetGlobal("tk_library", (root_ / "tk" / "tk8.6").string());
        SetGlobal("tcl_library", (root_ / "tcl" / "tcl8.6").string());
        Eval("proc bgerror {msg} {lappend ::bgerrors $msg}");
    }

    void DeleteInterp() {
        if (interp_ != nullptr) Tcl_DeleteInterp(interp_);
        interp_ = nullptr;
    }

    void SetGlobal(const char *name, const std::string &value) {
        Tcl_SetVar(interp_, name, value.c_str(), TCL_GLOBAL_ONLY);
    }

    // Evaluates a script that must succeed and returns its result.
    std::string Eval(const std::string &script) {
        int code = Tcl_EvalEx(interp_, script.c_str(), -1, TCL_EVAL_GLOBAL);
        std::string result = Tcl_GetStringResult(interp_);
        EXPECT_EQ(code, TCL_OK) << script << "\n-> " << result;
        return result;
    }

    // Evaluates each script; checks its completion code and result.
    void ExpectResults(std::span<const EvalCase> cases) {
        for (const EvalCase &c : cases) {
            int code = Tcl_EvalEx(interp_, c.script, -1, TCL_EVAL_GLOBAL);
            EXPECT_EQ(code, c.code) << c.script;
            EXPECT_STREQ(Tcl_GetStringResult(interp_), c.result) << c.script;
        }
    }

    // Writes <dir>/kalvo0.0/kalvo.tcl.
    static void WriteInitScript(const fs::path &dir, std::string_view text) {
        WriteFile(dir / "kalvo0.0" / "kalvo.tcl", text);
    }

    // A library directory whose script records that it was sourced.
    fs::path GoodLibrary(const std::string &tag) {
        fs::path dir = root_ / tag;
        WriteInitScript(dir, "lappend ::sourced " + tag + "\n");
        return dir;
    }

    // A library directory whose script records the attempt and then fails.
    fs::path BadLibrary(const fs::path &dir, const std::string &tag) {
        WriteInitScript(dir, "lappend ::sourced " + tag + "\nerror broken\n");
        return dir;
    }

    // Boots with KALVO_LIBRARY naming a library that works.
    void BootWithLibrary() {
        setenv("KALVO_LIBRARY", GoodLibrary("good").c_str(), 1);
        CreateInterp();
        ASSERT_EQ(RunBootScript(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    }

    fs::path root_;
    fs::path exe_;
    Tcl_Interp *interp_ = nullptr;
};

TEST_F(BootScriptTest, PathProcedures) {
    BootWithLibrary();
    const EvalCase cases[] = {
        {"KVX_SimplifyFilePath /usr/local/bin/../lib/./x/", "/usr/local/lib/x", TCL_OK},
        {"KVX_SimplifyFilePath a/b/../c", "a/c", TCL_OK},
        {"KVX_SimplifyFilePath /a/b/..", "/a", TCL_OK},
        {"KVX_SimplifyFilePath /a/../../b", "/../b", TCL_OK},
        {"KVX_SimplifyFilePath /", "", TCL_OK},
        {"KVX_SimplifyFilePath {}", "", TCL_OK},
        {"KVX_SimplifyFilePath /a/./././b/.", "/a/b", TCL_OK},
        {"KVX_SimplifyFilePath /a/b/c/../../d", "/a/d", TCL_OK},
        {"KVX_SimplifyFilePath /a/.../..", "/a", TCL_OK},
        {"KVX_SimplifyFilePath /a/..b/../c/.x/..", "/a/c", TCL_OK},
        {"KVX_SimplifyFilePath /a/.hidden", "/a/.hidden", TCL_OK},
        {"KVX_SimplifyFilePath ../a/../b", "../b", TCL_OK},
        {"_KVX_FilePathtype /x", "absolute", TCL_OK},
        {"_KVX_FilePathtype ~user", "absolute", TCL_OK},
        {"_KVX_FilePathtype x/y", "relative", TCL_OK},
        {"_KVX_FilePathtype {}", "relative", TCL_OK},
        {"_KVX_FilePathtype", "wrong # args: should be \"file pathtype name\"", TCL_ERROR},
        {"_KVX_FilePathtype a b", "wrong # args: should be \"file pathtype name\"", TCL_ERROR},
        {"_KVX_FileJoin a /b c", "/b/c", TCL_OK},
        {"_KVX_FileJoin /a b", "/a/b", TCL_OK},
        {"_KVX_FileJoin a b c", "a/b/c", TCL_OK},
        {"_KVX_FileJoin /a /b", "/b", TCL_OK},
        {"_KVX_FileJoin a ~b c", "~b/c", TCL_OK},
        {"_KVX_FileJoin a", "a", TCL_OK},
        {"_KVX_FileJoin", "wrong # args: should be \"file join args\"", TCL_ERROR},
        {"_KVX_FileSplit /a/b", "/ a b", TCL_OK},
        {"_KVX_FileSplit a//b", "a {} b", TCL_OK},
        {"_KVX_FileSplit a/~b", "a ./~b", TCL_OK},
        {"_KVX_FileSplit a/", "a {}", TCL_OK},
        {"_KVX_FileSplit {}", "", TCL_OK},
        {"_KVX_FileSplit {a {b}/[c]}", "{a {b}} {[c]}", TCL_OK},
        {"_KVX_FileSplit", "wrong # args: should be \"file split name\"", TCL_ERROR},
        {"_KVX_FileSplit a b", "wrong # args: should be \"file split name\"", TCL_ERROR},
    };
    ExpectResults(cases);
}

TEST_F(BootScriptTest, PutsIsSilencedAndTheOriginalStillWrites) {
    BootWithLibrary();
    fs::path out = root_ / "out.txt";
    SetGlobal("out", out.string());
    EXPECT_EQ(Eval("puts stdout a; puts -nonewline b; puts"), "");
    Eval("set f [open $out w]; puts $f silenced; _KVX_OriginalPuts $f written; close $f");
    EXPECT_EQ(ReadFile(out.string()), "written\n");
}

TEST_F(BootScriptTest, NameAndVersionProcedures) {
    BootWithLibrary();
    const EvalCase cases[] = {
        {"KVX_PackagePrefix", "", TCL_OK},
        {"KVXKALVO_PackagePrefix", "", TCL_OK},
        {"KVX_PackageName", "Kalvo", TCL_OK},
        {"KVX_FileNameBase", "kalvo", TCL_OK},
        {"KVX_Version", "0.0", TCL_OK},
        {"KVX_PatchLevel", "0.0a0", TCL_OK},
        {"array names _kvx_g", "", TCL_OK},
        {"unset _kvx_g; KVX_Version", "0.0", TCL_OK},
        {"KVX_PatchLevel", "0.0a0", TCL_OK},
        {"set kvx_debug", "0", TCL_OK},
        // Only the path procedures, the 7.4 patch (not run here) and the
        // original puts keep names with an underscore.
        {"lsort [info commands _KVX_*]",
         "_KVX_FileJoin _KVX_FilePathtype _KVX_FileSplit _KVX_OriginalPuts _KVX_Patch", TCL_OK},
        {"info commands KVX_NameOfExecutable", "", TCL_OK},
        {"info procs file", "", TCL_OK},
        {"info body bgerror", "lappend ::bgerrors $msg", TCL_OK},
        {"info exists bgerrors", "0", TCL_OK},
    };
    ExpectResults(cases);
}

TEST_F(BootScriptTest, KvxDebugIsKeptWhenSet) {
    setenv("KALVO_LIBRARY", GoodLibrary("good").c_str(), 1);
    CreateInterp();
    SetGlobal("kvx_debug", "5");
    ASSERT_EQ(RunBootScript(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    EXPECT_EQ(Eval("set kvx_debug"), "5");
}

TEST_F(BootScriptTest, Tcl74InterpreterIsPatched) {
    setenv("KALVO_LIBRARY", GoodLibrary("good").c_str(), 1);
    CreateInterp();
    SetGlobal("tcl_version", "7.4");
    Eval("proc tkerror {args} {lappend ::tkerrors $args}");
    // The whole boot, candidate search included, runs on the patched file.
    ASSERT_EQ(RunBootScript(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    EXPECT_EQ(Eval("set sourced"), "good");
    EXPECT_EQ(Eval("set kvx_library"), (root_ / "good").string());
    const EvalCase cases[] = {
        {"info commands _KVX_Patch", "", TCL_OK},
        {"info commands _KVX_File", "_KVX_File", TCL_OK},
        // Our split keeps empty elements and our join does not normalise,
        // unlike the built-in sub-commands: proof that they are ours.
        {"file split a//b", "a {} b", TCL_OK},
        {"file join a/ b", "a//b", TCL_OK},
        {"file join x /y z", "/y/z", TCL_OK},
        {"file pathtype ~u", "absolute", TCL_OK},
        {"file split", "wrong # args: should be \"file split name\"", TCL_ERROR},
        // Every other sub-command reaches the built-in file.
        {"file tail /x/y.tcl", "y.tcl", TCL_OK},
        {"file rootname {a b/c.d}", "a b/c", TCL_OK},
        {"bgerror one {two three}; set tkerrors", "{one {two three}}", TCL_OK},
        {"info exists bgerrors", "0", TCL_OK},
    };
    ExpectResults(cases);
}

TEST_F(BootScriptTest, OtherVersionsAreNotPatched) {
    for (const char *version : {"7.40", "7.5", "8.6"}) {
        SCOPED_TRACE(version);
        setenv("KALVO_LIBRARY", GoodLibrary("good").c_str(), 1);
        CreateInterp();
        SetGlobal("tcl_version", version);
        ASSERT_EQ(RunBootScript(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
        EXPECT_EQ(Eval("info commands _KVX_File"), "");
        EXPECT_EQ(Eval("info commands _KVX_Patch"), "_KVX_Patch");
        EXPECT_EQ(Eval("file split a//b"), "a b");
        EXPECT_EQ(Eval("info body bgerror"), "lappend ::bgerrors $msg");
        DeleteInterp();
    }
}

TEST_F(BootScriptTest, EnvironmentLibraryWinsOverLaterCandidates) {
    // The directory's name holds characters that Tcl would substitute.
    fs::path env_dir = root_ / "env [x] {y} $z \\";
    WriteInitScript(env_dir, "lappend ::sourced env\n");
    WriteInitScript(root_ / "inst" / "lib", "lappend ::sourced lib\n");
    setenv("KALVO_LIBRARY", env_dir.c_str(), 1);
    CreateInterp();
    ASSERT_EQ(RunBootScript(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    EXPECT_EQ(Eval("set sourced"), "env");
    EXPECT_EQ(Eval("set kvx_library"), env_dir.string());
    EXPECT_EQ(Eval("info commands KVX_SourceInitScript"), "KVX_SourceInitScript");
    EXPECT_EQ(Eval("info commands _KVX_*Init*"), "");
}

TEST_F(BootScriptTest, FailingScriptIsPassedOverAndDuplicatesTriedOnce) {
    // The environment and kvx_library name the same failing directory; the
    // directory beside the executable works.
    fs::path env_dir = BadLibrary(root_ / "env", "env");
    WriteInitScript(root_ / "inst" / "lib", "lappend ::sourced lib\n");
    setenv("KALVO_LIBRARY", env_dir.c_str(), 1);
    CreateInterp();
    SetGlobal("kvx_library", env_dir.string());
    ASSERT_EQ(RunBootScript(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    EXPECT_EQ(Eval("set sourced"), "env lib");
    EXPECT_EQ(Eval("set kvx_library"), (root_ / "inst" / "lib").string());
    EXPECT_EQ(Eval("info exists bgerrors"), "0");
}

// The failure text, with the candidate directories listed as given.
std::string FailureText(const std::string &dirs) {
    return "Kalvo initialization failure.\n\n"
           "Can't find a usable initialization script, kalvo0.0/kalvo.tcl, "
           "in the following directories:\n\n" +
           dirs +
           "\n\nKalvo probably hasn't been installed properly.\n\n"
           "Either (re-)install Kalvo, or set the variable KALVO_LIBRARY to the name "
           "of a directory containing kalvo0.0/kalvo.tcl, ";
}

TEST_F(BootScriptTest, CandidatesAreTriedInOrder) {
    // Every candidate exists and fails; bgerror raises an error, so the
    // failure ends KVX_SourceInitScript with that error instead of exiting.
    const fs::path dirs[] = {
        BadLibrary(root_ / "env", "env"),
        BadLibrary(root_ / "k1" / "k2" / "k3", "kvxlib"),
        BadLibrary(root_ / "inst" / "lib", "exelib"),
        BadLibrary(root_ / "kalvo" / "library", "exeparent"),
        BadLibrary(root_ / "k1" / "kalvo" / "library", "kvxparent"),
        BadLibrary(root_ / "tk", "tk"),
        BadLibrary(root_ / "tcl", "tcl"),
    };
    setenv("KALVO_LIBRARY", dirs[0].c_str(), 1);
    CreateInterp();
    SetGlobal("kvx_library", dirs[1].string());
    Eval("proc bgerror {msg} {set ::failure $msg; error {bgerror failed}}");
    ASSERT_EQ(RunBootScript(interp_), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp_), "bgerror failed");
    EXPECT_EQ(Eval("set sourced"), "env kvxlib exelib exeparent kvxparent tk tcl");
    std::string listed;
    for (const fs::path &dir : dirs) {
        if (!listed.empty()) listed.push_back('\n');
        listed.append(dir.string());
    }
    EXPECT_EQ(Eval("set failure"), FailureText(listed));
    // kvx_library keeps the last candidate tried.
    EXPECT_EQ(Eval("set kvx_library"), dirs[6].string());
}

TEST_F(BootScriptTest, NoCandidateGivesTheFailureTextWithAnEmptyList) {
    CreateInterp();
    Eval("proc bgerror {msg} {set ::failure $msg; error {bgerror failed}}");
    ASSERT_EQ(RunBootScript(interp_), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp_), "bgerror failed");
    EXPECT_EQ(Eval("set failure"), FailureText(""));
    EXPECT_EQ(Eval("info exists kvx_library"), "0");
}

TEST_F(BootScriptTest, NoCandidateEndsTheProcessWithStatusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // The child never reaches TearDown: its exit removes its tree.
            Tcl_CreateExitHandler(
                [](ClientData dir) { fs::remove_all(*static_cast<fs::path *>(dir)); }, &root_);
            CreateInterp();
            Eval("proc bgerror {msg} {_KVX_OriginalPuts stderr \"bgerror: $msg\"}");
            RunBootScript(interp_);
            std::exit(0);  // not reached: the boot script ends the process
        },
        ::testing::ExitedWithCode(1), "bgerror: Kalvo initialization failure\\.");
}

TEST_F(BootScriptTest, MissingTkLibraryFailsTheLastPiece) {
    setenv("KALVO_LIBRARY", GoodLibrary("good").c_str(), 1);
    CreateInterp();
    Eval("unset tk_library");
    ASSERT_EQ(RunBootScript(interp_), TCL_ERROR);
    EXPECT_NE(std::string(Tcl_GetStringResult(interp_)).find("tk_library"), std::string::npos)
        << Tcl_GetStringResult(interp_);
    // Everything before the last piece ran; nothing was sourced.
    EXPECT_EQ(Eval("info commands KVX_ListLibraryCandidates"), "KVX_ListLibraryCandidates");
    EXPECT_EQ(Eval("info exists sourced"), "0");
}

TEST_F(BootScriptTest, SecondRunFailsAtTheFirstPiece) {
    BootWithLibrary();
    Eval("rename KVX_ListLibraryCandidates {}");
    EXPECT_EQ(RunBootScript(interp_), TCL_ERROR);
    EXPECT_EQ(std::string(Tcl_GetStringResult(interp_)),
              "can't rename to \"_KVX_OriginalPuts\": command already exists");
    // No later piece ran again.
    EXPECT_EQ(Eval("info commands KVX_ListLibraryCandidates"), "");
    EXPECT_EQ(Eval("set sourced"), "good");
}

TEST_F(BootScriptTest, StartupScriptBesideTheExecutable) {
    struct Case {
        const char *exe_name;
        const char *script;
        const char *startup;
    };
    const Case cases[] = {
        // Sourced at global level; kvx_library is put back afterwards.
        {"kalvo", "set startup [info level]; set kvx_library elsewhere\n", "0"},
        // The extension of the executable is dropped.
        {"kalvo.bin", "set startup 0\n", "0"},
        // Errors are ignored.
        {"kalvo", "set startup 1; error broken\n", "1"},
    };
    fs::path lib = GoodLibrary("good");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.exe_name + std::string(": ") + c.script);
        exe_ = root_ / "inst" / "bin" / c.exe_name;
        WriteFile(root_ / "inst" / "bin" / "kalvo.tcl", c.script);
        CreateInterp();
        SetGlobal("kvx_library", lib.string());
        ASSERT_EQ(RunBootScript(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
        EXPECT_EQ(Eval("set startup"), c.startup);
        EXPECT_EQ(Eval("set kvx_library"), lib.string());
        DeleteInterp();
    }
}

// Makes "info nameofexecutable" fail, as on an interpreter that lacks it.
constexpr const char *kNoNameOfExecutable = R"tcl(
rename info _test_info
proc info {args} {
    if {[lindex $args 0] eq "nameofexecutable"} {
        error "bad option"
    }
    uplevel 1 [linsert $args 0 _test_info]
}
)tcl";

TEST_F(BootScriptTest, ExecutableFoundThroughArgv0) {
    fs::path prog = root_ / "inst" / "bin" / "prog";
    WriteFile(prog, "#!/bin/sh\n");
    fs::permissions(prog, fs::perms::owner_all);
    WriteFile(root_ / "inst" / "bin" / "prog.tcl", "set startup prog\n");
    WriteInitScript(root_ / "inst" / "lib", "lappend ::sourced lib\n");
    CreateInterp();
    Eval(kNoNameOfExecutable);
    SetGlobal("argv0", prog.string());
    ASSERT_EQ(RunBootScript(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    EXPECT_EQ(Eval("KVX_NameOfExecutable"), prog.string());
    EXPECT_EQ(Eval("set startup"), "prog");
    EXPECT_EQ(Eval("set kvx_library"), (root_ / "inst" / "lib").string());
    EXPECT_EQ(Eval("info exists bgerrors"), "0");
}

TEST_F(BootScriptTest, ExecutableNotFoundGoesOnWithAnEmptyName) {
    setenv("KALVO_LIBRARY", GoodLibrary("good").c_str(), 1);
    CreateInterp();
    Eval(kNoNameOfExecutable);
    SetGlobal("argv0", "no-such-program-for-bootscript-test");
    ASSERT_EQ(RunBootScript(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    // Told by the boot and again by the candidate search, which also asks.
    EXPECT_EQ(Eval("lsort -unique $bgerrors"), "{Can't determine name of executable!}");
    EXPECT_EQ(Eval("set sourced"), "good");
}

// The product's own script library, booted without Tk in a scripted run.
TEST_F(BootScriptTest, ProductLibraryInBatchMode) {
    fs::path library = SourceLibrary();
    ASSERT_TRUE(fs::exists(library / "kalvo0.0" / "kalvo.tcl")) << library;
    setenv("KALVO_LIBRARY", library.c_str(), 1);
    setenv("TAMRIN_LIBRARY", library.c_str(), 1);
    CreateInterp();
    SetGlobal("kvx_batch", "1");
    ASSERT_EQ(RunBootScript(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    EXPECT_EQ(Eval("set kvx_library"), library.string());
    EXPECT_EQ(Eval("set DrawFrameCount"), "0");

    EXPECT_EQ(Eval("KVXCVS_PackageProvide {^Name: Tamrin-0_0a0^} tmn"), "");
    EXPECT_EQ(Eval("list [KVXTMN_PackageName] [KVXTMN_FileNameBase] [KVXTMN_Version]"),
              "Tamrin tamrin 0.0");
    EXPECT_EQ(Eval("KVXTMN_PatchLevel"), "0.0a0");
    EXPECT_EQ(Eval("package present Tamrin"), "0.0");
    Eval("KVX_SourceInitScript tmn");
    EXPECT_EQ(Eval("set kvxtmn_library"), library.string());
    EXPECT_EQ(Eval("set kvxtmn_loaded"), "1");
    EXPECT_NE(Tcl_EvalEx(interp_, "KVXCVS_PackageProvide {^Name:  ^} tmn", -1, 0), TCL_OK);

    // Reports go to standard error and to kvx_reports, whatever they hold.
    testing::internal::CaptureStderr();
    Eval("KVX_InfoDialog .kvxInfo0 {} info {one {two} [three] $four} {}");
    Eval("KVX_NonFatalError \"line\\nnext\" {} 0");
    Eval("KVX_FatalError gone {} -1");
    Eval("bgerror oops");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "one {two} [three] $four\nline\nnext\ngone\noops\n");
    EXPECT_EQ(Eval("set kvx_reports"),
              "{info {one {two} [three] $four} 0} {warning {line\nnext} 0} {error gone -1} "
              "{bgerror oops {}}");

    // The cursor depth nests and never goes below zero.
    EXPECT_EQ(Eval("KVX_PushCursor; KVX_PushCursor; KVX_PopCursor; set kvx_cursorDepth"), "1");
    EXPECT_EQ(Eval("KVX_PopCursor; KVX_PopCursor; set kvx_cursorDepth"), "0");
    EXPECT_EQ(Eval("KVX_SoftUpdate"), "");
}

}  // namespace
