/*
 * Turns request and answer structs into length-prefixed byte frames and back, and moves those
 * bytes, with descriptors, over a stream socket. The variant's index picks the type byte, and a
 * pair of field functions for each struct writes and reads its members in one order, so a changed
 * struct needs both changed. On the receiving side the inbox gathers bytes and descriptors, cuts
 * off one whole body at a time, and decoding rebuilds the struct from it.
 */
#include "search/frames.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace frames {

namespace {

// The type byte of each request and answer: its place in the variant, the
// answers from 10 on.
constexpr uint8_t kFirstRequest = 1;
// The six requests take 1 to 6 and the five answers 10 to 14, so neither kind decodes as the
// other.
constexpr uint8_t kFirstAnswer = 10;

// The fields of a frame as they are written.
class writer {
 public:
  // The length is unknown until the fields are in, so four bytes are held for it. The start is an
  // offset, not a pointer, because appending may move the string's storage.
  explicit writer(std::string* out, uint8_t type) : out_(out), start_(out->size()) {
    out_->append(4, '\0');
    out_->push_back(char(type));
  }
  // A frame is complete only once its writer is destroyed. The length leaves out its own four
  // bytes: a close request counts 1 + 4 + 4 = 9, written 09 00 00 00.
  ~writer() {
    const uint32_t n = uint32_t(out_->size() - start_ - 4);
    for (int i = 0; i < 4; ++i) (*out_)[start_ + size_t(i)] = char(n >> (8 * i));
  }
  writer(const writer&) = delete;
  writer& operator=(const writer&) = delete;

  writer& u32(uint32_t v) {
    char b[4];
    for (int i = 0; i < 4; ++i) b[i] = char(v >> (8 * i));
    out_->append(b, 4);
    return *this;
  }
  writer& i32(int32_t v) { return u32(uint32_t(v)); }
  writer& str(std::string_view s) {
    u32(uint32_t(s.size()));
    out_->append(s.data(), s.size());
    return *this;
  }
  // The length counts bytes, not UTF-16 units: five units are written with length 10.
  writer& u16(std::u16string_view s) {
    return str(std::string_view(reinterpret_cast<const char*>(s.data()), s.size() * sizeof(char16_t)));
  }

 private:
  std::string* out_;
  size_t start_;
};

// The fields of a frame as they are read: each past the end reads as 0 or
// empty, and the frame as none.
class reader {
 public:
  explicit reader(std::string_view fields) : p_(fields.data()), end_(fields.data() + fields.size()) {}

  void u32(uint32_t* v) {
    if (end_ - p_ < 4) return fail();
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= uint32_t(uint8_t(p_[i])) << (8 * i);
    p_ += 4;
    *v = n;
  }
  void i32(int32_t* v) {
    uint32_t n = 0;
    u32(&n);
    *v = int32_t(n);
  }
  void str(std::string* s) {
    uint32_t n = 0;
    u32(&n);
    // Comparing with the bytes left, instead of forming p_ + n, keeps the pointer inside the frame
    // however large n is.
    if (size_t(end_ - p_) < n) return fail();
    s->assign(p_, n);
    p_ += n;
  }
  void u16(std::u16string* s) {
    std::string bytes;
    str(&bytes);
    // An odd byte count loses its last byte: 5 bytes give 2 units.
    s->assign(bytes.size() / sizeof(char16_t), u'\0');
    std::memcpy(s->data(), bytes.data(), s->size() * sizeof(char16_t));
  }
  bool ok() const { return ok_; }
  size_t left() const { return size_t(end_ - p_); }
  void refuse() { fail(); }

 private:
  // Failure sticks: with nothing left, later integer reads fail too, so callers can read all
  // fields and check ok() once.
  void fail() {
    ok_ = false;
    p_ = end_;
  }
  const char* p_;
  const char* end_;
  bool ok_ = true;
};

// Each request's and answer's fields, written or read alike.
void open_fields(writer& f, uint32_t doc, uint32_t flags, std::u16string_view path) {
  f.u32(doc).u32(flags).u16(path);
}
void fields(writer& f, const open_request& r) { open_fields(f, r.doc, r.flags, r.path); }
// The comma operator runs the reads left to right, which keeps them in the order written.
void fields(reader& f, open_request& r) { f.u32(&r.doc), f.u32(&r.flags), f.u16(&r.path); }
void fields(writer& f, const grant_request& r) { f.u32(r.doc).i32(r.first).i32(r.end).u32(r.flags); }
void fields(reader& f, grant_request& r) { f.u32(&r.doc), f.i32(&r.first), f.i32(&r.end), f.u32(&r.flags); }
void fields(writer& f, const close_request& r) { f.u32(r.doc).u32(r.flags); }
void fields(reader& f, close_request& r) { f.u32(&r.doc), f.u32(&r.flags); }
void fields(writer& f, const split_request& r) { f.u32(r.doc).u32(r.for_doc); }
void fields(reader& f, split_request& r) { f.u32(&r.doc), f.u32(&r.for_doc); }
void fields(writer& f, const reap_request& r) { f.i32(r.pid); }
void fields(reader& f, reap_request& r) { f.i32(&r.pid); }
void fields(writer& f, const release_request& r) { f.str(r.temporary); }
void fields(reader& f, release_request& r) { f.str(&r.temporary); }

void fields(writer& f, const piece_answer& a) {
  f.u32(a.doc).i32(a.page).u32(uint32_t(a.kind)).str(a.text);
  if (a.kind == piece_kind::rows) {
    f.u32(uint32_t(a.ends.size()));
    for (size_t end : a.ends) f.u32(uint32_t(end));
  } else if (a.kind == piece_kind::image) {
    f.str(a.name);
  }
}
void fields(reader& f, piece_answer& a) {
  uint32_t kind = 0;
  // The struct may still hold an earlier piece, and a kind without ends or name would otherwise
  // keep the old ones.
  a.ends.clear();
  a.name.clear();
  f.u32(&a.doc), f.i32(&a.page), f.u32(&kind), f.str(&a.text);
  a.kind = piece_kind(kind);
  if (a.kind == piece_kind::rows) {
    uint32_t n = 0;
    f.u32(&n);
    // Each end takes four bytes: no more than the frame holds.
    a.ends.reserve(std::min<size_t>(n, f.left() / 4));
    // Stopping at the first failed read keeps a large false count from running on past the frame.
    for (uint32_t i = 0; i < n && f.ok(); ++i) {
      uint32_t end = 0;
      f.u32(&end);
      a.ends.push_back(end);
    }
  } else if (a.kind == piece_kind::image) {
    f.str(&a.name);
  } else if (a.kind != piece_kind::text) {
    f.refuse();
  }
}
void fields(writer& f, const opened_answer& a) { f.u32(a.doc).i32(a.count).str(a.ansi).i32(a.exit_code).u32(a.micros); }
void fields(reader& f, opened_answer& a) {
  f.u32(&a.doc), f.i32(&a.count), f.str(&a.ansi), f.i32(&a.exit_code), f.u32(&a.micros);
}
void fields(writer& f, const page_answer& a) {
  f.u32(a.doc).i32(a.page).u32(a.outcome).i32(a.exit_code).u32(a.micros);
}
void fields(reader& f, page_answer& a) {
  f.u32(&a.doc), f.i32(&a.page), f.u32(&a.outcome), f.i32(&a.exit_code), f.u32(&a.micros);
}
void fields(writer& f, const closed_answer& a) { f.u32(a.doc).i32(a.exit_code); }
void fields(reader& f, closed_answer& a) { f.u32(&a.doc), f.i32(&a.exit_code); }
void fields(writer& f, const helper_answer& a) { f.u32(a.doc).i32(a.pid).i32(a.next_in_sequence).i32(a.failing); }
void fields(reader& f, helper_answer& a) {
  f.u32(&a.doc), f.i32(&a.pid), f.i32(&a.next_in_sequence), f.i32(&a.failing);
}

// The type byte follows the order of the variant's alternatives, so moving one changes the format:
// page_answer, at index 2, is sent as 12.
template <class Variant>
void encode_variant(const Variant& v, uint8_t first, std::string* out) {
  writer f(out, uint8_t(first + v.index()));
  std::visit([&](const auto& x) { fields(f, x); }, v);
}

// The alternative of the variant at `index`, read from the fields.
template <class Variant, size_t I = 0>
bool decode_variant(size_t index, reader& f, Variant* v) {
  if constexpr (I < std::variant_size_v<Variant>) {
    // The index is known only at run time, so the recursion tries each alternative in turn until
    // the type matches; an index past the last ends in false.
    if (index != I) return decode_variant<Variant, I + 1>(index, f, v);
    // An alternative already held is read in place, which lets its strings reuse their storage.
    fields(f, v->index() == I ? std::get<I>(*v) : v->template emplace<I>());
    return f.ok();
  } else {
    return false;
  }
}

template <class Variant>
bool decode_body(std::string_view body, uint8_t first, Variant* v) {
  // A type below the first would wrap round in the subtraction that follows.
  if (body.empty() || uint8_t(body[0]) < first) return false;
  reader f(body.substr(1));
  return decode_variant(size_t(uint8_t(body[0]) - first), f, v);
}

}  // namespace

// Gives a number for grants and closes alone. Open and split requests carry a document too, yet
// give 0 like the rest.
uint32_t document_of(const request& r) {
  if (const auto* g = std::get_if<grant_request>(&r)) return g->doc;
  if (const auto* c = std::get_if<close_request>(&r)) return c->doc;
  return 0;
}

bool urgent(const request& r) {
  return std::holds_alternative<split_request>(r) || std::holds_alternative<reap_request>(r) ||
         std::holds_alternative<release_request>(r);
}

void encode(const request& r, std::string* out) { encode_variant(r, kFirstRequest, out); }
void encode_open(uint32_t doc, uint32_t flags, std::u16string_view path, std::string* out) {
  // This frame is written without the variant, so the build must stop if open_request leaves index
  // 0, where its type byte would no longer match.
  static_assert(std::is_same_v<std::variant_alternative_t<0, request>, open_request>);
  writer f(out, kFirstRequest);
  open_fields(f, doc, flags, path);
}
void encode(const answer& a, std::string* out) { encode_variant(a, kFirstAnswer, out); }
std::string encode(const request& r) {
  std::string out;
  encode(r, &out);
  return out;
}
bool decode(std::string_view body, request* r) { return decode_body(body, kFirstRequest, r); }
bool decode(std::string_view body, answer* a) { return decode_body(body, kFirstAnswer, a); }
// Looks at the type byte alone, so a body can be sorted before it is decoded: 12 gives 2, 15 gives
// -1.
int answer_index(std::string_view body) {
  if (body.empty() || uint8_t(body[0]) < kFirstAnswer) return -1;
  const size_t index = uint8_t(body[0]) - kFirstAnswer;
  return index < std::variant_size_v<answer> ? int(index) : -1;
}

bool send_all(int socket, std::string_view bytes, int fd) {
  // With no bytes to send the loop is skipped, and a descriptor given with them is not passed.
  while (!bytes.empty()) {
    char control[CMSG_SPACE(sizeof(int))] = {};
    iovec io = {const_cast<char*>(bytes.data()), bytes.size()};
    msghdr m = {};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    if (fd >= 0) {
      m.msg_control = control;
      m.msg_controllen = sizeof control;
      cmsghdr* c = CMSG_FIRSTHDR(&m);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE instead of returning an
    // error.
    const ssize_t n = ::sendmsg(socket, &m, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // Cleared only after a send that took bytes: an interrupted one retries with the descriptor,
    // while the rest of a partial one must not pass it twice.
    fd = -1;
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

inbox::inbox(inbox&& other) noexcept
    : bytes_(std::move(other.bytes_)), taken_(other.taken_), fds_(std::move(other.fds_)) {
  // The descriptors now belong to this inbox; left in the other, its destructor would close them.
  other.taken_ = 0;
  other.fds_.clear();
}

// Erasing moves the bytes, which ends the views handed out by take(). With 100 bytes held, 50
// taken are erased but 40 stay until later.
received inbox::read(int socket) {
  // What was taken goes once it is most of what is held.
  if (taken_ > 0 && taken_ * 2 >= bytes_.size()) {
    bytes_.erase(0, taken_);
    taken_ = 0;
  }
  received result = received::none;
  for (;;) {
    char buffer[65536];
    char control[CMSG_SPACE(4 * sizeof(int))];
    iovec io = {buffer, sizeof buffer};
    msghdr m = {};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    // MSG_DONTWAIT affects this call alone, so the socket itself can stay blocking for send_all().
    const ssize_t n = ::recvmsg(socket, &m, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n > 0) bytes_.append(buffer, size_t(n));
    for (cmsghdr* c = n >= 0 ? CMSG_FIRSTHDR(&m) : nullptr; c; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      // cmsg_len includes the header: with a header of 16 bytes, a length of 20 means one
      // descriptor and 24 means two.
      const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        fds_.push_back(fd);
      }
    }
    if (n > 0) {
      result = received::some;
      // A short read has emptied the socket for now.
      if (size_t(n) < sizeof buffer) return result;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // This can follow rounds that did read bytes, so whole frames may still wait in the inbox when
    // the end is reported.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return received::ended;
    return result;
  }
}

// Nothing is consumed until the frame is whole. For a length of 9, 12 bytes held give 8 < 9 and
// false; 13 give the body.
bool inbox::take(std::string_view* body) {
  if (bytes_.size() - taken_ < 4) return false;
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= uint32_t(uint8_t(bytes_[taken_ + size_t(i)])) << (8 * i);
  if (bytes_.size() - taken_ - 4 < n) return false;
  *body = std::string_view(bytes_.data() + taken_ + 4, n);
  taken_ += 4 + n;
  return true;
}

// The caller owns the descriptor from here on; clear() closes just those still queued.
int inbox::take_descriptor() {
  if (fds_.empty()) return -1;
  const int fd = fds_.front();
  fds_.pop_front();
  return fd;
}

void inbox::clear() {
  bytes_.clear();
  taken_ = 0;
  for (int fd : fds_) ::close(fd);
  fds_.clear();
}

}  // namespace frames
