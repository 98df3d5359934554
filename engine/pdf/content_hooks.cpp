/*
 * Defines the shared hook record, whose slots all start null.
 */
#include "engine/pdf/content_hooks.h"

pdf_content_hooks pdf_content = {};
