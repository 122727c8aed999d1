// display_show.cpp - drawing the display frame on a Tk canvas.
//
// Every display-list item is drawn with one to three canvas commands: an
// arrow, or for a value that points mostly out of the drawing plane a
// diamond (towards +z) or a square (towards -z), with a cross or a dot in
// the middle of larger markers, as the frame's GetItemShape describes it;
// then the outline is drawn as line segments.
// An item's script is its commands separated by "; "; each command is
// evaluated as the list of its words, the first failing one ending the
// item.  The canvas name enters every command quoted as one Tcl list
// element, so a name holding blanks, semicolons, brackets or dollar signs
// can only name a command, never add one or be substituted.  Commands are
// composed on the stack; only one longer than the stack buffer (a very long
// canvas name, huge coordinates) goes to the heap, so a name is always
// used whole, never cut.

#include <tcl.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "display_show.h"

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

// The number of canvas commands that draw the shape.
int CommandCount(const DisplayItemShape &s) {
    switch (s.kind) {
        case DisplayItemShape::NOTHING:
            return 0;
        case DisplayItemShape::ARROW:
            return 1;
        case DisplayItemShape::DIAMOND:
            return s.detail ? 3 : 1;
        case DisplayItemShape::SQUARE:
            return s.detail ? 2 : 1;
    }
    return 0;
}

// Appends canvas command number part (0 to CommandCount - 1) of the shape.
// Marker corners are centre plus or minus a half size, summed in 64 bits,
// so that a centre far outside the picture (positions are rounded with
// saturation) cannot overflow.
void AppendCommand(BoundedText &text, const char *canvas_word, const DisplayItemShape &s,
                   int part) {
    const DisplayColorText fill = ColorText(s.color);
    const DisplayColorText detail_fill = ColorText(s.detail_color);
    const char *color = fill.c_str();
    const char *detail = detail_fill.c_str();
    const long long px = s.px, py = s.py, h = s.h, g = s.g;
    switch (s.kind) {
        case DisplayItemShape::NOTHING:
            break;
        case DisplayItemShape::ARROW:
            text.Append(
                "%s create line %d %d %d %d -arrow last -arrowshape {%d %d %d}  -width %d -fill %s",
                canvas_word, s.x0, s.y0, s.x1, s.y1, s.head, s.trail, s.breadth, s.width, color);
            break;
        case DisplayItemShape::DIAMOND:
            if (part == 0) {
                text.Append(
                    "%s create poly %lld %lld %lld %lld %lld %lld %lld %lld -fill %s -outline %s "
                    "-width %d",
                    canvas_word, px - h, py, px, py + h, px + h, py, px, py - h, color, color,
                    s.width / 3);
            } else if (part == 1) {
                text.Append("%s create line %lld %lld %lld %lld -fill %s -width %d", canvas_word,
                            px - h, py, px + h, py, detail, s.width / 3);
            } else {
                text.Append("%s create line %lld %lld %lld %lld -fill %s -width %d", canvas_word,
                            px, py + h, px, py - h, detail, s.width / 3);
            }
            break;
        case DisplayItemShape::SQUARE:
            if (part == 0) {
                text.Append("%s create rect %lld %lld %lld %lld -fill %s -outline %s", canvas_word,
                            px - h, py - h, px + h, py + h, color, color);
            } else {
                text.Append("%s create rect %lld %lld %lld %lld -fill %s -width 0", canvas_word,
                            px - g, py - g, px + g, py + g, detail);
            }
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

// Draws one item, command by command; the first command that fails ends
// it, as it would end the item's script.  0, or 1 after a failure.
int DrawShape(Tcl_Interp *interp, const char *canvas_word, const DisplayItemShape &shape) {
    const int count = CommandCount(shape);
    for (int part = 0; part < count; ++part) {
        const int code = EvaluateCommand(interp, [&](char *buf, std::size_t cap) {
            BoundedText text(buf, cap);
            AppendCommand(text, canvas_word, shape, part);
            return text.Length();
        });
        if (code != TCL_OK) return 1;
    }
    return 0;
}

}  // namespace

int ComposeItemScript(const char *canvas_word, const DisplayItemShape &shape, char *buf,
                      std::size_t cap) {
    BoundedText text(buf, cap);
    for (int part = 0; part < CommandCount(shape); ++part) {
        if (part > 0) text.Append("; ");
        AppendCommand(text, canvas_word, shape, part);
    }
    return text.Length();
}

int ComposeSegmentScript(const char *canvas_word, const Vec3f &p, const Vec3f &q, char *buf,
                         std::size_t cap) {
    BoundedText text(buf, cap);
    text.Append("%s create line %6.2f %6.2f %6.2f %6.2f", canvas_word, static_cast<double>(p.x),
                static_cast<double>(p.y), static_cast<double>(q.x), static_cast<double>(q.y));
    return text.Length();
}

int DisplayFrame::DrawDisplayItem(const char *canvas_name, const DisplayListItem &item) {
    return DrawShape(tcl_interp, CanvasWord(canvas_name).c_str(), GetItemShape(item));
}

int DisplayFrame::DrawBoundarySegment(const char *canvas_name, const Vec3f &p, const Vec3f &q) {
    const std::string word = CanvasWord(canvas_name);
    const int code = EvaluateCommand(tcl_interp, [&](char *buf, std::size_t cap) {
        return ComposeSegmentScript(word.c_str(), p, q, buf, cap);
    });
    return code == TCL_OK ? 0 : 1;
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

    // The name is quoted once for the whole drawing.  The lists are walked
    // by index and each element is copied before it is drawn: a canvas
    // command may run a script that samples the frame again, and the walk
    // must stay inside whatever the lists hold by then.
    const std::string word = CanvasWord(canvas_name);
    for (int i = 0; i < display_list.GetSize(); ++i) {
        const DisplayListItem item = display_list[i];
        if (DrawShape(tcl_interp, word.c_str(), GetItemShape(item)) != 0) {
            return 1;
        }
    }
    // The outline has a handful of segments: each quotes the name again.
    for (int i = 1; i < boundary_list.GetSize(); ++i) {
        const Vec3f p = boundary_list[i - 1], q = boundary_list[i];
        if (DrawBoundarySegment(canvas_name, p, q) != 0) return 1;
    }
    return 0;
}
