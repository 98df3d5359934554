// The generic document and page interface and the handler table.
#pragma once

#include "engine/foundation/context.h"

void gf_register_document_handlers(gf_context* ctx);
