// What the writers share: the file an image is written to, the RGB copy that
// colour mode 36 (CMYK) writes, and an image file written through an output
// stream.
#pragma once

#include "engine/foundation/context.h"
#include "engine/image/pixmap.h"

struct gf_output;

// The file a writer writes: a descriptor handed to it, open on a new empty
// file (a temporary of the caller's), or a path that it opens, made or
// emptied, once the image has passed its checks, and removes again when
// writing fails. Either way the writer closes it, and a close that fails
// fails the image: a network file system or a quota may report a write it
// had deferred only then.
class qm_image_file {
 public:
  // The descriptor, and the file's name for messages.
  qm_image_file(int fd, const char* name) : fd_(fd), name_(name) {}
  explicit qm_image_file(const char* path) : path_(path), name_(path) {}
  ~qm_image_file();  // closes a descriptor still open
  qm_image_file(const qm_image_file&) = delete;
  qm_image_file& operator=(const qm_image_file&) = delete;

  // The descriptor to write: the one handed over, or the path opened; -1
  // when it cannot be opened.
  int open();
  int fd() const { return fd_; }
  const char* name() const { return name_; }
  // Closes the descriptor; false when that fails.
  bool close();
  // The writer's result once it is done with the file, which is closed now
  // if it is still open: -18 in place of 0 when the close failed. A file
  // opened from its path is removed unless the result is 0.
  int finish(int result);

 private:
  int fd_ = -1;
  const char* path_ = nullptr;
  const char* name_;
  bool opened_ = false;  // from the path
  bool close_failed_ = false;
};

// In colour mode 36 an RGB conversion of pix, held by *converted; in any
// other mode pix itself. Null when the conversion failed.
gf_pixmap* qm_pixmap_for_writing(gf_context* ctx, gf_pixmap* pix, gf_pixmap_holder* converted);

// Opens the file (-10 when it cannot be), runs write on an output over it
// and finishes the file: 0; -18 when write gives false, the writing throws
// or the close fails (-20 for a lack of memory).
int qm_write_image_file(gf_context* ctx, qm_image_file& file, bool (*write)(gf_context*, gf_output*, const void*),
                        const void* arg);
