/*
 * Keeps the on/off state of a document's optional content groups and answers whether marked
 * content is hidden. Loading builds a descriptor over the catalog's OCGs array, indexes it by
 * hash, attaches it to the document and then applies a configuration, which finds groups through
 * that index, so the index must be sorted first. A hidden test starts in pdf_is_hidden_content and
 * goes through is_hidden, which sends a group to its intent, usage and state, and a membership
 * dictionary to a count over its members, each tested by is_hidden again. One hidden_test record
 * carries the work budget through that recursion.
 */
#include "engine/pdf/optional_content.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/memory.h"
#include "engine/foundation/string_util.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/document.h"
#include "engine/pdf/xref.h"

namespace {

// Element tests one question may make across nested membership
// dictionaries; shared sub-expressions would otherwise multiply the work
// with every level.
constexpr int kMaxMembershipTests = 1 << 16;

// Unsigned arithmetic wraps, so the hash is well defined for all inputs; the order of the calls
// matters to the result.
uint32_t mix(uint32_t h, uint32_t v) { return (h ^ v) * 16777619u; }

uint32_t hash_bytes(uint32_t h, const char* p, size_t n) {
  for (size_t i = 0; i < n; i++) h = mix(h, static_cast<unsigned char>(p[i]));
  return h;
}

// Equal objects under pdf_compare_objects hash alike: containers mix their
// lengths and, to a few levels, their items; references their numbers.
uint32_t hash_object(pdf_object obj, int depth) {
  uint32_t h = 2166136261u;
  if (!pdf_is_heap_object(obj)) {
    // Objects that are not on the heap carry their value in the pointer itself. A predefined name
    // is hashed by its text, not its index, to agree with a heap name of the same spelling.
    uintptr_t v = reinterpret_cast<uintptr_t>(obj);
    if (pdf_is_predefined_name(obj)) return hash_bytes(mix(h, 'n'), pdf_name_table[v], std::strlen(pdf_name_table[v]));
    return mix(h, static_cast<uint32_t>(v));
  }
  h = mix(h, obj->kind);
  switch (obj->kind) {
    // Integers compare by their low 32 bits; reals compare equal to a NaN,
    // so every real hashes alike.
    case PDF_KIND_INT: return mix(h, static_cast<uint32_t>(reinterpret_cast<pdf_int_record*>(obj)->value));
    case PDF_KIND_REAL: return h;
    case PDF_KIND_STRING: {
      auto* s = reinterpret_cast<pdf_string_record*>(obj);
      return hash_bytes(h, s->bytes, s->length);
    }
    case PDF_KIND_NAME: {
      auto* n = reinterpret_cast<pdf_name_record*>(obj);
      // Starts again from the seed and leaves out the kind already mixed into h; with it, a heap
      // name would hash apart from the equal predefined name and find_group would miss the group.
      return hash_bytes(mix(2166136261u, 'n'), n->text, std::strlen(n->text));
    }
    case PDF_KIND_INDIRECT: {
      auto* r = reinterpret_cast<pdf_reference_record*>(obj);
      // The reference is not followed, so a group whose entries lead back to it cannot make the
      // hash recurse without end.
      return mix(mix(h, static_cast<uint32_t>(r->num)), static_cast<uint32_t>(r->gen));
    }
    case PDF_KIND_ARRAY: {
      auto* a = reinterpret_cast<pdf_array_record*>(obj);
      h = mix(h, static_cast<uint32_t>(a->length));
      // At depth 0 a container gives only its kind and length. Groups that differ only deeper down
      // share a hash, which costs an extra comparison but gives no wrong match.
      if (depth > 0)
        for (int i = 0; i < a->length; i++) h = mix(h, hash_object(a->items[i], depth - 1));
      return h;
    }
    case PDF_KIND_DICT: {
      auto* d = reinterpret_cast<pdf_dict_record*>(obj);
      h = mix(h, static_cast<uint32_t>(d->length));
      if (depth > 0)
        for (int i = 0; i < d->length; i++) {
          h = mix(h, hash_object(d->items[i].key, 0));
          h = mix(h, hash_object(d->items[i].value, depth - 1));
        }
      return h;
    }
    default: return h;
  }
}

// Hashes the resolved object to the same depth as find_group does; the two depths must stay equal
// or lookups fail.
uint32_t group_hash(gf_context* ctx, pdf_object obj) { return hash_object(pdf_resolve_indirect(ctx, obj), 3); }

// The first group (in OCGs order) equal to obj, or -1.
int find_group(gf_context* ctx, pdf_ocg_descriptor* desc, pdf_object obj) {
  obj = pdf_resolve_indirect(ctx, obj);
  uint32_t h = hash_object(obj, 3);
  int* end = desc->by_hash + desc->count;
  // Finds the start of the run with this hash. With group hashes 9, 4, 9 by_hash is {1, 0, 2}, and
  // a search for 9 starts at group 0 and then tries group 2. Ties are in index order, so the first
  // match is also the first in OCGs order.
  int* it = std::lower_bound(desc->by_hash, end, h,
                             [desc](int i, uint32_t key) { return desc->groups[i].hash < key; });
  for (; it != end && desc->groups[*it].hash == h; ++it)
    if (pdf_compare_objects(ctx, pdf_resolve_indirect(ctx, desc->groups[*it].obj), obj) == 0) return *it;
  return -1;
}

void set_listed_states(gf_context* ctx, pdf_ocg_descriptor* desc, pdf_object list, int state) {
  int n = pdf_array_length(ctx, list);
  for (int i = 0; i < n; i++) {
    // Entries that are not in OCGs are passed over. Where OCGs holds equal groups, only the first
    // gets the state, and it is the one later lookups return too.
    int g = find_group(ctx, desc, pdf_array_get(ctx, list, i));
    if (g >= 0) desc->groups[g].state = state;
  }
}

// Works on a partly built descriptor as well: only the first count entries are taken to hold a
// reference.
void free_descriptor(gf_context* ctx, pdf_ocg_descriptor* desc) {
  if (!desc) return;
  for (int i = 0; i < desc->count; i++) pdf_drop_object(ctx, desc->groups[i].obj);
  gf_free(ctx, desc->groups);
  gf_free(ctx, desc->by_hash);
  pdf_drop_object(ctx, desc->intent);
  gf_free(ctx, desc);
}

pdf_object ocproperties(gf_context* ctx, pdf_document* doc) {
  return pdf_dict_get_key_path(ctx, pdf_document_trailer(ctx, doc), {PDF_NAME(Root), PDF_NAME(OCProperties)});
}

// The state of one question, shared by reference through the whole recursion. usage_key is the
// usage with State after it, so "Print" looks for PrintState.
struct hidden_test {
  gf_context* ctx;
  pdf_ocg_descriptor* desc;
  pdf_object resources;
  const char* usage;
  char usage_key[16];
  int tests = 0;
  bool exhausted = false;
};

// Declared ahead because membership_hidden and is_hidden call each other.
int is_hidden(hidden_test& t, pdf_object oc);

// Three sources decide, in this order: an intent the configuration does not enable hides the
// group, then the group's own Usage entry overrides the configuration, and last comes the
// configured state. A group missing from OCGs counts as on in that last step.
int group_hidden(hidden_test& t, pdf_object oc) {
  gf_context* ctx = t.ctx;
  int g = find_group(ctx, t.desc, oc);
  int by_state = g >= 0 && t.desc->groups[g].state == 0;

  pdf_object intent = pdf_resolve_indirect(ctx, pdf_dict_get(ctx, oc, PDF_NAME(Intent)));
  if (pdf_is_name(ctx, intent)) {
    if (!pdf_is_ocg_intent_enabled(ctx, t.desc, pdf_to_name(ctx, intent))) return 1;
  } else if (pdf_is_array(ctx, intent)) {
    // One enabled intent is enough. An empty array has none, so i equals n at once and the group
    // is hidden.
    int n = pdf_array_length(ctx, intent), i = 0;
    while (i < n && !pdf_is_ocg_intent_enabled(ctx, t.desc, pdf_to_name(ctx, pdf_array_get(ctx, intent, i)))) i++;
    if (i == n) return 1;
  } else if (!pdf_is_ocg_intent_enabled(ctx, t.desc, "View")) {
    return 1;
  }

  // With usage "Print" this reads Usage, Print, PrintState: OFF there hides a group that the
  // configuration turns on. A value other than ON or OFF leaves the decision to by_state.
  pdf_object usage = pdf_dict_get_by_string(ctx, pdf_dict_get(ctx, oc, PDF_NAME(Usage)), t.usage);
  if (pdf_is_dict(ctx, usage)) {
    pdf_object state = pdf_dict_get_by_string(ctx, usage, t.usage_key);
    if (pdf_name_equal(ctx, state, PDF_NAME(OFF))) return 1;
    if (pdf_name_equal(ctx, state, PDF_NAME(ON))) return 0;
  }
  return by_state;
}

int membership_hidden(hidden_test& t, pdf_object ocmd) {
  gf_context* ctx = t.ctx;
  // Visibility expressions are not evaluated: the content stays visible.
  if (pdf_is_array(ctx, pdf_dict_get(ctx, ocmd, PDF_NAME(VE)))) return 0;

  // A missing or unknown P is treated as AnyOn.
  enum { ANY_ON, ALL_ON, ANY_OFF, ALL_OFF } policy = ANY_ON;
  pdf_object p = pdf_dict_get(ctx, ocmd, PDF_NAME(P));
  if (pdf_name_equal(ctx, p, PDF_NAME(AllOn)))
    policy = ALL_ON;
  else if (pdf_name_equal(ctx, p, PDF_NAME(AnyOff)))
    policy = ANY_OFF;
  else if (pdf_name_equal(ctx, p, PDF_NAME(AllOff)))
    policy = ALL_OFF;

  // The mark has to be set before the members are tested, since is_hidden stops at a marked
  // dictionary.
  pdf_mark_scope mark(ctx, ocmd);
  // Catches a dictionary reached again through a Properties name: is_hidden looks at the mark
  // before it resolves the name, so that path gets past its check.
  if (mark.already_marked()) return 0;
  // One try per level: expressions nested without end stop at the try limit.
  gf_try_scope guard(ctx);

  pdf_object ocgs = pdf_dict_get(ctx, ocmd, PDF_NAME(OCGs));
  bool list = pdf_is_array(ctx, ocgs);
  int n = list ? pdf_array_length(ctx, ocgs) : 1, visible = 0, hidden = 0;
  for (int i = 0; i < n; i++) {
    pdf_object item = list ? pdf_array_get(ctx, ocgs, i) : ocgs;
    if (is_hidden(t, item))
      hidden++;
    else
      visible++;
  }
  bool shown = false;
  // With one visible and one hidden member, AnyOn and AnyOff show the content, while AllOn and
  // AllOff hide it.
  switch (policy) {
    case ANY_ON: shown = visible > 0; break;
    case ALL_ON: shown = hidden == 0; break;
    case ANY_OFF: shown = hidden > 0; break;
    case ALL_OFF: shown = visible == 0; break;
  }
  return !shown;
}

int is_hidden(hidden_test& t, pdf_object oc) {
  gf_context* ctx = t.ctx;
  // Once the budget is spent every further test returns at once, so the loops still open in outer
  // levels end quickly. The zeros are not real answers; pdf_is_hidden_content discards the result.
  if (t.exhausted) return 0;
  if (++t.tests > kMaxMembershipTests) {
    t.exhausted = true;
    return 0;
  }
  oc = pdf_resolve_indirect(ctx, oc);
  if (!oc) return 0;
  // A membership dictionary met again inside its own expression hides
  // nothing.
  if (pdf_is_heap_object(oc) && (oc->flags & PDF_FLAG_MARKED)) return 0;
  if (pdf_is_name(ctx, oc)) {
    if (!t.resources) return 0;
    oc = pdf_resolve_indirect(ctx, pdf_dict_get(ctx, pdf_dict_get(ctx, t.resources, PDF_NAME(Properties)), oc));
    if (!oc) return 0;
  }
  pdf_object type = pdf_dict_get(ctx, oc, PDF_NAME(Type));
  if (pdf_name_equal(ctx, type, PDF_NAME(OCG))) return group_hidden(t, oc);
  if (pdf_name_equal(ctx, type, PDF_NAME(OCMD))) return membership_hidden(t, oc);
  // A dictionary of another Type, or without one, hides nothing.
  return 0;
}

}  // namespace

void pdf_load_optional_content(gf_context* ctx, pdf_document* doc) {
  pdf_object props = ocproperties(ctx, doc);
  if (!props) return;
  pdf_object configs = pdf_dict_get(ctx, props, PDF_NAME(Configs));
  if (configs && !pdf_is_array(ctx, configs)) gf_throw(ctx, GF_ERROR_GENERIC, "LAYER713:不正設定値");
  pdf_object ocgs = pdf_dict_get(ctx, props, PDF_NAME(OCGs));
  if (!pdf_is_array(ctx, ocgs)) return;

  int count = pdf_array_length(ctx, ocgs);
  gf_holder<pdf_ocg_descriptor, free_descriptor> desc(ctx, gf_malloc_struct<pdf_ocg_descriptor>(ctx));
  desc->groups = static_cast<pdf_ocg_entry*>(gf_calloc(ctx, count > 0 ? count : 1, sizeof(pdf_ocg_entry)));
  desc->by_hash = static_cast<int*>(gf_calloc(ctx, count > 0 ? count : 1, sizeof(int)));
  for (int i = 0; i < count; i++) {
    pdf_object obj = pdf_array_get(ctx, ocgs, i);
    desc->groups[i].obj = pdf_keep_object(ctx, obj);
    desc->groups[i].state = 1;
    desc->groups[i].hash = group_hash(ctx, obj);
    desc->by_hash[i] = i;
    // The count rises entry by entry, so that if a later step throws, free_descriptor does not
    // touch entries not yet filled.
    desc->count = i + 1;
  }
  pdf_ocg_descriptor* d = desc.get();
  std::sort(d->by_hash, d->by_hash + count, [d](int a, int b) {
    return d->groups[a].hash != d->groups[b].hash ? d->groups[a].hash < d->groups[b].hash : a < b;
  });

  // The old descriptor goes only when the new one is complete; a throw before this point leaves
  // the document as it was.
  pdf_drop_optional_content(ctx, doc);
  doc->ocg = desc.release();
  pdf_select_layer_config(ctx, doc);
}

void pdf_select_layer_config(gf_context* ctx, pdf_document* doc) {
  pdf_ocg_descriptor* desc = doc->ocg;
  if (!desc) return;
  pdf_object props = ocproperties(ctx, doc);
  pdf_object configs = pdf_dict_get(ctx, props, PDF_NAME(Configs));
  pdf_object config = PDF_NULL;
  if (pdf_array_length(ctx, configs) > 0) config = pdf_resolve_indirect(ctx, pdf_array_get(ctx, configs, 0));
  if (!config) config = pdf_resolve_indirect(ctx, pdf_dict_get(ctx, props, PDF_NAME(D)));
  if (!config) gf_throw(ctx, GF_ERROR_GENERIC, "LAYER235:既定設定不明");

  // The new Intent is kept before the old one is dropped, as both may be the same object when a
  // configuration is applied again.
  pdf_object intent = pdf_keep_object(ctx, pdf_resolve_indirect(ctx, pdf_dict_get(ctx, config, PDF_NAME(Intent))));
  pdf_drop_object(ctx, desc->intent);
  desc->intent = intent;

  pdf_object base = pdf_dict_get(ctx, config, PDF_NAME(BaseState));
  // Unchanged leaves the states as they stand, which right after loading means on. Otherwise only
  // OFF turns the groups off; a missing BaseState turns them on.
  if (!pdf_name_equal(ctx, base, PDF_NAME(Unchanged))) {
    int state = pdf_name_equal(ctx, base, PDF_NAME(OFF)) ? 0 : 1;
    for (int i = 0; i < desc->count; i++) desc->groups[i].state = state;
  }
  set_listed_states(ctx, desc, pdf_dict_get(ctx, config, PDF_NAME(ON)), 1);
  // Applied after ON, so a group in both lists ends up off.
  set_listed_states(ctx, desc, pdf_dict_get(ctx, config, PDF_NAME(OFF)), 0);
}

void pdf_drop_optional_content(gf_context* ctx, pdf_document* doc) {
  free_descriptor(ctx, doc->ocg);
  doc->ocg = nullptr;
}

// Without a configured Intent only "View" and "All" are enabled. With an Intent array holding just
// Design, "Design" is enabled and "View" is not.
int pdf_is_ocg_intent_enabled(gf_context* ctx, pdf_ocg_descriptor* desc, const char* name) {
  if (std::strcmp(name, "All") == 0) return 1;
  pdf_object intent = desc ? desc->intent : PDF_NULL;
  if (!intent) return std::strcmp(name, "View") == 0;
  if (pdf_is_name(ctx, intent)) {
    const char* text = pdf_to_name(ctx, intent);
    return std::strcmp(text, "All") == 0 || std::strcmp(text, name) == 0;
  }
  if (pdf_is_array(ctx, intent)) {
    int n = pdf_array_length(ctx, intent);
    for (int i = 0; i < n; i++) {
      const char* text = pdf_to_name(ctx, pdf_array_get(ctx, intent, i));
      if (std::strcmp(text, "All") == 0 || std::strcmp(text, name) == 0) return 1;
    }
  }
  return 0;
}

int pdf_is_hidden_content(gf_context* ctx, pdf_ocg_descriptor* desc, pdf_object resources, const char* usage,
                          pdf_object oc) {
  if (!desc || !usage || !oc) return 0;
  hidden_test t{ctx, desc, resources, usage, {}};
  gf_snprintf(t.usage_key, sizeof t.usage_key, "%sState", usage);
  int hidden = is_hidden(t, oc);
  // The flag overrides the result, because members skipped as visible can still make a policy such
  // as AnyOff come out hidden.
  if (t.exhausted) {
    gf_warn(ctx, "optional content membership too complex; treating as visible");
    return 0;
  }
  return hidden;
}
