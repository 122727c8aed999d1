// cairoload.h - Cairo opened when the first picture is made.  Internal to
// the picture renderer; not installed.
//
// The renderer's programs (tolvane, kalvo, the Python module) do not link
// Cairo: linking it loads some twenty libraries at every start, and most
// runs never draw a picture.  CairoApi() opens the library with dlopen the
// first time it is called, on any thread, and resolves every function the
// renderer calls into a table of pointers typed as Cairo's header declares
// them.  When the library or one of its functions is missing, every call
// gives the same failure (naming the library and the loader's reason)
// without trying again.  The library stays open until the process ends.

#ifndef TAMRIN_RENDER_CAIROLOAD_H
#define TAMRIN_RENDER_CAIROLOAD_H

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>

#include <string>

#include "support/dynload.h"

namespace tamrin {

// The shared library opened: Cairo's run-time name.
constexpr const char *CAIRO_LIBRARY = "libcairo.so.2";

// The Cairo functions the renderer calls, named without their "cairo_".
struct CairoFunctions {
    decltype(&cairo_arc_negative) arc_negative = nullptr;
    decltype(&cairo_close_path) close_path = nullptr;
    decltype(&cairo_create) create = nullptr;
    decltype(&cairo_destroy) destroy = nullptr;
    decltype(&cairo_fill) fill = nullptr;
    decltype(&cairo_fill_preserve) fill_preserve = nullptr;
    decltype(&cairo_get_source) get_source = nullptr;
    decltype(&cairo_image_surface_create) image_surface_create = nullptr;
    decltype(&cairo_image_surface_create_for_data) image_surface_create_for_data = nullptr;
    decltype(&cairo_image_surface_get_data) image_surface_get_data = nullptr;
    decltype(&cairo_image_surface_get_stride) image_surface_get_stride = nullptr;
    decltype(&cairo_line_to) line_to = nullptr;
    decltype(&cairo_move_to) move_to = nullptr;
    decltype(&cairo_paint) paint = nullptr;
    decltype(&cairo_pattern_set_filter) pattern_set_filter = nullptr;
    decltype(&cairo_pdf_surface_create_for_stream) pdf_surface_create_for_stream = nullptr;
    decltype(&cairo_pdf_surface_set_metadata) pdf_surface_set_metadata = nullptr;
    decltype(&cairo_rectangle) rectangle = nullptr;
    decltype(&cairo_restore) restore = nullptr;
    decltype(&cairo_save) save = nullptr;
    decltype(&cairo_scale) scale = nullptr;
    decltype(&cairo_select_font_face) select_font_face = nullptr;
    decltype(&cairo_set_font_size) set_font_size = nullptr;
    decltype(&cairo_set_line_cap) set_line_cap = nullptr;
    decltype(&cairo_set_line_join) set_line_join = nullptr;
    decltype(&cairo_set_line_width) set_line_width = nullptr;
    decltype(&cairo_set_source_rgb) set_source_rgb = nullptr;
    decltype(&cairo_set_source_surface) set_source_surface = nullptr;
    decltype(&cairo_show_text) show_text = nullptr;
    decltype(&cairo_status) status = nullptr;
    decltype(&cairo_status_to_string) status_to_string = nullptr;
    decltype(&cairo_stroke) stroke = nullptr;
    decltype(&cairo_surface_destroy) surface_destroy = nullptr;
    decltype(&cairo_surface_finish) surface_finish = nullptr;
    decltype(&cairo_surface_flush) surface_flush = nullptr;
    decltype(&cairo_surface_mark_dirty) surface_mark_dirty = nullptr;
    decltype(&cairo_surface_status) surface_status = nullptr;
    decltype(&cairo_svg_surface_create_for_stream) svg_surface_create_for_stream = nullptr;
    decltype(&cairo_text_extents) text_extents = nullptr;
    decltype(&cairo_transform) transform = nullptr;
    decltype(&cairo_translate) translate = nullptr;
};

// The library loaded, or why it could not be (error: "cannot load
// libcairo.so.2: <the loader's reason>").
using CairoLibrary = FunctionTable<CairoFunctions>;

// Opens the shared library of that name and resolves the functions from
// it.  On failure nothing stays open and error says which library and why
// (a function missing from it is named).  Each call opens it anew: the
// renderer calls it once, through CairoApi.
CairoLibrary LoadCairoLibrary(const char *name);

// CAIRO_LIBRARY loaded by the first call, from any thread; every call gives
// that load's result.  Inline, so that the renderer's many calls through
// Cairo() cost a test of the static's guard each, not a function call.
inline const CairoLibrary &CairoApi() {
    static const CairoLibrary library = LoadCairoLibrary(CAIRO_LIBRARY);
    return library;
}

// The functions of CairoApi(), for use once its error was found empty.
inline const CairoFunctions &Cairo() {
    return CairoApi().call;
}

}  // namespace tamrin

#endif  // TAMRIN_RENDER_CAIROLOAD_H
