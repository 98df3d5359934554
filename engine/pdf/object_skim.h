// One name of a dictionary read from the dictionary's text without parsing
// it. The annotations a page lists are mostly links, which page loading
// passes over by their Subtype alone: parsing each one, to pass it over,
// cost more than the rest of the page's loading.
#pragma once

#include <cstddef>

enum { PDF_SKIM_NAME_SIZE = 128 };

// Deepest nesting of arrays and dictionaries the skim follows.
enum { PDF_SKIM_MAX_DEPTH = 32 };

// The name that key holds at the top level of the dictionary whose text
// begins at p (after white space and comments), as the parser reads that
// text (pdf_parse_stream_object): true, with the name's text in name, where
// the text up to the dictionary's end is one the parser reads without a
// warning or an error, no top-level key is written with an escape, and the
// key's last value is a name without escapes. False for any other text and
// for anything the skim does not follow exactly: the caller then parses.
bool pdf_skim_dict_name(const unsigned char* p, const unsigned char* end, const char* key,
                        char name[PDF_SKIM_NAME_SIZE]);
