// Name trees and the document's named destinations.
//
// A name tree is a balanced tree whose inner nodes hold Kids with the Limits
// (first and last key) of each subtree and whose leaves hold Names arrays of
// key-value pairs sorted by key. Keys compare as objects: strings by their
// bytes, a shorter string before a longer one it begins.
#pragma once

#include "engine/foundation/context.h"
#include "engine/pdf/object.h"

struct pdf_document;

// The destination a name or string stands for: the catalog's Dests
// dictionary when it has one, else the Dests tree of its Names dictionary.
// Borrowed and not resolved; null when there is none.
pdf_object pdf_lookup_name_tree(gf_context* ctx, pdf_document* doc, pdf_object key);

// The value for key in the tree below node, or null. A leaf whose pairs are
// out of order is still searched; Kids that lead back to an ancestor end the
// descent at that ancestor.
pdf_object pdf_lookup_name_tree_node(gf_context* ctx, pdf_object node, pdf_object key);
