// cairoload.cpp - Cairo's functions looked up in the shared library at run
// time.

#include "cairoload.h"

#include <type_traits>

#include "support/dynload.h"

namespace tamrin {

// Builds a table of Cairo function pointers at run time, so that callers reach the library without
// being linked to it. A list pairs each exported name with the address of the pointer it fills,
// and one Resolve call works through that list. The result carries either a filled table with the
// library left open, or an error text that callers must test before they call through the table.
CairoLibrary LoadCairoLibrary(const char *name) {
    CairoLibrary library;
    CairoFunctions &f = library.call;
    // The addresses point into the local result, so resolving through this list writes straight
    // into the table that is returned.
    const LibrarySymbol symbols[] = {
        {"cairo_arc_negative", &f.arc_negative},
        {"cairo_close_path", &f.close_path},
        {"cairo_create", &f.create},
        {"cairo_destroy", &f.destroy},
        {"cairo_fill", &f.fill},
        {"cairo_fill_preserve", &f.fill_preserve},
        {"cairo_get_source", &f.get_source},
        {"cairo_image_surface_create", &f.image_surface_create},
        {"cairo_image_surface_create_for_data", &f.image_surface_create_for_data},
        {"cairo_image_surface_get_data", &f.image_surface_get_data},
        {"cairo_image_surface_get_stride", &f.image_surface_get_stride},
        {"cairo_line_to", &f.line_to},
        {"cairo_move_to", &f.move_to},
        {"cairo_paint", &f.paint},
        {"cairo_pattern_set_filter", &f.pattern_set_filter},
        {"cairo_pdf_surface_create_for_stream", &f.pdf_surface_create_for_stream},
        {"cairo_pdf_surface_set_metadata", &f.pdf_surface_set_metadata},
        {"cairo_rectangle", &f.rectangle},
        {"cairo_restore", &f.restore},
        {"cairo_save", &f.save},
        {"cairo_scale", &f.scale},
        {"cairo_select_font_face", &f.select_font_face},
        {"cairo_set_font_size", &f.set_font_size},
        {"cairo_set_line_cap", &f.set_line_cap},
        {"cairo_set_line_join", &f.set_line_join},
        {"cairo_set_line_width", &f.set_line_width},
        {"cairo_set_source_rgb", &f.set_source_rgb},
        {"cairo_set_source_surface", &f.set_source_surface},
        {"cairo_show_text", &f.show_text},
        {"cairo_status", &f.status},
        {"cairo_status_to_string", &f.status_to_string},
        {"cairo_stroke", &f.stroke},
        {"cairo_surface_destroy", &f.surface_destroy},
        {"cairo_surface_finish", &f.surface_finish},
        {"cairo_surface_flush", &f.surface_flush},
        {"cairo_surface_mark_dirty", &f.surface_mark_dirty},
        {"cairo_surface_status", &f.surface_status},
        {"cairo_svg_surface_create_for_stream", &f.svg_surface_create_for_stream},
        {"cairo_text_extents", &f.text_extents},
        {"cairo_transform", &f.transform},
        {"cairo_translate", &f.translate},
    };
    // Adding a member to CairoFunctions without a row here stops the build, rather than leaving a
    // null pointer to be called later. Only the counts are compared, so pairing each name with its
    // own member rests on the rows.
    static_assert(std::extent_v<decltype(symbols)> == FunctionSlots<CairoFunctions>(),
                  "every member of CairoFunctions has its slot");
    SharedLibrary cairo({name});
    // Opening is not tested separately: a library that could not be opened also ends up here.
    if (!cairo.Resolve(symbols)) {
        library.error = cairo.error();
        return library;
    }
    // The pointers lead into the library's code, which must outlive this local object. Keep comes
    // after the failure return, so only a fully resolved library stays open.
    cairo.Keep();
    return library;
}

}  // namespace tamrin
