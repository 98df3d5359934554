// What a run says on standard error, in order. Hit images are made by the
// band workers while the next pages are searched; should one fail, its
// message must still come before anything said about later pages. So what
// the run says while images are under way is held behind the newest of
// them, and told once the images before it have ended (each after its own
// message, when it failed).
#pragma once

#include <string>

#include "search/options.h"

// Prints the message (UTF-8 in the source, arguments in the user's
// character set) on standard error, or holds it behind a hit image still
// being written.
void tell(search_options& options, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// The same for text already in the user's character set.
void tell_text(search_options& options, const std::string& text);

// Takes note of the hit image of that page that is now under way.
void expect_hit_image(search_options& options, const std::string& ansi_path, int page_number,
                      const std::string& name);
// Tells what the images under way came to, oldest first, each with what was
// held behind it: waiting for all of them with `wait`, else only for those
// that have ended before the first still being made.
void settle_hit_image(search_options& options, bool wait);
// The message of a hit image that could not be made; the run's exit code
// becomes 1.
void tell_image_failure(search_options& options, const std::string& ansi_path, int page_number,
                        const std::string& name);
