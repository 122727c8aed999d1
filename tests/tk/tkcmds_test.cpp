// tkcmds_test.cpp - the message channel, start-up and the thirteen commands
// in a plain Tcl interpreter.
//
// No display is needed: the application procedures the library calls are
// stand-ins that record their calls in ::calls, and a "canvas" is a Tcl
// procedure that records its words in ::drawn.  The bitmaps, which need
// Tk, are tested in bitmaps_test.cpp.

#include <tamrin/tkcmds.h>

#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <tamrin/display.h>
#include "testutil.h"
#include "tkcmds_internal.h"

using namespace tamrin;

namespace {

constexpr const char *STAND_INS = R"tcl(
proc KVXCVS_PackageProvide {tag pfx} { lappend ::calls [list provide $tag $pfx] }
proc KVX_SourceInitScript {pfx} { lappend ::calls [list source $pfx] }
proc KVX_PushCursor {} { lappend ::calls push; return }
proc KVX_SoftUpdate {} { lappend ::calls update; return }
proc KVX_PopCursor {} { lappend ::calls pop; return }
proc KVX_InfoDialog {args} { lappend ::calls [list info {*}$args]; return $::answer }
proc KVX_NonFatalError {args} { lappend ::calls [list warning {*}$args]; return $::answer }
proc KVX_FatalError {args} { lappend ::calls [list error {*}$args]; return $::answer }
proc .c {args} { lappend ::drawn $args }
set answer {}
set DrawFrameCount 0
)tcl";

// A 4 x 3 KVX field, every node (1, 0, 0); extra_header goes into the
// header (an unknown field there is a warning made while the file is read).
std::string KvxField(const std::string &extra_header = "") {
    FieldWriteOptions options;
    options.title = "small";
    options.desc = "tkcmds_test";
    options.meshunit = "m";
    options.valueunit = "A/m";
    std::string text = KvxText(4, 3, 1, std::vector<Vec3f>(12, Vec3f(1, 0, 0)), options);
    // The extra header goes in directly behind the description line, so this text has to match
    // options.desc above. If one is changed, the other must follow, because the position found is
    // used as it is.
    const std::string after = "# Desc: tkcmds_test\n";
    return text.insert(text.find(after) + after.size(), extra_header);
}

// One interpreter, bound once for the whole suite: the module state is
// process-wide, as in the application.
class CommandsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        interp_ = Tcl_CreateInterp();
        ASSERT_EQ(Tcl_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
        ASSERT_EQ(Tcl_EvalEx(interp_, STAND_INS, -1, TCL_EVAL_GLOBAL), TCL_OK);
        InitFrameData("tkcmds_test", "first.vio");
        ASSERT_EQ(BindInterpreter(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
        // The calls made by binding are copied here because SetUp empties ::calls before the first
        // test body runs.
        bind_calls_ = Tcl_GetVar(interp_, "calls", TCL_GLOBAL_ONLY);
        field_ = new TempFile(KvxField(), ".kvx");
    }
    static void TearDownTestSuite() {
        delete field_;
        field_ = nullptr;
    }
    // Every test starts from the same small field in a 640 by 480 frame at angle 0, whatever an
    // earlier test left behind. The list is emptied a second time because ChangeMesh itself
    // records push, update and pop, which would otherwise show up in the test's own expectations.
    void SetUp() override {
        Run("set ::calls {}; set ::drawn {}; set ::answer {}");
        ASSERT_EQ(Code("ChangeMesh " + Quote(field_->path()) + " 640 480 0"), TCL_OK);
        Run("set ::calls {}");
    }

    // Evaluates at global level; the completion code, result in result_.
    static int Code(const std::string &script) {
        const int code = Tcl_EvalEx(interp_, script.c_str(), -1, TCL_EVAL_GLOBAL);
        // The result is copied at once, since the pointer Tcl returns is good only until the
        // interpreter's result next changes.
        result_ = Tcl_GetStringResult(interp_);
        return code;
    }
    // Evaluates a script that must succeed; its result.
    static std::string Run(const std::string &script) {
        // This is EXPECT and not ASSERT because ASSERT can only be used in a function returning
        // void. After a failure the test therefore goes on, with the error message as the returned
        // value.
        EXPECT_EQ(Code(script), TCL_OK) << script << "\n-> " << result_;
        return result_;
    }
    static std::string Quote(const std::string &word) {
        // The string form of a one-element list is that element with Tcl's own quoting, which also
        // reads back as exactly one word of a command. For example, a b becomes {a b}. The
        // reference is held until the string has been copied out, and releasing it then frees the
        // list.
        Tcl_Obj *obj = Tcl_NewListObj(0, nullptr);
        Tcl_IncrRefCount(obj);
        Tcl_ListObjAppendElement(nullptr, obj, Tcl_NewStringObj(word.c_str(), -1));
        std::string quoted = Tcl_GetString(obj);
        Tcl_DecrRefCount(obj);
        return quoted;
    }
    // The frame's settings as the Get commands report them.
    static std::string FrameState() {
        // The commands write into the global variables r, s, w, h and k, since Run evaluates at
        // global level. Later scripts may read them, and any call here refreshes them. Joining the
        // five values into one list lets a test compare the whole state before and after as a
        // single string.
        return Run(
            "GetFrameRotation r; GetFrameSubsampling s; GetFrameSize w h; GetFrameScale k; "
            "list $r $s $w $h $k");
    }

    static Tcl_Interp *interp_;
    // Each call of Code, and so of Run, FrameState and Quote-built scripts passed to them,
    // replaces this text. A test that checks an error message has to do so before it evaluates
    // anything else.
    static std::string result_;
    static TempFile *field_;
    static std::string bind_calls_;
};

Tcl_Interp *CommandsTest::interp_ = nullptr;
std::string CommandsTest::result_;
TempFile *CommandsTest::field_ = nullptr;
std::string CommandsTest::bind_calls_;

TEST_F(CommandsTest, BindingLoadsThePackageAndStartsInStandardRotation) {
    // The expected text is a Tcl list of two calls, each itself a list. The package tag contains a
    // blank, so Tcl puts it in braces.
    EXPECT_EQ(bind_calls_, "{provide {^Name: Tamrin-0_0a0^} tmn} {source tmn}");
    for (const char *name :
         {"GetFirstFileName", "GetMeshName", "GetMeshIncrement", "ChangeMesh", "DrawFrame",
          "GetFrameRotation", "SetFrameRotation", "GetFrameSubsampling", "SetFrameSubsampling",
          "GetFrameSize", "SetFrameSize", "GetFrameScale", "SetFrameScale"}) {
        // info commands returns the name itself when such a command exists and an empty string
        // when it does not, so comparing with the name is a test of existence.
        EXPECT_EQ(Run(std::string("info commands ") + name), name);
    }
    EXPECT_EQ(Run("GetFirstFileName"), "first.vio");
    EXPECT_EQ(Run("GetFrameRotation r; set r"), "0");
}

// The count in each message leaves out the command's own name, so "GetMeshIncrement x y" reports
// 2. The texts are compared exactly, including those that say "should be" where others say "must
// be".
TEST_F(CommandsTest, EveryWrongCountMessage) {
    struct Case {
        const char *call;
        const char *message;
    } cases[] = {
        {"GetFirstFileName x",
         "GetFirstFileName must be called with no arguments (1 arguments passed)"},
        {"GetMeshName x", "GetMeshName must be called with no arguments (1 arguments passed)"},
        {"GetMeshIncrement x y",
         "GetMeshIncrement must be called with no arguments (2 arguments passed)"},
        {"ChangeMesh f 640 480",
         "ChangeMesh must be called with 4 arguments: mesh_filename frame_width frame_height "
         "rotation_degrees (3 arguments passed)"},
        {"ChangeMesh f 640 480 0 0",
         "ChangeMesh must be called with 4 arguments: mesh_filename frame_width frame_height "
         "rotation_degrees (5 arguments passed)"},
        {"DrawFrame", "DrawFrame must be called with 1 argument: canvas_name (0 arguments passed)"},
        {"GetFrameRotation",
         "GetFrameRotation must be called with 1 argument: name of Tk's Frame Rotation variable "
         "(0 arguments passed)"},
        {"SetFrameRotation 1 2",
         "SetFrameRotation must be called with 1 argument: new_rotation_angle (2 arguments "
         "passed)"},
        {"GetFrameSubsampling",
         "GetFrameSubsampling must be called with 1 argument: name of Tk's Subsample variable "
         "(0 arguments passed)"},
        {"SetFrameSubsampling",
         "SetFrameSubsampling must be called with 1 argument: new_sample_step (0 arguments "
         "passed)"},
        {"GetFrameSize w",
         "GetFrameSize should be called with 2 arguments: name of framewidth & frameheight "
         "variables. (1 arguments passed)"},
        {"SetFrameSize 1 2 3",
         "SetFrameSize should be called with 2 arguments: ImageWidth & ImageHeight. (3 arguments "
         "passed)"},
        {"GetFrameScale",
         "GetFrameScale must be called with 1 argument: name of Tk's FrameScale variable (0 "
         "arguments passed)"},
        {"SetFrameScale",
         "SetFrameScale must be called with 1 argument: new_scale (0 arguments passed)"},
        {"GetColorMap x", "GetColorMap must be called with no arguments (1 arguments passed)"},
        {"GetColorWheel",
         "GetColorWheel must be called with 1 argument: count (0 arguments passed)"},
        {"GetFrameColouring x",
         "GetFrameColouring must be called with no arguments (1 arguments passed)"},
        {"SetFrameColouring",
         "SetFrameColouring must be called with 1 argument: outofplane|angle (0 arguments passed)"},
        {"GetMeshDimensions x",
         "GetMeshDimensions must be called with no arguments (1 arguments passed)"},
        {"GetFrameLayer x", "GetFrameLayer must be called with no arguments (1 arguments passed)"},
        {"SetFrameLayer",
         "SetFrameLayer must be called with 1 argument: layer (0 arguments passed)"},
        {"GetMeshValue 1",
         "GetMeshValue must be called with 2 arguments: X Y (1 arguments passed)"},
    };
    const std::string before = FrameState();
    for (const Case &c : cases) {
        EXPECT_EQ(Code(c.call), TCL_ERROR) << c.call;
        // The message is checked before errorCode is read, because that read goes through Run and
        // overwrites result_.
        EXPECT_EQ(result_, c.message);
        EXPECT_EQ(Run("set ::errorCode"), "TAMRIN ARGUMENT COUNT") << c.call;
    }
    // A wrong count is refused before anything happens: the frame keeps its settings, and neither
    // the cursor nor a dialog procedure has been called.
    EXPECT_EQ(FrameState(), before);
    EXPECT_EQ(Run("set ::calls"), "");
}

TEST_F(CommandsTest, MeshNameAndIncrement) {
    EXPECT_EQ(Run("GetMeshName"), field_->path());
    EXPECT_EQ(Run("GetMeshIncrement"), "1.000000");
}

// The size and angle given here differ from the current ones, so an unchanged state shows that
// they are dropped together with the empty name. Not even the cursor is pushed.
TEST_F(CommandsTest, ChangeMeshWithAnEmptyNameDoesNothing) {
    const std::string before = FrameState();
    EXPECT_EQ(Run("ChangeMesh {} 100 100 90"), "");
    EXPECT_EQ(Run("GetMeshName"), field_->path());
    EXPECT_EQ(FrameState(), before);
    EXPECT_EQ(Run("set ::calls"), "");
}

TEST_F(CommandsTest, ChangeMeshOnAMissingFileGivesTheEmptyMesh) {
    const std::string missing = field_->path() + ".missing";
    // The command itself succeeds. The failure to read is visible only through the warning and
    // through the mesh that is there afterwards.
    EXPECT_EQ(Code("ChangeMesh " + Quote(missing) + " 640 480 0"), TCL_OK);
    const std::string calls = Run("set ::calls");
    // With -index 0, lsearch compares the first word of each entry, which finds the warnings among
    // bare words such as push. Without -inline it gives positions, so llength counts them; with
    // -inline it gives the entry, whose word 1 is the message.
    EXPECT_EQ(Run("llength [lsearch -all -index 0 $::calls warning]"), "1") << calls;
    EXPECT_NE(Run("lindex [lsearch -inline -index 0 $::calls warning] 1").find(missing),
              std::string::npos)
        << calls;
    EXPECT_EQ(Run("lindex $::calls 0"), "push");
    EXPECT_EQ(Run("lindex $::calls 1"), "update");
    // The cursor is restored last, after the warning, so a failed read does not leave it pushed.
    EXPECT_EQ(Run("lindex $::calls end"), "pop");
    EXPECT_EQ(Run("GetMeshName"), "<empty>");
    EXPECT_EQ(Run("GetMeshIncrement"), "1.000000");
}

TEST_F(CommandsTest, FileNamesThatAreNotTextInTheLocaleOpenByTheirBytes) {
    // In a UTF-8 locale the bytes FF FE of a command-line name become other
    // characters in Tcl, which would go out again as other bytes; the name
    // comes back to ChangeMesh by its own bytes, from the first file name
    // and from a command-line word alike.
    Tcl_Encoding saved = Tcl_GetEncoding(nullptr, nullptr);
    ASSERT_EQ(Tcl_SetSystemEncoding(interp_, "utf-8"), TCL_OK);
    TempFile file(KvxField(), "bad\xff\xfe.kvx");
    InitFrameData("tkcmds_test", file.path().c_str());
    Tcl_Obj *word = NewFileNameObj(file.path().c_str());
    Tcl_SetVar2Ex(interp_, "word", nullptr, word, TCL_GLOBAL_ONLY);
    // The third name depends on the passes before it: GetMeshName returns the name of the mesh
    // loaded by the previous pass, so it checks that the name survives a full round trip through
    // the module.
    for (const char *name : {"[GetFirstFileName]", "$word", "[GetMeshName]"}) {
        Run("set ::calls {}");
        EXPECT_EQ(Code(std::string("ChangeMesh ") + name + " 640 480 0"), TCL_OK) << result_;
        // Exactly these three entries mean that no warning was raised between push and pop.
        EXPECT_EQ(Run("set ::calls"), "push update pop") << name;
        EXPECT_NE(Run("GetMeshName"), "<empty>") << name;
    }
    // The first file name and the system encoding are process-wide, so both are put back for the
    // tests that follow. Tcl_GetEncoding gave a reference that has to be released, but only after
    // its name has been used to restore the encoding.
    InitFrameData("tkcmds_test", "first.vio");
    Tcl_SetSystemEncoding(interp_, Tcl_GetEncodingName(saved));
    Tcl_FreeEncoding(saved);
}

// Only the leading number of the text counts: 90xyz gives 90, a blank and a plus sign before 270
// are accepted, and abc gives 0. Whole turns drop out, so 405 is 45 past a full turn and gives 90,
// just as 45 does.
TEST_F(CommandsTest, RotationsFromAngles) {
    struct Case {
        const char *angle;
        const char *rotation;
    } cases[] = {{"45", "90"},   {"44.9", "0"},   {"-90", "270"},  {"405", "90"},
                 {"180", "180"}, {"-135", "180"}, {"315", "0"},    {"720", "0"},
                 {"abc", "0"},   {"90xyz", "90"}, {" +270", "270"}};
    const std::string file = Quote(field_->path());
    for (const Case &c : cases) {
        Run("ChangeMesh " + file + " 640 480 " + Quote(c.angle));
        EXPECT_EQ(Run("GetFrameRotation r; set r"), c.rotation) << "ChangeMesh " << c.angle;
        // The rotation goes back to 0 between the two checks. Otherwise SetFrameRotation could
        // appear to work on the value ChangeMesh had just left.
        Run("ChangeMesh " + file + " 640 480 0");
        Run("SetFrameRotation " + Quote(c.angle));
        EXPECT_EQ(Run("GetFrameRotation r; set r"), c.rotation) << "SetFrameRotation " << c.angle;
    }
}

TEST_F(CommandsTest, VariablesAreSetWhereTheCommandIsCalled) {
    // Other tests leave a global r behind, so it is removed first; catch covers the case where
    // there is none. The variable must then appear only inside the procedure, which is the scope
    // that called GetFrameRotation.
    Run("catch {unset ::r}");
    Run("proc readRotation {} { SetFrameRotation 270; GetFrameRotation r; return $r }");
    EXPECT_EQ(Run("readRotation"), "270");
    EXPECT_EQ(Run("info exists ::r"), "0");
}

TEST_F(CommandsTest, NumberFormatsOfTheGetCommands) {
    Run("ChangeMesh " + Quote(field_->path()) + " 640 480 0");
    const std::string size = Run("GetFrameSize w h; list $w $h");
    // Sizes are right-aligned in four characters, so a leading blank means at most three digits.
    // The step and scale below use eight characters: seven blanks before 2, six before 40.
    EXPECT_EQ(Run("string length $w"), "4") << size;
    EXPECT_EQ(Run("string index $w 0"), " ") << size;
    EXPECT_EQ(Run("string length $h"), "4") << size;
    Run("SetFrameSubsampling 2");
    EXPECT_EQ(Run("GetFrameSubsampling s; set s"), "       2");
    EXPECT_EQ(Run("SetFrameScale 40; GetFrameScale k; set k"), "      40");
}

TEST_F(CommandsTest, SetFrameSizeToTheSameSizeChangesNothing) {
    const std::string before = FrameState();
    // The values go back just as they were read, with their leading blanks, so this also shows
    // that SetFrameSize accepts the padded form.
    EXPECT_EQ(Run("GetFrameSize w h; SetFrameSize $w $h"), "");
    EXPECT_EQ(FrameState(), before);
    EXPECT_EQ(Run("SetFrameSize [expr {2 * $w}] [expr {2 * $h}]"), "");
    EXPECT_NE(FrameState(), before);
}

TEST_F(CommandsTest, SignAndRefusalOfScaleAndStep) {
    const std::string before = FrameState();
    // Zero and negative scales are both errors, but only the negative one has a message. For the
    // sampling step zero is accepted, as the last case shows.
    EXPECT_EQ(Code("SetFrameScale 0"), TCL_ERROR);
    EXPECT_EQ(result_, "");
    EXPECT_EQ(Code("SetFrameScale -1"), TCL_ERROR);
    EXPECT_EQ(result_, "Scale must be >= 0.0");
    EXPECT_EQ(Code("SetFrameSubsampling -0.5"), TCL_ERROR);
    EXPECT_EQ(result_, "Sample step must be >= 0.0");
    EXPECT_EQ(FrameState(), before);
    // abc reads as 0: the frame is asked for its finest sampling.
    EXPECT_EQ(Code("SetFrameSubsampling abc"), TCL_OK) << result_;
    EXPECT_EQ(Run("GetFrameSubsampling s; set s"), "       1");
}

// Numbers that are not finite, in double or once narrowed to single
// precision, never reach the frame.
TEST_F(CommandsTest, NonFiniteNumbersAreRefusedByEveryCommand) {
    // 1e999 is already too large for a double, while 1e300 is a finite double that overflows only
    // when narrowed to float. Both have to be refused.
    const char *values[] = {"nan", "inf", "-inf", "1e999", "-1e999", "1e300", "Infinity"};
    const char *calls[] = {
        "ChangeMesh F %s 480 0", "ChangeMesh F 640 %s 0",  "ChangeMesh F 640 480 %s",
        "SetFrameRotation %s",   "SetFrameSubsampling %s", "SetFrameSize %s 480",
        "SetFrameSize 640 %s",   "SetFrameScale %s",
    };
    const std::string before = FrameState();
    const std::string file = Quote(field_->path());
    for (const char *call : calls) {
        for (const char *value : values) {
            std::string script = call;
            script.replace(script.find("%s"), 2, value);
            // The blanks around F are part of the search, so the F inside names such as
            // SetFrameSize is left alone.
            if (script.find(" F ") != std::string::npos)
                script.replace(script.find(" F "), 3, " " + file + " ");
            EXPECT_EQ(Code(script), TCL_ERROR) << script;
            const std::string command = script.substr(0, script.find(' '));
            EXPECT_EQ(result_.rfind(command + ": ", 0), 0u) << script << " -> " << result_;
            EXPECT_NE(result_.find(value), std::string::npos) << result_;
        }
    }
    EXPECT_EQ(FrameState(), before);
    // The empty list shows that ChangeMesh refuses such a number before it pushes the cursor.
    EXPECT_EQ(Run("set ::calls"), "");
}

TEST_F(CommandsTest, DrawFrameClearsCountsAndDraws) {
    // The counter runs on across tests, so only its growth by one can be checked.
    const int count = std::stoi(Run("set DrawFrameCount"));
    EXPECT_EQ(Run("DrawFrame .c"), "");
    EXPECT_EQ(Run("lindex $::drawn 0"), "delete all");
    // 4 x 3 arrows and the four outline segments.
    EXPECT_EQ(Run("llength $::drawn"), "17");
    // lsearch matches by glob pattern here. Outline segments are also "create line" commands but
    // have no -arrow option, so only arrows are counted.
    EXPECT_EQ(Run("llength [lsearch -all $::drawn {create line * -arrow last *}]"), "12");
    EXPECT_EQ(Run("set DrawFrameCount"), std::to_string(count + 1));
    EXPECT_EQ(Run("set ::calls"), "push update pop");
}

TEST_F(CommandsTest, DrawFrameOnSomethingThatIsNotACanvas) {
    const int count = std::stoi(Run("set DrawFrameCount"));
    EXPECT_EQ(Code("DrawFrame .nosuch"), TCL_ERROR);
    EXPECT_EQ(result_, "Error from myFrame.Show(.nosuch)");
    // The count goes up and the cursor is popped even though the drawing failed.
    EXPECT_EQ(Run("set DrawFrameCount"), std::to_string(count + 1));
    EXPECT_EQ(Run("set ::calls"), "push update pop");
}

// A canvas name is one word in every composed script: it can name a
// command but never add one, and a long one is used whole.
TEST_F(CommandsTest, DrawFrameCanvasNameNeverRunsAsScript) {
    // Names without "::", so that each can also name a procedure.
    Run("set hacked 0");
    const std::string names[] = {".c; set hacked 1", ".c [set hacked 1]", "$hacked", "{",
                                 std::string(5000, 'n')};
    for (const std::string &name : names) {
        // Each name is tried twice. While no command has that name, the call fails and the message
        // carries the name whole; once a procedure with exactly that name exists, the same call
        // reaches it with all 17 commands.
        EXPECT_EQ(Code("DrawFrame " + Quote(name)), TCL_ERROR) << name.substr(0, 40);
        EXPECT_EQ(result_, "Error from myFrame.Show(" + name + ")");
        Run("proc " + Quote(name) + " {args} { lappend ::named $args }; set ::named {}");
        EXPECT_EQ(Code("DrawFrame " + Quote(name)), TCL_OK) << result_;
        EXPECT_EQ(Run("llength $::named"), "17");
        Run("rename " + Quote(name) + " {}");
    }
    EXPECT_EQ(Run("set hacked"), "0");
}

// While ChangeMesh reads, a report procedure may ask for the mesh name or
// draw: it sees the mesh that was there, never a deleted one.
TEST_F(CommandsTest, ReportsDuringTheReadSeeALiveMesh) {
    TempFile odd(KvxField("# bogusfield: 1\n"), ".kvx");
    Run("rename KVX_NonFatalError saved_NonFatalError");
    Run("proc KVX_NonFatalError {args} { lappend ::during [GetMeshName] [DrawFrame .c] }");
    Run("set ::during {}");
    const int code = Code("ChangeMesh " + Quote(odd.path()) + " 640 480 0");
    Run("rename KVX_NonFatalError {}; rename saved_NonFatalError KVX_NonFatalError");
    EXPECT_EQ(code, TCL_OK) << result_;
    // The list holds one pair, so there was one report: the old mesh's name, then the empty result
    // of a DrawFrame that succeeded in the middle of the read.
    EXPECT_EQ(Run("set ::during"), Quote(field_->path()) + " {}");
    EXPECT_EQ(Run("GetMeshName"), odd.path());
    // The nested DrawFrame has already added its commands to ::drawn, so the list is emptied
    // before the new mesh is counted.
    Run("set ::drawn {}");
    EXPECT_EQ(Run("DrawFrame .c; llength $::drawn"), "17");
}

// Codes 1 to 4 stand for 0, 90, 180 and 270 degrees. Angles halfway between two quarter turns go
// away from zero: 45 is half a quarter turn and becomes one, giving 2, while -45 becomes minus
// one, giving 4. So 315 and -45 point the same way yet give different codes, 1 and 4.
TEST(AngleToCoordsTest, NearestQuarterTurn) {
    struct Case {
        float angle;
        int coords;
    } cases[] = {{0, 1},      {45, 2},   {44.9f, 1}, {315, 1}, {-45, 4},
                 {-44.9f, 1}, {-135, 3}, {360, 1},   {720, 1}, {405, 2},
                 {-90, 4},    {90, 2},   {180, 3},   {270, 4}, {135, 3}};
    for (const Case &c : cases) EXPECT_EQ(AngleToCoords(c.angle), c.coords) << c.angle;
    // No quadrant: the caller refuses such angles; the code stays valid.
    const int odd = AngleToCoords(std::numeric_limits<float>::quiet_NaN());
    // A code outside this range would make CoordsToAngle end the process, as the next test shows.
    EXPECT_TRUE(odd >= 1 && odd <= 4);
}

TEST(CoordsToAngleTest, AnglesAndTheFatalReport) {
    const float angles[] = {0, 0, 90, 180, 270};
    // Codes 0 and 1 both give 0 degrees.
    for (int code = 0; code <= 4; ++code) EXPECT_EQ(CoordsToAngle(code), angles[code]);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CoordsToAngle(5), ::testing::ExitedWithCode(1),
                "Unrecognized or illegal coordinate system \\(5\\) detected in CoordsToAngle\\(\\) "
                "\\(File tkcmds\\)");
}

// The message channel: each argument one word, whatever it holds.
class MessageTest : public CommandsTest {};

TEST_F(MessageTest, MessagesArriveUnchanged) {
    const std::string messages[] = {
        "close } brace",
        "open { brace",
        "[exec touch hacked]",
        "$dollar ${x}",
        "back\\slash",
        "line\nends\r\n",
        "\"quoted\"",
        "  blanks  ",
        "",
        std::string(5000, 'm') + "}{[$",
    };
    for (const std::string &message : messages) {
        Run("set ::calls {}");
        TkMessage(MSG_WARNING, message.c_str(), 0);
        ASSERT_EQ(Run("llength $::calls"), "1");
        // The four words are the kind, the message, an empty word and the code. A message split or
        // substituted on its way would change this count or the text compared below.
        EXPECT_EQ(Run("llength [lindex $::calls 0]"), "4");
        EXPECT_EQ(Run("lindex $::calls 0 1"), message);
        EXPECT_EQ(Run("lrange [lindex $::calls 0] 2 end"), "{} 0");
    }
    // Through a report: the text after the prefix is the message.
    Run("set ::calls {}");
    PlainNonFatalError("%s", "a } [b] $c");
    EXPECT_EQ(Run("lindex $::calls 0 1"), "a } [b] $c");
    // One of the messages contains a command that would create this file if the text were ever
    // evaluated.
    EXPECT_FALSE(std::ifstream("hacked").good());
}

TEST_F(MessageTest, TypesAndResults) {
    Run("set ::answer 2");
    EXPECT_EQ(TkMessage(MSG_ERROR, "bad", -1), 2);
    EXPECT_EQ(Run("lindex $::calls end"), "error bad {} -1");
    // The braces keep the blank in front of -7x. The answer is read as a leading integer, so this
    // gives -7, and abc below gives 0.
    Run("set ::answer { -7x}");
    EXPECT_EQ(TkMessage(MSG_WARNING, "w", 0), -7);
    Run("set ::answer abc");
    // A type outside the known ones goes to the fatal dialog with the original text wrapped in the
    // report, and with code 1 in place of the 0 passed in.
    EXPECT_EQ(TkMessage(static_cast<MessageType>(3), "m", 0), 0);
    EXPECT_EQ(
        Run("lindex $::calls end"),
        "error {Unknown MessageType (3) detected in TkMessage(); Associated message: m} {} 1");

    Run("set ::calls {}");
    TkMessage(MSG_INFO, "one", 0);
    TkMessage(MSG_INFO, "two", 0);
    const std::string first = Run("lindex $::calls 0 1");
    ASSERT_EQ(first.rfind(".kvxInfo", 0), 0u);
    // Each information message gets a window name with the next number. Earlier messages may have
    // used some numbers, so the start is read from the first name, after the 8 characters of
    // ".kvxInfo".
    const int n = std::stoi(first.substr(8));
    EXPECT_EQ(Run("lindex $::calls 0"), "info " + first + " {} info one {}");
    EXPECT_EQ(Run("lindex $::calls 1"),
              "info .kvxInfo" + std::to_string(n + 1) + " {} info two {}");
}

// The exit handler is registered for Tcl versions above 7.4 only.  Each
// case binds a fresh interpreter in a child process, whose exit status
// tells whether the handler was registered.
TEST(ExitHandlerTest, RegisteredAboveTcl74) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *version;
        bool registered;
    } cases[] = {{"7.4", false}, {"7.3", false}, {"6", false},
                 {"7.5", true},  {"8.6", true},  {"10.0", true}};
    for (const Case &c : cases) {
        // The child exits with 3 when the handler is registered, 4 when it is not and 5 when
        // binding fails, so a failed binding cannot pass for either answer. The version is
        // overwritten after the interpreter is made, since Tcl sets tcl_version itself, and before
        // binding, which reads it.
        EXPECT_EXIT(
            {
                Tcl_Interp *interp = Tcl_CreateInterp();
                Tcl_EvalEx(interp, STAND_INS, -1, TCL_EVAL_GLOBAL);
                Tcl_SetVar(interp, "tcl_version", c.version, TCL_GLOBAL_ONLY);
                InitFrameData("exit handler", nullptr);
                const int code = BindInterpreter(interp);
                std::exit(code != TCL_OK ? 5 : FrameDataExitHandlerRegistered() ? 3 : 4);
            },
            ::testing::ExitedWithCode(c.registered ? 3 : 4), "")
            << c.version;
    }
}

TEST(BindInterpreterTest, FailingPackageLineLeavesTheCommandsWorking) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Tcl_Interp *interp = Tcl_CreateInterp();
            InitFrameData("no package", nullptr);
            const int code = BindInterpreter(interp);
            const std::string message = Tcl_GetStringResult(interp);
            const bool ok = code == TCL_ERROR &&
                            message.find("KVXCVS_PackageProvide") != std::string::npos &&
                            !FrameDataExitHandlerRegistered() &&
                            Tcl_EvalEx(interp, "GetFirstFileName", -1, 0) == TCL_OK &&
                            std::string(Tcl_GetStringResult(interp)).empty() &&
                            Tcl_EvalEx(interp, "GetMeshName", -1, 0) == TCL_OK &&
                            std::string(Tcl_GetStringResult(interp)) == "<empty>";
            std::exit(ok ? 3 : 4);
        },
        ::testing::ExitedWithCode(3), "");
}

}  // namespace
