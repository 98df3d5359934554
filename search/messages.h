// What a run says on standard error, in order. A hit image's file is written
// by a band worker while the next pages are searched; should it fail, its
// message must still come before anything said about later pages. So while
// one is being written, what the run says is held back, and told once the
// image has ended (after its message, when it failed).
#pragma once

#include <string>

#include "search/options.h"

// Prints the message (UTF-8 in the source, arguments in the user's
// character set) on standard error, or holds it behind a hit image still
// being written.
void tell(search_options& options, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// The same for text already in the user's character set.
void tell_text(search_options& options, const std::string& text);

// Takes note of the hit image of that page whose file is now being written.
void expect_hit_image(search_options& options, const std::string& ansi_path, int page_number,
                      const std::string& name);
// Tells what the image whose file was being written came to, and what was
// held behind it: waiting for it with `wait`, else only when it has ended.
void settle_hit_image(search_options& options, bool wait);
// The message of a hit image that could not be made; the run's exit code
// becomes 1.
void tell_image_failure(search_options& options, const std::string& ansi_path, int page_number,
                        const std::string& name);
