#include "sdk/core/sysfont.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <list>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <vector>

#include "engine/content/base14.h"
#include "engine/content/pdf_font.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/sdk_context.h"
#include "engine/text/font.h"
#include "engine/text/fontmap.h"
#include "engine/text/standard_fonts.h"
#include "platform/file_map.h"
#include "sdk/core/installed_fonts.h"

namespace {

// What the substitution reads of the PDF font record.
struct descriptor_style {
  std::string family;
  int weight = 0;
  float italic_angle = 0;
};

descriptor_style style_of(const pdf_font_desc* desc) {
  if (!desc) return {};
  return {std::string(desc->family, strnlen(desc->family, sizeof desc->family)), desc->weight,
          desc->italic_angle};
}

void report(gf_context* ctx, const char* fmt, ...) {
  qm_fontmap_context* table = qm_tree(ctx)->fontmap;
  if (!table || !table->message) return;
  va_list args;
  va_start(args, fmt);
  table->message(ctx, 0, fmt, args);
  va_end(args);
}

int add_entry(gf_context* ctx, uint8_t kind, const void* key, size_t key_size, size_t size,
              int* index) {
  qm_context* tree = qm_tree(ctx);
  qm_fontdata_context* cache = tree ? tree->fontdata : nullptr;
  if (!cache || key_size > QM_FONTDATA_KEY_SIZE) return -1;
  for (int i = 0; i < cache->count; i++) {
    const qm_fontdata_entry& e = cache->entries[i];
    if (e.kind == kind && e.key_size == key_size && std::memcmp(e.key, key, key_size) == 0) {
      *index = ~i;
      return 0;
    }
  }
  if (cache->count >= cache->capacity) {
    int capacity = cache->capacity + QM_FONTDATA_GROWTH;
    void* grown = gf_realloc_no_throw(ctx, cache->entries,
                                      size_t(capacity) * sizeof(qm_fontdata_entry));
    if (!grown) return -1;
    cache->entries = static_cast<qm_fontdata_entry*>(grown);
    std::memset(cache->entries + cache->capacity, 0,
                size_t(capacity - cache->capacity) * sizeof(qm_fontdata_entry));
    cache->capacity = capacity;
  }
  unsigned char* data = nullptr;
  if (size) {
    data = static_cast<unsigned char*>(gf_malloc_no_throw(ctx, size));
    if (!data) return -1;
  }
  qm_fontdata_entry& e = cache->entries[cache->count];
  e.kind = kind;
  e.key_size = key_size;
  std::memcpy(e.key, key, key_size);
  e.data = data;
  e.size = size;
  e.borrowed = 0;
  *index = cache->count++;
  return 0;
}

// A new entry whose bytes could not be read is taken out again, so that no
// later request finds it.
void drop_last_entry(gf_context* ctx) {
  qm_fontdata_context* cache = qm_tree(ctx)->fontdata;
  qm_fontdata_entry& e = cache->entries[--cache->count];
  gf_free(ctx, e.data);
  e.data = nullptr;
  e.size = 0;
}

int mark_of_weight(int weight) { return weight < 100 ? -1 : weight > 600 ? 1 : 0; }
int mark_of_italic(int italic) { return italic < 0 ? -1 : italic ? 1 : 0; }

struct choice {
  plat::font_request request;
  int bold_mark = -1, italic_mark = -1;
};

// The descriptor's own weight and slant: 700 above weight 699, else 400.
choice styled(std::string face, const descriptor_style& style) {
  choice c;
  c.request.face = std::move(face);
  bool bold = style.weight > 699;
  c.request.weight = bold ? 700 : 400;
  c.bold_mark = bold ? 1 : 0;
  c.request.italic = style.italic_angle != 0;
  c.italic_mark = c.request.italic ? 1 : 0;
  return c;
}

// A name the substitution table does not hold.
choice choose_without_entry(gf_context* ctx, const char* name, const descriptor_style& style,
                            const char* default_font) {
  std::string face = qm_find_installed_face(name);
  if (!face.empty()) {
    report(ctx, "フォント\"%s\"は、システムにインストールされている\"%s\"を使います。\n", name,
           face.c_str());
    choice c;
    c.request.face = face;
    return c;  // any weight, upright, both marks unknown
  }
  report(ctx, "フォント\"%s\"はシステムにインストールされていません。\n", name);
  if (!style.family.empty()) {
    face = qm_find_installed_face(style.family.c_str());
    if (face.empty()) {
      face = default_font;
      report(ctx, "フォント\"%s\"は既定フォント\"%s\"に代替されます。\n", name, default_font);
    }
  } else if (default_font[0]) {
    face = default_font;
    report(ctx, "フォント\"%s\"は既定フォント\"%s\"に代替されます。\n", name, default_font);
  }
  return styled(face, style);  // an empty face lets the system choose
}

// A name the table holds, when its entry names no readable font file.
choice choose_from_entry(gf_context* ctx, const qm_fontmap_entry& e, const descriptor_style& style,
                         const char* default_font) {
  if (!(e.flags & 1) && !style.family.empty() && qm_face_is_installed(ctx, style.family.c_str()))
    return styled(style.family, style);
  choice c;
  c.request.face = e.face;
  if (!qm_face_is_installed(ctx, e.face) && default_font[0]) {
    c.request.face = default_font;
    return c;
  }
  c.request.weight = e.weight < 100 ? 0 : e.weight;
  c.request.italic = e.italic > 0;
  if (e.weight < 100 && e.italic <= 0) return c;
  c.bold_mark = mark_of_weight(e.weight);
  c.italic_mark = mark_of_italic(e.italic);
  return c;
}

size_t file_size_of(const char* path) {
  struct stat st;
  if (!path[0] || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return size_t(st.st_size);
}

// The entry's font file in the cache (read once per path); null when it
// cannot be had.
const qm_fontdata_entry* cached_file(gf_context* ctx, const char* path, size_t size) {
  int index;
  if (qm_fontdata_add_file(ctx, path, size, &index) < 0) return nullptr;
  qm_fontdata_entry* entries = qm_tree(ctx)->fontdata->entries;
  if (index < 0) return &entries[~index];
  plat::font_face face;
  face.file = path;
  if (!plat::installed_fonts().read_file(face, entries[index].data, size)) {
    drop_last_entry(ctx);
    return nullptr;
  }
  return &entries[index];
}

std::tuple<const std::string&, int, bool> key_of(const plat::font_request& r) {
  return {r.face, r.weight, r.italic};
}

}  // namespace

// The installed-font files of the run and the system's answers to the
// requests made so far: neither changes while the program runs.
struct qm_font_files {
  struct file {
    std::string path;
    plat::file_bytes bytes;
    uint64_t used = 0;
  };
  struct answer {
    plat::font_request asked;
    choice chosen;          // the request as finally made, with its marks
    std::string family;     // of the face the system gave
    plat::font_face face;
    size_t size = 0;        // 0 when the system had no bytes for it
  };
  std::list<file> files;
  const plat::font_provider* provider = nullptr;  // whose answers these are
  std::vector<answer> answers;
  size_t bytes = 0;
  uint64_t clock = 0;
};

namespace {

qm_font_files& font_files(gf_context* ctx) {
  qm_context* tree = qm_tree(ctx);
  if (!tree->font_files) tree->font_files = new qm_font_files;
  return *tree->font_files;
}

// What the system gives for the request: asked once per run.
const qm_font_files::answer& answer_for(qm_font_files& files, const choice& asked) {
  plat::font_provider& fonts = plat::installed_fonts();
  if (files.provider != &fonts) {
    files.answers.clear();
    files.provider = &fonts;
  }
  for (const auto& a : files.answers)
    if (key_of(a.asked) == key_of(asked.request)) return a;
  qm_font_files::answer a;
  a.asked = asked.request;
  a.chosen = asked;
  choice& c = a.chosen;
  if (fonts.match(c.request, &a.face)) a.size = fonts.file_size(a.face);
  if (a.size == 0) {
    c.request.weight = 0;
    c.request.italic = false;
    c.bold_mark = c.italic_mark = -1;
    if (fonts.match(c.request, &a.face)) a.size = fonts.file_size(a.face);
  }
  if (a.size) a.family = a.face.family;
  files.answers.push_back(std::move(a));
  return files.answers.back();
}

// The whole file, held for the run: mapped (or read) at its first use,
// with its faces kept for the fonts that follow.
const plat::file_bytes* file_of(gf_context* ctx, qm_font_files& files, const plat::font_face& face, size_t size) {
  for (auto& f : files.files)
    if (f.path == face.file && f.bytes.size() == size) {
      f.used = ++files.clock;
      return &f.bytes;
    }
  qm_font_files::file f;
  f.path = face.file;
  if (!plat::installed_fonts().hold_file(face, size, &f.bytes)) return nullptr;
  f.used = ++files.clock;
  files.bytes += size;
  files.files.push_back(std::move(f));
  const plat::file_bytes& bytes = files.files.back().bytes;
  gf_keep_font_faces(ctx, bytes.data(), bytes.size());
  return &bytes;
}

// The bytes of the face the system gives for the request, from the
// document's cache when the same request was made before. The retry without
// weight and slant makes both marks unknown. Null when no bytes can be had.
const qm_fontdata_entry* cached_face(gf_context* ctx, choice* c, std::string* family) {
  qm_font_files& files = font_files(ctx);
  const qm_font_files::answer& a = answer_for(files, *c);
  *c = a.chosen;
  if (a.size == 0) return nullptr;
  *family = a.family;
  int index;
  if (qm_fontdata_find_or_add(ctx, c->request, 0, &index) < 0) return nullptr;
  qm_fontdata_entry* entries = qm_tree(ctx)->fontdata->entries;
  if (index < 0) return &entries[~index];
  const plat::file_bytes* bytes = file_of(ctx, files, a.face, a.size);
  if (!bytes) {
    drop_last_entry(ctx);
    return nullptr;
  }
  qm_fontdata_entry& e = entries[index];
  e.data = const_cast<unsigned char*>(bytes->data());
  e.size = bytes->size();
  e.borrowed = 1;
  return &e;
}

}  // namespace

void qm_trim_font_files(gf_context* ctx, size_t cap, uint64_t used_by) {
  qm_context* tree = qm_tree(ctx);
  qm_font_files* files = tree ? tree->font_files : nullptr;
  if (!files) return;
  while (files->bytes > cap && !files->files.empty()) {
    auto oldest = files->files.begin();
    for (auto it = files->files.begin(); it != files->files.end(); ++it)
      if (it->used < oldest->used) oldest = it;
    if (oldest->used > used_by) break;
    gf_forget_font_faces(ctx, oldest->bytes.data());
    files->bytes -= oldest->bytes.size();
    files->files.erase(oldest);
    // Its pages left with the mapping: growth is no longer measured from a
    // floor that held them, so the next use gives the kept pages back.
    tree->kept_pages_floor = 0;
  }
  if (cap == 0 && files->files.empty()) {
    delete files;
    tree->font_files = nullptr;
  }
}

uint64_t qm_font_files_clock(gf_context* ctx) {
  qm_context* tree = qm_tree(ctx);
  return tree && tree->font_files ? tree->font_files->clock : 0;
}

void qm_release_font_pages(gf_context* ctx) {
  // Bytes no font or CMap read since the last release hold no pages.
  if (!gf_take_kept_bytes_use(ctx)) return;
  qm_context* tree = qm_tree(ctx);
  // Without a figure from the system every document gives them back.
  const size_t resident = plat::resident_file_bytes();
  if (tree && resident && resident <= tree->kept_pages_floor + QM_KEPT_PAGES_BUDGET) return;
  if (qm_font_files* files = tree ? tree->font_files : nullptr)
    for (const auto& f : files->files) f.bytes.release_pages();
  size_t size = 0;
  const unsigned char* fonts = gf_standard_font_bytes(&size);
  plat::release_pages(fonts, size);
  const void* cmaps = pdf_builtin_cmap_bytes(&size);
  plat::release_pages(cmaps, size);
  if (tree) tree->kept_pages_floor = plat::resident_file_bytes();
}

int qm_fontdata_find_or_add(gf_context* ctx, const plat::font_request& request, size_t size,
                            int* index) {
  // The key is the request as made: weight, slant and face name.
  unsigned char key[QM_FONTDATA_KEY_SIZE];
  const size_t head = sizeof(int32_t) + 1;
  if (request.face.size() > sizeof(key) - head) return -1;
  int32_t weight = request.weight;
  std::memcpy(key, &weight, sizeof weight);
  key[sizeof weight] = request.italic ? 1 : 0;
  std::memcpy(key + head, request.face.data(), request.face.size());
  return add_entry(ctx, QM_FONTDATA_BY_REQUEST, key, head + request.face.size(), size, index);
}

int qm_fontdata_add_file(gf_context* ctx, const char* path, size_t size, int* index) {
  return add_entry(ctx, QM_FONTDATA_BY_PATH, path, std::strlen(path), size, index);
}

gf_font* qm_system_font_callback(gf_context* ctx, const char* name, int bold, int italic,
                                 int, pdf_font_desc* desc) {
  if (!name) name = "";
  if (qm_lookup_fontmap(ctx, name, nullptr) < 0 && pdf_is_base14_name(name)) return nullptr;
  return qm_load_system_font(ctx, name, bold, italic, desc);
}

gf_font* qm_load_system_font(gf_context* ctx, const char* name, int, int, pdf_font_desc* desc) {
  if (!name) name = "";
  qm_context* tree = qm_tree(ctx);
  qm_fontmap_context* table = tree->fontmap;
  const char* default_font = table ? table->default_font : "";
  descriptor_style style = style_of(desc);

  qm_fontmap_entry entry{};
  int found = tree->settings && tree->settings->cjk_font ? qm_lookup_fontmap_alt(ctx, name, &entry)
                                                         : qm_lookup_fontmap(ctx, name, &entry);
  choice c;
  const qm_fontdata_entry* bytes = nullptr;
  std::string family;
  size_t file_size = found >= 0 ? file_size_of(entry.path) : 0;
  if (file_size > 0) {
    bytes = cached_file(ctx, entry.path, file_size);
    if (!bytes) return nullptr;
    c.request.face = entry.face;
    c.bold_mark = mark_of_weight(entry.weight);
    c.italic_mark = mark_of_italic(entry.italic);
  } else {
    c = found >= 0 ? choose_from_entry(ctx, entry, style, default_font)
                   : choose_without_entry(ctx, name, style, default_font);
    bytes = cached_face(ctx, &c, &family);
    if (!bytes) return nullptr;
  }

  // Inside a collection the face is chosen by name: the name asked for, or
  // the one the system chose when none was asked for.
  const std::string& face = c.request.face.empty() ? family : c.request.face;
  gf_font* font = gf_new_font_from_memory_by_name(ctx, c.bold_mark, c.italic_mark, face.c_str(),
                                                  bytes->data, bytes->size, 0);
  if (tree->list_holder) tree->list_holder->index = found;
  if (found >= 0) {
    font->synthetic_weight = entry.synth_weight < 0 ? -1 : entry.synth_weight;
    font->synthetic_italic = entry.synth_italic == 1 ? 1 : -1;
    if (entry.synth_weight > 400) font->flags |= GF_FONT_FAKE_BOLD;
    if (entry.synth_italic == 1) font->flags |= GF_FONT_FAKE_ITALIC;
  } else {
    font->synthetic_weight = -1;
    font->synthetic_italic = -1;
  }
  return font;
}
