// show_test.cpp - the canvas scripts the frame composes and evaluates.
//
// No display is needed: a plain Tcl interpreter holds a recording stand-in
// command in place of the canvas, which keeps the words of every call, and
// may be told to fail at a given call.  The frame is given its arrow
// length, items and outline directly, so each case states its inputs.

#include <gtest/gtest.h>
#include <tcl.h>

#include <cmath>
#include <string>
#include <vector>

#include <tamrin/display.h>
#include <tamrin/vector.h>
#include "frame/display_access.h"
#include "display_show.h"

using namespace tamrin;

namespace {

// A frame given its arrow length, items and outline directly, and the
// scripts it composes for an item or a segment.
struct Access {
    static void Place(DisplayFrame &frame, float arrow_length,
                      const std::vector<DisplayListItem> &items, const std::vector<Vec3f> &points,
                      int coords = CS_DISPLAY_STANDARD) {
        DisplayFrameAccess::Place(frame, coords, BoundingBox(), items, points);
        DisplayFrameAccess::SetArrowLength(frame, arrow_length);
    }
    static std::string Item(const DisplayFrame &frame, const char *word,
                            const DisplayListItem &item) {
        std::string text(2048, '\0');
        const int len = ComposeItemScript(word, frame.GetItemShape(item), text.data(), text.size());
        text.resize(static_cast<std::size_t>(len));
        return text;
    }
    static std::string Segment(const char *word, const Vec3f &p, const Vec3f &q) {
        std::string text(2048, '\0');
        const int len = ComposeSegmentScript(word, p, q, text.data(), text.size());
        text.resize(static_cast<std::size_t>(len));
        return text;
    }
    static int DrawItem(DisplayFrame &frame, const char *canvas, const DisplayListItem &item) {
        return DisplayFrameAccess::DrawDisplayItem(frame, canvas, item);
    }
};

using Words = std::vector<std::string>;

// A canvas stand-in: records the words after its name, and fails (with
// TCL_ERROR) at call number fail_at, counted from 1; 0 never fails.
struct Recorder {
    std::vector<Words> calls;
    int fail_at = 0;

    static int Command(ClientData data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
        auto *self = static_cast<Recorder *>(data);
        Words words;
        for (int i = 1; i < objc; ++i) words.emplace_back(Tcl_GetString(objv[i]));
        self->calls.push_back(words);
        if (static_cast<int>(self->calls.size()) == self->fail_at) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("stand-in refused", -1));
            return TCL_ERROR;
        }
        return TCL_OK;
    }
};

// The words of each "; "-separated command of a script, canvas name left
// out (the cases use canvas names without "; ").
std::vector<Words> CommandsOf(const std::string &script) {
    std::vector<Words> commands;
    std::size_t start = 0;
    while (start <= script.size() && !script.empty()) {
        std::size_t end = script.find("; ", start);
        if (end == std::string::npos) end = script.size();
        const std::string command = script.substr(start, end - start);
        int argc = 0;
        const char **argv = nullptr;
        EXPECT_EQ(Tcl_SplitList(nullptr, command.c_str(), &argc, &argv), TCL_OK) << command;
        commands.emplace_back(argv + 1, argv + argc);
        Tcl_Free(reinterpret_cast<char *>(argv));
        start = end + 2;
    }
    return commands;
}

class ShowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        interp_ = Tcl_CreateInterp();
        Listen(".c", canvas_);
        frame_.SetTclInterp(interp_);
        frame_.SetMesh(&mesh_);
    }
    void TearDown() override { Tcl_DeleteInterp(interp_); }

    void Listen(const std::string &name, Recorder &recorder) {
        Tcl_CreateObjCommand(interp_, name.c_str(), Recorder::Command, &recorder, nullptr);
    }

    Tcl_Interp *interp_ = nullptr;
    Recorder canvas_;
    EmptyMesh mesh_;
    DisplayFrame frame_;
};

DisplayListItem Item(float px, float py, float vx, float vy, float vz) {
    DisplayListItem item;
    item.position = Vec3f(px, py, 0);
    item.value = Vec3f(vx, vy, vz);
    return item;
}

struct ItemCase {
    const char *what;
    float arrow_length;
    DisplayListItem item;
    const char *script;  // exact text; empty: nothing drawn
};

TEST_F(ShowTest, ItemScriptsAreExactAndEvaluatedWordForWord) {
    const ItemCase cases[] = {
        {"in-plane arrow with a swept-back head", 60, Item(200, 100, 0.6f, -0.8f, 0),
         ".c create line 182 124 218 76 -arrow last -arrowshape {18 24 9}  -width 5 "
         "-fill #000000"},
        {"small arrow: the head length is the trailing distance", 13.98f,
         Item(100.4f, 50.6f, 1, 0, 0),
         ".c create line 93 51 107 51 -arrow last -arrowshape {6 6 2}  -width 1 -fill #000000"},
        {"diamond towards +z, too small for a cross", 20, Item(100, 50, 0, 0, 1),
         ".c create poly 98 50 100 52 102 50 100 48 -fill #0000FE -outline #0000FE -width 0"},
        {"square towards -z with its dot", 60, Item(100, 50, 0, 0, -1),
         ".c create rect 95 45 105 55 -fill #FE0000 -outline #FE0000; "
         ".c create rect 98 48 102 52 -fill #000000 -width 0"},
        {"diamond with its cross, colour entry 255", 60, Item(200, 100, 0, 0.1f, 1),
         ".c create poly 194 100 200 106 206 100 200 94 -fill #0000FE -outline #0000FE -width 1; "
         ".c create line 194 100 206 100 -fill #000000 -width 1; "
         ".c create line 200 106 200 94 -fill #000000 -width 1"},
        {"small square: no dot", 20, Item(10, 10, 0, 0, -1),
         ".c create rect 8 8 12 12 -fill #FE0000 -outline #FE0000"},
        {"diamond at breadth 6: no cross", 40, Item(100, 50, 0, 0, 1),
         ".c create poly 96 50 100 54 104 50 100 46 -fill #0000FE -outline #0000FE -width 1"},
        {"diamond at breadth 7: its cross", 45, Item(100, 50, 0, 0, 1),
         ".c create poly 95 50 100 55 105 50 100 45 -fill #0000FE -outline #0000FE -width 1; "
         ".c create line 95 50 105 50 -fill #000000 -width 1; "
         ".c create line 100 55 100 45 -fill #000000 -width 1"},
        {"square at breadth 6: no dot", 40, Item(100, 50, 0, 0, -1),
         ".c create rect 97 47 103 53 -fill #FE0000 -outline #FE0000"},
        {"square at breadth 7: its dot", 45, Item(100, 50, 0, 0, -1),
         ".c create rect 96 46 104 54 -fill #FE0000 -outline #FE0000; "
         ".c create rect 99 49 101 51 -fill #000000 -width 0"},
        {"zero value", 60, Item(100, 50, 0, 0, 0), ""},
        {"value below the drawing threshold", 60, Item(100, 50, 1e-8f, 0, 0), ""},
    };
    for (const ItemCase &c : cases) {
        SCOPED_TRACE(c.what);
        Access::Place(frame_, c.arrow_length, {c.item}, {});
        EXPECT_EQ(Access::Item(frame_, ".c", c.item), c.script);
        canvas_.calls.clear();
        EXPECT_EQ(frame_.Show(".c"), 0);
        EXPECT_EQ(canvas_.calls, CommandsOf(c.script));
    }
}

// The colour index is ((v.z / |v|) + 1) / 2 * 256 rounded, kept within 0
// to 255; it shows as the arrow's -fill.
TEST_F(ShowTest, ColourIndexFollowsTheOutOfPlaneShare) {
    struct Case {
        float vz_share;  // v.z / |v|
        const char *color;
    } cases[] = {
        {0.0f, "#000000"},     // 128
        {-0.5f, "#7E0000"},    // 64
        {0.5f, "#000080"},     // 192: blue 2 * 192 - 256
        {-0.125f, "#1E0000"},  // 112: red 254 - 224
    };
    for (const Case &c : cases) {
        const float vx = std::sqrt(1.0f - c.vz_share * c.vz_share);
        const DisplayListItem item = Item(100, 100, vx, 0, c.vz_share);
        Access::Place(frame_, 60, {item}, {});
        const std::string script = Access::Item(frame_, ".c", item);
        EXPECT_EQ(script.substr(script.rfind(' ') + 1), c.color) << script;
    }
}

// Under ANGLE colouring the canvas draws the same shapes in the colours
// of the in-plane direction; markers keep a visible detail, and the light
// items (towards +z) a black outline on the white canvas: a marker's
// outline, an arrow's rim under it.  The words are those of the
// out-of-plane cases above but for the colours and the rim.
TEST_F(ShowTest, AngleColouringChangesOnlyTheColours) {
    frame_.SetColouring(DisplayColouring::ANGLE);
    const ItemCase cases[] = {
        {"arrow towards -x", 60, Item(200, 100, -1, 0, 0),
         ".c create line 230 100 170 100 -arrow last -arrowshape {18 24 9}  -width 5 "
         "-fill #00FFFF"},
        {"square towards -z with a white dot", 60, Item(100, 50, 0, 0, -1),
         ".c create rect 95 45 105 55 -fill #000000 -outline #000000; "
         ".c create rect 98 48 102 52 -fill #FFFFFF -width 0"},
        {"white diamond towards +z, too small for a cross: outlined in black", 20,
         Item(100, 50, 0, 0, 1),
         ".c create poly 98 50 100 52 102 50 100 48 -fill #FFFFFF -outline #000000 -width 0"},
        {"nearly white diamond with its cross, outlined in black", 60, Item(200, 100, 0, 0.1f, 1),
         ".c create poly 194 100 200 106 206 100 200 94 -fill #FEFEFF -outline #000000 -width 1; "
         ".c create line 194 100 206 100 -fill #000000 -width 1; "
         ".c create line 200 106 200 94 -fill #000000 -width 1"},
        {"nearly white arrow over its black rim, the arrow's outline", 60,
         Item(200, 100, 0.2f, 0, 1),
         ".c create poly 194.00  97.50 201.78  97.50 201.00  88.50 206.00 100.00 201.00 111.50 "
         "201.78 102.50 194.00 102.50 -fill #000000 -outline #000000 -width 3 -joinstyle round; "
         ".c create line 194 100 206 100 -arrow last -arrowshape {4 5 9}  -width 5 "
         "-fill #FFFAFA"},
    };
    for (const ItemCase &c : cases) {
        SCOPED_TRACE(c.what);
        Access::Place(frame_, c.arrow_length, {c.item}, {});
        EXPECT_EQ(Access::Item(frame_, ".c", c.item), c.script);
        canvas_.calls.clear();
        EXPECT_EQ(frame_.Show(".c"), 0);
        EXPECT_EQ(canvas_.calls, CommandsOf(c.script));
    }
}

TEST_F(ShowTest, EqualOutOfPlaneShareAndInPlaneLengthDrawsAnArrow) {
    // ip = 3 and 0.15 * L = 0.15 * 20 = 3 exactly: not above, so an arrow.
    const float vz = std::sqrt(391.0f);
    const DisplayListItem item = Item(100, 50, 3, 0, vz);
    ASSERT_EQ(static_cast<float>(item.value.Mag()), 20.0f);
    Access::Place(frame_, 1, {item}, {});
    EXPECT_EQ(Access::Item(frame_, ".c", item),
              ".c create line 99 50 102 50 -arrow last -arrowshape {1 1 3}  -width 2 "
              "-fill #0000FE");
    // A shade less in the plane and it is a diamond.
    const DisplayListItem marker = Item(100, 50, 2.99f, 0, vz);
    EXPECT_EQ(Access::Item(frame_, ".c", marker).rfind(".c create poly ", 0), 0u);
}

TEST_F(ShowTest, OutlineIsAnOpenChainOfSegments) {
    const std::vector<Vec3f> boundary = {Vec3f(9.32f, 320, 0), Vec3f(630.32f, 320, 0),
                                         Vec3f(630.32f, 9.00f, 0), Vec3f(9.32f, 9.00f, 0),
                                         Vec3f(9.32f, 320, 0)};
    Access::Place(frame_, 60, {}, boundary);
    EXPECT_EQ(Access::Segment(".c", boundary[0], boundary[1]),
              ".c create line   9.32 320.00 630.32 320.00");
    ASSERT_EQ(frame_.Show(".c"), 0);
    const std::vector<Words> expected = {
        {"create", "line", "9.32", "320.00", "630.32", "320.00"},
        {"create", "line", "630.32", "320.00", "630.32", "9.00"},
        {"create", "line", "630.32", "9.00", "9.32", "9.00"},
        {"create", "line", "9.32", "9.00", "9.32", "320.00"},
    };
    EXPECT_EQ(canvas_.calls, expected);

    // Items first, then the outline.
    canvas_.calls.clear();
    Access::Place(frame_, 60, {Item(200, 100, 0.6f, -0.8f, 0)}, {boundary[0], boundary[1]});
    ASSERT_EQ(frame_.Show(".c"), 0);
    ASSERT_EQ(canvas_.calls.size(), 2u);
    EXPECT_EQ(canvas_.calls[0][1], "line");
    EXPECT_EQ(canvas_.calls[0][6], "-arrow");
    EXPECT_EQ(canvas_.calls[1], expected[0]);
}

TEST_F(ShowTest, NothingToDrawEvaluatesNothing) {
    Access::Place(frame_, 60, {}, {Vec3f(1, 2, 0)});
    EXPECT_EQ(frame_.Show(".c"), 0);
    Access::Place(frame_, 60, {}, {});
    EXPECT_EQ(frame_.Show(".c"), 0);
    EXPECT_TRUE(canvas_.calls.empty());
}

TEST_F(ShowTest, FailingCommandStopsTheDrawing) {
    const std::vector<DisplayListItem> items = {Item(100, 50, 0, 0, -1),  // square and dot
                                                Item(200, 100, 0.6f, -0.8f, 0)};
    const std::vector<Vec3f> outline = {Vec3f(0, 0, 0), Vec3f(10, 0, 0), Vec3f(10, 10, 0)};
    struct Case {
        int fail_at;
        std::size_t calls;
    } cases[] = {
        {1, 1},  // the square: its dot is not drawn either
        {2, 2},  // the dot
        {3, 3},  // the arrow: no outline
        {4, 4},  // the first segment: not the second
    };
    for (const Case &c : cases) {
        canvas_.calls.clear();
        canvas_.fail_at = c.fail_at;
        Access::Place(frame_, 60, items, outline);
        EXPECT_EQ(frame_.Show(".c"), 1) << c.fail_at;
        EXPECT_EQ(canvas_.calls.size(), c.calls) << c.fail_at;
        EXPECT_STREQ(Tcl_GetStringResult(interp_), "stand-in refused");
    }
    // A name that names no command fails at the first command.
    canvas_.fail_at = 0;
    EXPECT_EQ(frame_.Show(".nosuch"), 1);
    EXPECT_EQ(Access::DrawItem(frame_, ".nosuch", items[1]), 1);
    EXPECT_EQ(Access::DrawItem(frame_, ".c", items[1]), 0);
}

// A canvas name is one word whatever it holds: a name made to look like
// more commands, substitutions or a comment only ever names a command, and
// a long one is used whole.
TEST_F(ShowTest, CanvasNameIsOneWordWhateverItHolds) {
    const std::string names[] = {
        ".c; set ::hacked 1",
        ".c [set ::hacked 1]",
        ".c $::hacked",
        "#.c\nset ::hacked 1",
        ".c {",
        ".c\\",
        ".c\\\nset ::hacked 1",
        ".c\"",
        std::string(5000, 'w'),
    };
    Tcl_SetVar(interp_, "::hacked", "0", 0);
    const DisplayListItem square = Item(100, 50, 0, 0, -1);
    Access::Place(frame_, 60, {square, Item(200, 100, 0.6f, -0.8f, 0)},
                  {Vec3f(0, 0, 0), Vec3f(10, 0, 0)});
    // The long name does not fit the stack buffer: it is composed on the heap.
    for (const std::string &name : names) {
        Recorder recorder;
        Listen(name, recorder);
        EXPECT_EQ(frame_.Show(name.c_str()), 0) << name.substr(0, 40);
        EXPECT_EQ(recorder.calls.size(), 4u) << name.substr(0, 40);
        EXPECT_STREQ(Tcl_GetVar(interp_, "::hacked", 0), "0") << name.substr(0, 40);
        Tcl_DeleteCommand(interp_, name.c_str());
    }
    EXPECT_TRUE(canvas_.calls.empty());
}

using ShowDeathTest = ShowTest;

TEST_F(ShowDeathTest, DrawingNeedsInterpreterMeshAndDisplayCoordinates) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Access::Place(frame_, 60, {}, {}, CS_MESH);
    EXPECT_EXIT(frame_.Show(".c"), ::testing::ExitedWithCode(1),
                "Can't draw display list in current \\(0\\) coordinate system");
    Access::Place(frame_, 60, {}, {});
    frame_.SetMesh(nullptr);
    EXPECT_EXIT(frame_.Show(".c"), ::testing::ExitedWithCode(1), "mesh not initialized\\.");
    frame_.SetTclInterp(nullptr);
    EXPECT_EXIT(frame_.Show(".c"), ::testing::ExitedWithCode(1), "tcl_interp not initialized\\.");
}

}  // namespace

// A canvas command written in Tcl that keeps every word it is given sees
// each command's own words afterwards too: the objects a drawing passes on
// are never changed once a command holds on to them.
TEST_F(ShowTest, WordsKeptByATclCommandStayTheirOwn) {
    ASSERT_EQ(Tcl_Eval(interp_, "proc .k {args} { lappend ::kept $args }"), TCL_OK);
    const std::vector<DisplayListItem> items = {Item(200, 100, 0.6f, -0.8f, 0),
                                                Item(100, 50, 0, 0, -1), Item(300, 50, 0, 0.1f, 1),
                                                Item(120, 80, -0.3f, 0.9f, 0.1f)};
    const std::vector<Vec3f> outline = {Vec3f(0, 0, 0), Vec3f(10.5f, 0, 0), Vec3f(10.5f, 7, 0)};
    Access::Place(frame_, 60, items, outline);
    ASSERT_EQ(frame_.Show(".k"), 0);
    std::vector<Words> expected;
    for (const DisplayListItem &item : items)
        for (const Words &w : CommandsOf(Access::Item(frame_, ".k", item))) expected.push_back(w);
    for (std::size_t i = 1; i < outline.size(); ++i)
        for (const Words &w : CommandsOf(Access::Segment(".k", outline[i - 1], outline[i])))
            expected.push_back(w);
    std::vector<Words> kept;
    Tcl_Obj *list = Tcl_GetVar2Ex(interp_, "::kept", nullptr, 0);
    ASSERT_NE(list, nullptr);
    int n = 0;
    Tcl_Obj **commands = nullptr;
    ASSERT_EQ(Tcl_ListObjGetElements(interp_, list, &n, &commands), TCL_OK);
    for (int i = 0; i < n; ++i) {
        int m = 0;
        Tcl_Obj **words = nullptr;
        ASSERT_EQ(Tcl_ListObjGetElements(interp_, commands[i], &m, &words), TCL_OK);
        Words w;
        for (int k = 0; k < m; ++k) w.emplace_back(Tcl_GetString(words[k]));
        kept.push_back(w);
    }
    EXPECT_EQ(kept, expected);
}
