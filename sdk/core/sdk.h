// The SDK core: start and end, the engine's allocator and lock callbacks,
// documents and the numbered options.
//
// Every public function (prefix qm_api) checks first that the SDK is started
// and gives -2 when it is not; they give 0 or a negative status and never
// throw: engine errors are caught inside them.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/foundation/context.h"

struct gf_document;

// What the close of the open document frees, detached from the SDK's
// state: the document, the substitute font data its fonts read, and the
// point up to which the installed-font files were used.
struct qm_detached_document {
  gf_document* document = nullptr;
  std::vector<void*> font_blocks;
  void* block1 = nullptr;
  uint64_t font_clock = 0;  // the files used since stay
  bool store_emptied = false;  // at the close, so that the next document keeps its own
};

// A layer above the core that keeps work and records over the SDK's life
// (the page images): the core tells it of its steps through these, without
// linking it.
struct qm_sdk_layer {
  // Before a document is opened.
  void (*opening)();
  // After the open document was detached: the layer frees what its close
  // frees (qm_free_detached_document), now or once nothing of its own reads
  // it any more.
  void (*closed)(qm_detached_document* closed);
  // First in the release: ends what the layer has under way and frees what
  // it holds.
  void (*release)();
};

// The SDK's single global state.
struct qm_sdk_state {
  int started;
  gf_context* context;  // its user pointer holds the SDK's context tree
  gf_document* document;
  int processors;  // at least 1
  const qm_sdk_layer* layer;  // the layer above, once it has something to keep
};

extern qm_sdk_state qm_state;

void* qm_malloc_callback(void* user, size_t size);
void* qm_realloc_callback(void* user, void* block, size_t size);
void qm_free_callback(void* user, void* block);
void qm_lock_callback(void* user, int id);
void qm_unlock_callback(void* user, int id);

// Status codes of the public functions.
enum {
  QM_OK = 0,
  QM_ALREADY_STARTED = -1,
  QM_NOT_STARTED = -2,
  QM_DOCUMENT_OPEN = -5,
  QM_OPEN_FAILED = -6,
  QM_PASSWORD = -8,
  QM_NO_DOCUMENT = -9,
  QM_FILE_NOT_CREATED = -10,   // an image file could not be created
  QM_EMPTY_RANGE = -13,        // the page range holds no page of the document
  QM_EMPTY_PAGE_LIST = -16,
  QM_DRAW_FAILED = -18,        // an image could not be drawn or written
  QM_NO_MEMORY = -20,
  QM_BAD_ARGUMENT = -22,
  QM_NO_WRITER = -23,          // no writer for the file name's extension
  QM_NO_SUCH_OPTION = -24,
  QM_NO_CANVAS = -25,          // no canvas, or no rendered page image
  QM_PAGE_NOT_LOADED = -27,
  QM_NOT_CONVERTED = -30,      // a page image could not be converted
  QM_COUNT_FAILED = -39,
  QM_REFUSED = -40,            // refused by the version filter
  QM_JOB_RUNNING = -64,        // a canvas save or a hit image still running
  QM_RENDER_JOB_FAILED = -65,
};

int qm_api_init();
void qm_api_terminate();
void qm_api_release();

// Registers the document handlers the SDK opens, PDF first and then image
// files, so that a name no handler claims opens as PDF; throws what the
// handler list throws.
void qm_register_document_handlers(gf_context* ctx);

int qm_count_processors();
// Takes the started SDK as one that counted `count` processors, the thread
// counts of its settings with it: for a worker process of the program,
// which has its share of the processors and no band workers yet.
void qm_set_processor_count(int count);
int qm_popcount64(uint64_t mask);

// Stops the background render job; none is ever made in this program.
void qm_stop_background_job();

int qm_api_open_document(const char* path, const char* password1, const char* password2);
// Closes the open document; what the close frees goes to the layer above,
// when one is attached, else it is freed at once.
void qm_api_close_document();
// Moves the open document and what its close frees into *d, freeing
// nothing: the SDK has no document afterwards.
void qm_detach_document(qm_detached_document* d);
// Frees what a close detached. `oldest`: no document closed before it is
// kept still, so that the installed-font files used up to its close may be
// trimmed.
void qm_free_detached_document(gf_context* ctx, qm_detached_document* d, bool oldest);
int qm_api_count_pages();

// The numbered options of qm_api_set_option. The numbers are the SDK's
// interface and stay as they are; each name says what its number sets.
enum qm_option {
  // The output colour mode, which takes the option's number as its value:
  // RGB, grey, grey dithered (three ways), grey thresholded, CMYK.
  QM_OPTION_COLOR_RGB = 0,
  QM_OPTION_COLOR_GRAY = 1,
  QM_OPTION_COLOR_GRAY_DITHERED = 2,
  QM_OPTION_COLOR_GRAY_THRESHOLD = 3,
  QM_OPTION_COLOR_GRAY_DITHERED_4 = 4,
  QM_OPTION_COLOR_GRAY_DITHERED_5 = 5,
  QM_OPTION_COLOR_CMYK = 36,
  // The TIFF compression, which takes the option's number as its value;
  // JPEG takes the quality too.
  QM_OPTION_TIFF_NONE = 6,
  QM_OPTION_TIFF_JPEG = 7,
  QM_OPTION_TIFF_DEFLATE = 8,
  QM_OPTION_TIFF_LZW = 9,
  QM_OPTION_JPEG_QUALITY = 10,
  // Resolutions in dpi; they clear the target pixel sizes.
  QM_OPTION_RESOLUTION = 11,
  QM_OPTION_X_RESOLUTION = 12,
  QM_OPTION_Y_RESOLUTION = 13,
  // A fixed output size in pixels, which also sets the fit mode 1.
  QM_OPTION_FIXED_SIZE = 14,
  QM_OPTION_FIXED_WIDTH = 15,
  QM_OPTION_FIXED_HEIGHT = 16,
  // The page box that bounds a page, in the settings' order from MediaBox,
  // and the MediaBox clipped by the CropBox.
  QM_OPTION_MEDIA_BOX = 20,
  QM_OPTION_CROP_BOX = 21,
  QM_OPTION_BLEED_BOX = 22,
  QM_OPTION_TRIM_BOX = 23,
  QM_OPTION_ART_BOX = 24,
  QM_OPTION_CLIPPED_MEDIA_BOX = 43,
  // A target width or height in pixels, from which the resolution follows.
  QM_OPTION_TARGET_PIXEL_WIDTH = 25,
  QM_OPTION_TARGET_PIXEL_HEIGHT = 26,
  // Anti-aliasing levels: graphics alone (two numbers), graphics and text,
  // text alone.
  QM_OPTION_GRAPHICS_AA_LEVEL = 27,
  QM_OPTION_GRAPHICS_AA_LEVEL_TOO = 56,
  QM_OPTION_AA_LEVEL = 37,
  QM_OPTION_TEXT_AA_LEVEL = 57,
  // How characters that cannot be encoded are handled: 0, 1 or 2.
  QM_OPTION_UNENCODABLE_CHARACTERS = 28,
  // The floor of stroke widths; the only option whose argument is a double.
  QM_OPTION_STROKE_WIDTH_FLOOR = 31,
  QM_OPTION_BILEVEL_THRESHOLD = 32,
  QM_OPTION_DITHER_THRESHOLD = 33,
  // The optional-content usage: 1 Print, anything else View.
  QM_OPTION_USAGE_INTENT = 44,
  QM_OPTION_BMP_VARIANT = 53,
  QM_OPTION_FIT_MODE = 54,
  QM_OPTION_THIN_LINE_RULE = 55,
  QM_OPTION_FLAG = 58,
  // Rotation of every page, to an angle or by one; a negative angle turns
  // it off.
  QM_OPTION_ABSOLUTE_ROTATION = 59,
  QM_OPTION_RELATIVE_ROTATION = 60,
  // Band and page threading on or off, and their thread counts.
  QM_OPTION_BAND_THREADING = 102,
  QM_OPTION_BAND_THREADS = 103,
  QM_OPTION_PAGE_THREADING = 104,
  QM_OPTION_PAGE_THREADS = 105,
  // The second resolution and the output mode, kept for callers only.
  QM_OPTION_SECOND_RESOLUTION = 301,
  QM_OPTION_SECOND_X_RESOLUTION = 302,
  QM_OPTION_SECOND_Y_RESOLUTION = 303,
  QM_OPTION_OUTPUT_MODE = 304,
  QM_OPTION_PROGRESS = 1007,
  // The documents rendered, by PDF version: 1.4 to 1.7, up to 1.7, 1.4 to
  // 1.7 and 2.0, any.
  QM_OPTION_ACCEPT_PDF_14_17 = 1101,
  QM_OPTION_ACCEPT_PDF_UPTO_17 = 1102,
  QM_OPTION_ACCEPT_PDF_14_17_20 = 1103,
  QM_OPTION_ACCEPT_ANY = 1104,
};

// Option 31 takes a double; every other option that takes an argument, an int.
int qm_api_set_option(int option, ...);
int qm_set_option_va(int option, va_list args);
