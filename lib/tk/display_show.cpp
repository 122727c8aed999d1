// display_show.cpp - drawing the display frame on a Tk canvas.
//
// What is drawn comes from drawing.h: every canvas item there (an arrow, a
// diamond and its cross lines, a square and its dot, an outline segment)
// becomes one canvas command.  The commands are made of Tcl objects, the
// words shared between commands made once a drawing, and evaluated with
// Tcl_EvalObjv, the first failing one ending the item (and the drawing);
// the canvas name is the command's first word as it is, so a name holding
// blanks, semicolons, brackets or dollar signs only ever names a command,
// never adds one or is substituted.  The same words also print as the
// script text of an item ("; " between its commands) or of a segment, for
// the tests, which evaluate those texts and compare.

#include <tcl.h>

#include <cstdarg>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "display_show.h"
#include <tamrin/drawing.h>

namespace tamrin {

namespace {

constexpr const char *MODULE = "display";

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

// The words of a canvas command after the canvas name, described once for
// both ways of putting them down: printed into a script (the composers) or
// made Tcl objects and evaluated (the drawing).
struct CommandWord {
    enum Kind : unsigned char {
        FIXED,    // text: a word of the command set ("create", "-fill", ...)
        INTEGER,  // value: whole pixels, printed as its digits
        SHAPE,    // shape: an arrow's -arrowshape, one word of three integers
        COLOR,    // color: its text "#RRGGBB"
        DECIMAL   // decimal: printed with two decimals
    };
    Kind kind = FIXED;
    const char *text = nullptr;
    long long value = 0;
    int shape[3] = {};
    DisplayColor color;
    double decimal = 0;
};

// The longest command: a rim's poly, fourteen coordinates and eight option
// words.
constexpr int MAX_COMMAND_WORDS = 24;

struct CommandWords {
    CommandWord word[MAX_COMMAND_WORDS];
    int count = 0;

    void Fixed(const char *text) { Next(CommandWord::FIXED).text = text; }
    void Integer(long long v) { Next(CommandWord::INTEGER).value = v; }
    // The first n points as whole pixels, x then y.
    void Points(const DrawItem &d, int n) {
        for (int k = 0; k < n; ++k) {
            Integer(static_cast<long long>(d.x[k]));
            Integer(static_cast<long long>(d.y[k]));
        }
    }
    void Color(const DisplayColor &c) { Next(CommandWord::COLOR).color = c; }
    // An option word and its value.
    void Option(const char *name, const DisplayColor &c) {
        Fixed(name);
        Color(c);
    }
    void Option(const char *name, int v) {
        Fixed(name);
        Integer(v);
    }
    void Decimal(double v) { Next(CommandWord::DECIMAL).decimal = v; }
    void Shape(int a, int b, int c) {
        CommandWord &w = Next(CommandWord::SHAPE);
        w.shape[0] = a;
        w.shape[1] = b;
        w.shape[2] = c;
    }

  private:
    CommandWord &Next(CommandWord::Kind kind) {
        CommandWord &w = word[count++];
        w.kind = kind;
        return w;
    }
};

// The words of the canvas command of one canvas item.  Marker corners are
// 64-bit integers: a centre far outside the picture (positions are rounded
// with saturation) plus a half size may lie beyond an int.
CommandWords WordsOf(const DrawItem &d) {
    CommandWords w;
    w.Fixed("create");
    switch (d.kind) {
        case DrawItem::ARROW:
            w.Fixed("line");
            w.Points(d, 2);
            w.Fixed("-arrow");
            w.Fixed("last");
            w.Fixed("-arrowshape");
            w.Shape(d.head, d.trail, d.breadth);
            w.Option("-width", d.width);
            w.Option("-fill", d.color);
            break;
        case DrawItem::DIAMOND:
            w.Fixed("poly");
            w.Points(d, 4);
            w.Option("-fill", d.color);
            w.Option("-outline", d.outline);
            w.Option("-width", d.width);
            break;
        case DrawItem::CROSS:
            w.Fixed("line");
            w.Points(d, 2);
            w.Option("-fill", d.color);
            w.Option("-width", d.width);
            break;
        case DrawItem::SQUARE:
        case DrawItem::DOT:
            w.Fixed("rect");
            w.Points(d, 2);
            w.Option("-fill", d.color);
            if (d.kind == DrawItem::SQUARE) {
                w.Option("-outline", d.outline);
            } else {
                w.Fixed("-width");
                w.Fixed("0");
            }
            break;
        case DrawItem::SEGMENT:
            w.Fixed("line");
            for (int k = 0; k < 2; ++k) {
                w.Decimal(d.x[k]);
                w.Decimal(d.y[k]);
            }
            break;
        case DrawItem::RIM:
            w.Fixed("poly");
            for (int k = 0; k < ARROW_CORNERS; ++k) {
                w.Decimal(d.x[k]);
                w.Decimal(d.y[k]);
            }
            w.Option("-fill", d.color);
            w.Option("-outline", d.outline);
            w.Option("-width", d.width);
            w.Fixed("-joinstyle");
            w.Fixed("round");
            break;
    }
    return w;
}

// Appends the script text of the canvas command of one canvas item: the
// words with one blank between them, an arrow's shape in braces followed
// by two blanks, a segment's coordinates six characters wide.
void AppendCommand(BoundedText &text, const char *canvas_word, const DrawItem &d) {
    const CommandWords words = WordsOf(d);
    text.Append("%s", canvas_word);
    for (int i = 0; i < words.count; ++i) {
        const CommandWord &w = words.word[i];
        switch (w.kind) {
            case CommandWord::FIXED:
                text.Append(" %s", w.text);
                break;
            case CommandWord::INTEGER:
                text.Append(" %lld", w.value);
                break;
            case CommandWord::SHAPE:
                text.Append(" {%d %d %d} ", w.shape[0], w.shape[1], w.shape[2]);
                break;
            case CommandWord::COLOR:
                text.Append(" %s", ColorText(w.color).c_str());
                break;
            case CommandWord::DECIMAL:
                text.Append(" %6.2f", w.decimal);
                break;
        }
    }
}

// Puts canvas items down as canvas commands made of Tcl objects and
// evaluated with Tcl_EvalObjv: no command is printed and parsed back into
// words.  The words are those of the script text, word for word: the
// canvas name as it is (the first word, so that it only ever names the
// command that runs), the fixed words and the colours as objects shared
// by the commands, whole pixels as integer objects (whose text is the same
// digits), an arrow's shape as the list of its three integers, a segment's
// coordinates as texts with two decimals.  An integer object that no
// command kept takes the next command's value instead of a new one being
// made.
class CanvasCommands {
  public:
    CanvasCommands(Tcl_Interp *interp, const char *canvas_name)
        : interp_(interp), canvas_(Hold(Tcl_NewStringObj(canvas_name, -1))) {}
    ~CanvasCommands() {
        Tcl_DecrRefCount(canvas_);
        for (Fixed &f : fixed_)
            if (f.obj != nullptr) Tcl_DecrRefCount(f.obj);
        for (Tcl_Obj *obj : integers_)
            if (obj != nullptr) Tcl_DecrRefCount(obj);
        for (Cached &c : colors_)
            if (c.obj != nullptr) Tcl_DecrRefCount(c.obj);
        if (shape_obj_ != nullptr) Tcl_DecrRefCount(shape_obj_);
    }
    CanvasCommands(const CanvasCommands &) = delete;
    CanvasCommands &operator=(const CanvasCommands &) = delete;

    // Evaluates the canvas command of d; TCL_OK or Tcl's error code.
    int Put(const DrawItem &d) {
        const CommandWords words = WordsOf(d);
        Tcl_Obj *objv[MAX_COMMAND_WORDS + 1];
        Tcl_Obj *made[MAX_COMMAND_WORDS];  // objects of this command alone
        int objc = 0, nmade = 0, nints = 0;
        objv[objc++] = canvas_;
        for (int i = 0; i < words.count; ++i) {
            const CommandWord &w = words.word[i];
            switch (w.kind) {
                case CommandWord::FIXED:
                    objv[objc++] = FixedWord(w.text);
                    break;
                case CommandWord::INTEGER:
                    objv[objc++] = Integer(nints++, w.value);
                    break;
                case CommandWord::SHAPE:
                    objv[objc++] = Shape(w.shape);
                    break;
                case CommandWord::COLOR:
                    objv[objc++] = Color(w.color);
                    break;
                case CommandWord::DECIMAL: {
                    char text[64];
                    const int n = std::snprintf(text, sizeof text, "%.2f", w.decimal);
                    objv[objc++] = made[nmade++] = Hold(Tcl_NewStringObj(text, n));
                    break;
                }
            }
        }
        const int code = Tcl_EvalObjv(interp_, objc, objv, 0);
        for (int i = 0; i < nmade; ++i) Tcl_DecrRefCount(made[i]);
        return code;
    }

  private:
    static Tcl_Obj *Hold(Tcl_Obj *obj) {
        Tcl_IncrRefCount(obj);
        return obj;
    }

    // The shared object of a fixed word, a string literal known by its
    // address (a command has fewer fixed words than the table has places).
    Tcl_Obj *FixedWord(const char *text) {
        Fixed *f = fixed_;
        while (f->text != nullptr && f->text != text) ++f;
        if (f->text == nullptr) {
            f->text = text;
            f->obj = Hold(Tcl_NewStringObj(text, -1));
        }
        return f->obj;
    }

    // The integer object of word place `place` set to v: the one of the
    // last command when nothing else holds it, else a new one.
    Tcl_Obj *Integer(int place, long long v) {
        Tcl_Obj *&obj = integers_[place];
        if (obj != nullptr && !Tcl_IsShared(obj)) {
            Tcl_SetWideIntObj(obj, static_cast<Tcl_WideInt>(v));
            return obj;
        }
        if (obj != nullptr) Tcl_DecrRefCount(obj);
        obj = Hold(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(v)));
        return obj;
    }

    // The list object of an arrow's shape; the arrows of a drawing mostly
    // share one.
    Tcl_Obj *Shape(const int (&shape)[3]) {
        if (shape_obj_ == nullptr || shape[0] != shape_[0] || shape[1] != shape_[1] ||
            shape[2] != shape_[2]) {
            if (shape_obj_ != nullptr) Tcl_DecrRefCount(shape_obj_);
            Tcl_Obj *parts[3];
            for (int k = 0; k < 3; ++k) {
                shape_[k] = shape[k];
                parts[k] = Tcl_NewIntObj(shape[k]);
            }
            shape_obj_ = Hold(Tcl_NewListObj(3, parts));
        }
        return shape_obj_;
    }

    // The text object of a colour, kept in a small table by its
    // components: a drawing uses few colours, again and again.
    Tcl_Obj *Color(const DisplayColor &c) {
        Cached &slot = colors_[(c.red * 7u + c.green * 3u + c.blue) % COLOR_PLACES];
        if (slot.obj != nullptr && slot.color == c) return slot.obj;
        if (slot.obj != nullptr) Tcl_DecrRefCount(slot.obj);
        slot.color = c;
        slot.obj = Hold(Tcl_NewStringObj(ColorText(c).c_str(), -1));
        return slot.obj;
    }

    struct Fixed {
        const char *text = nullptr;
        Tcl_Obj *obj = nullptr;
    };
    struct Cached {
        DisplayColor color;
        Tcl_Obj *obj = nullptr;
    };
    static constexpr int COLOR_PLACES = 64;

    Tcl_Interp *const interp_;
    Tcl_Obj *const canvas_;
    Fixed fixed_[MAX_COMMAND_WORDS + 1];  // the last place stays empty
    Tcl_Obj *integers_[MAX_COMMAND_WORDS] = {};
    Cached colors_[COLOR_PLACES];
    int shape_[3] = {};
    Tcl_Obj *shape_obj_ = nullptr;
};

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
    CanvasCommands canvas(tcl_interp, canvas_name);
    DrawItem drawn[MAX_ITEM_DRAWING];
    const int count = ShapeDrawing(GetItemShape(item), drawn);
    for (int k = 0; k < count; ++k) {
        if (canvas.Put(drawn[k]) != TCL_OK) return 1;
    }
    return 0;
}

int DisplayFrame::DrawBoundarySegment(const char *canvas_name, const Vec3f &p, const Vec3f &q) {
    CanvasCommands canvas(tcl_interp, canvas_name);
    return canvas.Put(SegmentDrawing(p, q)) == TCL_OK ? 0 : 1;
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
    // The words shared by the commands are made once for the whole drawing.
    CanvasCommands canvas(tcl_interp, canvas_name);
    return DrawFrameItems(*this,
                          [&](const DrawItem &d) { return canvas.Put(d) == TCL_OK ? 0 : 1; });
}

}  // namespace tamrin
