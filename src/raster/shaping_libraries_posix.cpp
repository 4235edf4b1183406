// The text road's shaping libraries (HarfBuzz, which pulls in GLib and
// Graphite, and FriBidi), loaded on the first text receipt rather than by
// the dynamic loader at start (base/library_posix.h). Every function
// raster/text.cpp calls is defined here with the header's own signature (the
// compiler checks each against it) and forwards to the library's symbol.
//
// A library or symbol that cannot be loaded makes its functions return zero
// (no blob, no buffer, no glyphs): the text is not drawn. The reason is on
// stderr.
//
// Add a function here when the text road starts calling a new one: the link
// fails until it is listed.
#include <fribidi.h>
#include <hb.h>

#include "base/library_posix.h"
#include "raster/text.h"

namespace {

HUB_LAZY_LIBRARY(HarfBuzz, "libharfbuzz.so.0")
HUB_LAZY_LIBRARY(FriBidi, "libfribidi.so.0")

}  // namespace

void raster::PreloadText() {
  (void)HarfBuzz();
  (void)FriBidi();
}

// X(return type, name, (parameters), (arguments)), by library.
#define HUB_HB_FUNCTIONS(X)                                                                        \
  X(hb_blob_t*, hb_blob_create,                                                                    \
    (const char* a0, unsigned int a1, hb_memory_mode_t a2, void* a3, hb_destroy_func_t a4),        \
    (a0, a1, a2, a3, a4))                                                                          \
  X(void, hb_blob_destroy, (hb_blob_t * a0), (a0))                                                 \
  X(void, hb_buffer_add_utf32,                                                                     \
    (hb_buffer_t * a0, const uint32_t* a1, int a2, unsigned int a3, int a4), (a0, a1, a2, a3, a4)) \
  X(void, hb_buffer_clear_contents, (hb_buffer_t * a0), (a0))                                      \
  X(hb_buffer_t*, hb_buffer_create, (), ())                                                        \
  X(void, hb_buffer_destroy, (hb_buffer_t * a0), (a0))                                             \
  X(hb_glyph_info_t*, hb_buffer_get_glyph_infos, (hb_buffer_t * a0, unsigned int* a1), (a0, a1))   \
  X(hb_glyph_position_t*, hb_buffer_get_glyph_positions, (hb_buffer_t * a0, unsigned int* a1),     \
    (a0, a1))                                                                                      \
  X(void, hb_buffer_set_direction, (hb_buffer_t * a0, hb_direction_t a1), (a0, a1))                \
  X(void, hb_buffer_set_script, (hb_buffer_t * a0, hb_script_t a1), (a0, a1))                      \
  X(hb_face_t*, hb_face_create, (hb_blob_t * a0, unsigned int a1), (a0, a1))                       \
  X(void, hb_face_destroy, (hb_face_t * a0), (a0))                                                 \
  X(hb_font_t*, hb_font_create, (hb_face_t * a0), (a0))                                            \
  X(void, hb_font_destroy, (hb_font_t * a0), (a0))                                                 \
  X(void, hb_font_set_scale, (hb_font_t * a0, int a1, int a2), (a0, a1, a2))                       \
  X(void, hb_shape, (hb_font_t * a0, hb_buffer_t * a1, const hb_feature_t* a2, unsigned int a3),   \
    (a0, a1, a2, a3))                                                                              \
  X(hb_unicode_funcs_t*, hb_unicode_funcs_get_default, (), ())                                     \
  X(hb_unicode_general_category_t, hb_unicode_general_category,                                    \
    (hb_unicode_funcs_t * a0, hb_codepoint_t a1), (a0, a1))                                        \
  X(hb_script_t, hb_unicode_script, (hb_unicode_funcs_t * a0, hb_codepoint_t a1), (a0, a1))

#define HUB_FRIBIDI_FUNCTIONS(X)                                                          \
  X(FriBidiCharType, fribidi_get_bidi_type, (FriBidiChar a0), (a0))                       \
  X(void, fribidi_get_bidi_types,                                                         \
    (const FriBidiChar* a0, const FriBidiStrIndex a1, FriBidiCharType* a2), (a0, a1, a2)) \
  X(void, fribidi_get_bracket_types,                                                      \
    (const FriBidiChar* a0, const FriBidiStrIndex a1, const FriBidiCharType* a2,          \
     FriBidiBracketType* a3),                                                             \
    (a0, a1, a2, a3))                                                                     \
  X(FriBidiLevel, fribidi_get_par_embedding_levels_ex,                                    \
    (const FriBidiCharType* a0, const FriBidiBracketType* a1, const FriBidiStrIndex a2,   \
     FriBidiParType* a3, FriBidiLevel* a4),                                               \
    (a0, a1, a2, a3, a4))

#define HUB_HB(ret, name, params, args) HUB_LAZY_FORWARD(HarfBuzz, ret, name, params, args)
#define HUB_FRIBIDI(ret, name, params, args) HUB_LAZY_FORWARD(FriBidi, ret, name, params, args)
HUB_HB_FUNCTIONS(HUB_HB)
HUB_FRIBIDI_FUNCTIONS(HUB_FRIBIDI)
