// The page renderer's C entry (pdf_render.cpp, Poppler). On Linux it is a
// module of its own (varend-hub-pdf.so), opened on the first PDF document
// by pdf_renderer_posix.cpp, so that the hub starts without mapping Poppler
// and the libraries it pulls in; the Windows build links it.
//
// Plain C types only cross it: no exceptions, no base:: types. Safe on any
// number of threads at once; it keeps no state between calls.
#pragma once

#include <cstddef>
#include <cstdint>

// The module's build exports the entry alone (HUB_PDF_EXPORT, from its
// CMake target); elsewhere it is an ordinary function.
#ifndef HUB_PDF_EXPORT
#define HUB_PDF_EXPORT
#endif

extern "C" {

// What hub_pdf_render answers.
enum HubPdfResult : int {
  kHubPdfDone = 0,
  kHubPdfStopped = 1,      // select or each answered non-zero; the caller has its reason
  kHubPdfRefused = 2,      // the document cannot be printed: error says why
  kHubPdfUnavailable = 3,  // no renderer (module missing or not loadable): error says why
};

// Given the document's page count, sets *pages and *count to the 1-based
// page numbers to render, in order (the array lasts until hub_pdf_render
// returns); non-zero stops.
typedef int (*HubPdfSelect)(void* context, int page_count, const int** pages, size_t* count);
// One band of a rendered page: rows [top, top + rows) of a page page_height
// rows tall, rows of width bytes (8-bit gray, 0 black), valid until it
// returns; non-zero stops.
typedef int (*HubPdfEach)(void* context, int number, int top, int page_height, int width, int rows,
                          const uint8_t* pixels);

// Renders the selected pages of the size bytes at data, each scaled to width
// pixels (its height in proportion, at most max_pixels pixels a page), in
// bands of at most band_rows rows (at least 1), top to bottom. On
// kHubPdfRefused and kHubPdfUnavailable, error (error_size bytes) holds the
// cause, NUL-terminated.
HUB_PDF_EXPORT int hub_pdf_render(const char* data, size_t size, int width, int band_rows,
                                  long long max_pixels, HubPdfSelect select, HubPdfEach each,
                                  void* context, char* error, size_t error_size);
}
