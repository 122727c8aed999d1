// display_show.cpp - drawing the display frame on a Tk canvas.
//
// What is drawn comes from drawing.h: every canvas item there (an arrow, a
// diamond and its cross lines, a square and its dot, an outline segment)
// becomes one canvas command, and this file only composes and evaluates
// those commands.  An item's script is its commands separated by "; ";
// each command is evaluated as the list of its words, the first failing
// one ending the item.  The canvas name enters every command quoted as one Tcl list
// element, so a name holding blanks, semicolons, brackets or dollar signs
// can only name a command, never add one or be substituted.  Commands are
// composed on the stack; only one longer than the stack buffer (a very long
// canvas name, huge coordinates) goes to the heap, so a name is always
// used whole, never cut.

#include <tcl.h>

#include <cstdarg>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "display_show.h"
#include <tamrin/drawing.h>

namespace {

constexpr const char *MODULE = "display";

// Scripts of up to this many bytes (terminator included) are composed on
// the stack.
constexpr std::size_t LOCAL_SCRIPT_SIZE = 1024;

// Formats pieces one after the other into a buffer of fixed size.  What
// does not fit is left out, but the length of the whole text is still
// counted, so the caller can tell that it needs a larger buffer.
class BoundedText {
  public:
    BoundedText(char *buf, std::size_t cap) : buf_(buf), cap_(cap) {
        if (cap_ > 0) buf_[0] = '\0';
    }

    void Append(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        const std::size_t room = len_ < cap_ ? cap_ - len_ : 0;
        va_list args;
        va_start(args, fmt);
        const int n = std::vsnprintf(room > 0 ? buf_ + len_ : nullptr, room, fmt, args);
        va_end(args);
        if (n > 0) len_ += static_cast<std::size_t>(n);
    }

    // The length of the whole text, clamped to what an int holds.
    int Length() const {
        constexpr auto max = static_cast<std::size_t>(std::numeric_limits<int>::max());
        return static_cast<int>(len_ < max ? len_ : max);
    }

  private:
    char *buf_;
    std::size_t cap_;
    std::size_t len_ = 0;
};

// The canvas name quoted as a Tcl list element, which is also one command
// word of a script: braces or backslashes as needed, and a leading "#"
// quoted so that the script cannot start with a comment.
std::string CanvasWord(const char *canvas_name) {
    int flags = 0;
    const int max_len = Tcl_ScanElement(canvas_name, &flags);
    std::string word(static_cast<std::size_t>(max_len), '\0');
    const int len = Tcl_ConvertElement(canvas_name, word.data(), flags);
    word.resize(static_cast<std::size_t>(len));
    return word;
}

// Appends the canvas command of one canvas item.  Marker corners print as
// 64-bit integers: a centre far outside the picture (positions are rounded
// with saturation) plus a half size may lie beyond an int.
void AppendCommand(BoundedText &text, const char *canvas_word, const DrawItem &d) {
    const auto n = [&d](const double *v, int k) { return static_cast<long long>(v[k]); };
    const DisplayColorText fill = ColorText(d.color);
    const char *color = fill.c_str();
    switch (d.kind) {
        case DrawItem::ARROW:
            text.Append(
                "%s create line %lld %lld %lld %lld -arrow last -arrowshape {%d %d %d}  "
                "-width %d -fill %s",
                canvas_word, n(d.x, 0), n(d.y, 0), n(d.x, 1), n(d.y, 1), d.head, d.trail, d.breadth,
                d.width, color);
            break;
        case DrawItem::DIAMOND:
            text.Append(
                "%s create poly %lld %lld %lld %lld %lld %lld %lld %lld -fill %s -outline %s "
                "-width %d",
                canvas_word, n(d.x, 0), n(d.y, 0), n(d.x, 1), n(d.y, 1), n(d.x, 2), n(d.y, 2),
                n(d.x, 3), n(d.y, 3), color, color, d.width);
            break;
        case DrawItem::CROSS:
            text.Append("%s create line %lld %lld %lld %lld -fill %s -width %d", canvas_word,
                        n(d.x, 0), n(d.y, 0), n(d.x, 1), n(d.y, 1), color, d.width);
            break;
        case DrawItem::SQUARE:
            text.Append("%s create rect %lld %lld %lld %lld -fill %s -outline %s", canvas_word,
                        n(d.x, 0), n(d.y, 0), n(d.x, 1), n(d.y, 1), color, color);
            break;
        case DrawItem::DOT:
            text.Append("%s create rect %lld %lld %lld %lld -fill %s -width 0", canvas_word,
                        n(d.x, 0), n(d.y, 0), n(d.x, 1), n(d.y, 1), color);
            break;
        case DrawItem::SEGMENT:
            text.Append("%s create line %6.2f %6.2f %6.2f %6.2f", canvas_word, d.x[0], d.y[0],
                        d.x[1], d.y[1]);
            break;
    }
}

// Composes one canvas command with compose(buf, cap), which returns its
// whole length, and evaluates it.  Every word of a composed command is
// either the quoted canvas name or a word of our own, so the text is a
// well-formed Tcl list whose elements are exactly the command's words: it
// is evaluated word by word, which skips the script parser and its line
// bookkeeping and costs about a quarter less than Tcl_EvalEx per command.
// The result is Tcl's completion code.
template <class Compose>
int EvaluateCommand(Tcl_Interp *interp, Compose compose) {
    char local[LOCAL_SCRIPT_SIZE];
    std::unique_ptr<char[]> heap;
    const char *text = local;
    const int len = compose(local, sizeof local);
    if (static_cast<std::size_t>(len) >= sizeof local) {
        if (len == std::numeric_limits<int>::max()) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("canvas command too long to compose", -1));
            return TCL_ERROR;
        }
        heap.reset(new char[static_cast<std::size_t>(len) + 1]);
        compose(heap.get(), static_cast<std::size_t>(len) + 1);
        text = heap.get();
    }
    Tcl_Obj *command = Tcl_NewStringObj(text, len);
    Tcl_IncrRefCount(command);
    int objc = 0;
    Tcl_Obj **objv = nullptr;
    int code = Tcl_ListObjGetElements(interp, command, &objc, &objv);
    if (code == TCL_OK) code = Tcl_EvalObjv(interp, objc, objv, 0);
    Tcl_DecrRefCount(command);
    return code;
}

// Puts one canvas item on the canvas: its command, composed and evaluated.
// TCL_OK or Tcl's error code.
int PutOnCanvas(Tcl_Interp *interp, const char *canvas_word, const DrawItem &d) {
    return EvaluateCommand(interp, [&](char *buf, std::size_t cap) {
        BoundedText text(buf, cap);
        AppendCommand(text, canvas_word, d);
        return text.Length();
    });
}

}  // namespace

int ComposeItemScript(const char *canvas_word, const DisplayItemShape &shape, char *buf,
                      std::size_t cap) {
    DrawItem drawn[MAX_ITEM_DRAWING];
    const int count = ShapeDrawing(shape, drawn);
    BoundedText text(buf, cap);
    for (int k = 0; k < count; ++k) {
        if (k > 0) text.Append("; ");
        AppendCommand(text, canvas_word, drawn[k]);
    }
    return text.Length();
}

int ComposeSegmentScript(const char *canvas_word, const Vec3f &p, const Vec3f &q, char *buf,
                         std::size_t cap) {
    BoundedText text(buf, cap);
    AppendCommand(text, canvas_word, SegmentDrawing(p, q));
    return text.Length();
}

// The first command that fails ends the item, as it would end the item's
// script.
int DisplayFrame::DrawDisplayItem(const char *canvas_name, const DisplayListItem &item) {
    const std::string word = CanvasWord(canvas_name);
    DrawItem drawn[MAX_ITEM_DRAWING];
    const int count = ShapeDrawing(GetItemShape(item), drawn);
    for (int k = 0; k < count; ++k) {
        if (PutOnCanvas(tcl_interp, word.c_str(), drawn[k]) != TCL_OK) return 1;
    }
    return 0;
}

int DisplayFrame::DrawBoundarySegment(const char *canvas_name, const Vec3f &p, const Vec3f &q) {
    const std::string word = CanvasWord(canvas_name);
    return PutOnCanvas(tcl_interp, word.c_str(), SegmentDrawing(p, q)) == TCL_OK ? 0 : 1;
}

int DisplayFrame::Show(const char *canvas_name) {
    if (tcl_interp == nullptr) {
        FatalError(-1, "Show", class_doc, MODULE, 594, "tcl_interp not initialized.");
    }
    if (mesh == nullptr) FatalError(-1, "Show", class_doc, MODULE, 596, "mesh not initialized.");
    if (coords < CS_DISPLAY_STANDARD || coords > CS_DISPLAY_ROT_270) {
        FatalError(-1, "Show", class_doc, MODULE, 603,
                   "Can't draw display list in current (%d) coordinate system", coords);
    }
    // The name is quoted once for the whole drawing.
    const std::string word = CanvasWord(canvas_name);
    return DrawFrameItems(*this, [&](const DrawItem &d) {
        return PutOnCanvas(tcl_interp, word.c_str(), d) == TCL_OK ? 0 : 1;
    });
}
