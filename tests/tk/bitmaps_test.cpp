// bitmaps_test.cpp - the two icon bitmaps that BindInterpreter defines.
//
// Needs Tk, and so an X display (DISPLAY); the test command starts a
// headless X server for it.

#include <gtest/gtest.h>
#include <tcl.h>
#include <tk.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>
#include <vector>

#include <tamrin/tkcmds.h>

using namespace tamrin;

namespace {

constexpr const char *STAND_INS = R"tcl(
proc KVXCVS_PackageProvide {tag pfx} {}
proc KVX_SourceInitScript {pfx} {}
)tcl";

// The pixels of a bitmap, row by row (true: set).
std::vector<std::vector<bool>> Pixels(Display *display, Pixmap bitmap, int width, int height) {
    XImage *image = XGetImage(display, bitmap, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), 1, XYPixmap);
    std::vector<std::vector<bool>> rows(static_cast<std::size_t>(height),
                                        std::vector<bool>(static_cast<std::size_t>(width)));
    if (image == nullptr) return rows;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) rows[y][x] = XGetPixel(image, x, y) != 0;
    }
    XDestroyImage(image);
    return rows;
}

TEST(BitmapsTest, IconAndFilledMask) {
    Tcl_Interp *interp = Tcl_CreateInterp();
    ASSERT_EQ(Tcl_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
    ASSERT_EQ(Tk_Init(interp), TCL_OK) << "needs an X display: " << Tcl_GetStringResult(interp);
    ASSERT_EQ(Tcl_EvalEx(interp, STAND_INS, -1, TCL_EVAL_GLOBAL), TCL_OK);
    InitFrameData("bitmaps_test", nullptr);
    ASSERT_EQ(BindInterpreter(interp), TCL_OK) << Tcl_GetStringResult(interp);

    Tk_Window main = Tk_MainWindow(interp);
    Display *display = Tk_Display(main);
    Pixmap icon = Tk_GetBitmap(interp, main, Tk_GetUid("kvxIcon"));
    Pixmap mask = Tk_GetBitmap(interp, main, Tk_GetUid("kvxIconMask"));
    ASSERT_NE(icon, None) << Tcl_GetStringResult(interp);
    ASSERT_NE(mask, None) << Tcl_GetStringResult(interp);
    for (Pixmap bitmap : {icon, mask}) {
        int width = 0, height = 0;
        Tk_SizeOfBitmap(display, bitmap, &width, &height);
        EXPECT_EQ(width, 63);
        EXPECT_EQ(height, 26);
    }

    const auto icon_pixels = Pixels(display, icon, 63, 26);
    const auto mask_pixels = Pixels(display, mask, 63, 26);
    int icon_count = 0, mask_count = 0;
    for (int y = 0; y < 26; ++y) {
        int first = -1, last = -1;
        for (int x = 0; x < 63; ++x) {
            icon_count += icon_pixels[y][x];
            mask_count += mask_pixels[y][x];
            // Every pixel of the icon lies inside the mask.
            EXPECT_TRUE(!icon_pixels[y][x] || mask_pixels[y][x]) << x << "," << y;
            if (mask_pixels[y][x]) {
                if (first < 0) first = x;
                last = x;
            }
        }
        // The mask is filled: each row is one unbroken run.
        ASSERT_GE(first, 0) << "row " << y;
        for (int x = first; x <= last; ++x) EXPECT_TRUE(mask_pixels[y][x]) << x << "," << y;
    }
    // An image, not a blank or a full rectangle.
    EXPECT_GT(icon_count, 150);
    EXPECT_LT(icon_count, mask_count / 2);

    // Tk widgets take the bitmaps by name.
    EXPECT_EQ(Tcl_EvalEx(interp, "label .l -bitmap kvxIcon; winfo reqwidth .l", -1, 0), TCL_OK)
        << Tcl_GetStringResult(interp);
    Tk_FreeBitmap(display, icon);
    Tk_FreeBitmap(display, mask);
    Tcl_DeleteInterp(interp);
}

}  // namespace
