#include "search/frames.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace frames {

frame_out& frame_out::u32(uint32_t v) {
  char b[4];
  for (int i = 0; i < 4; ++i) b[i] = char(v >> (8 * i));
  bytes_.append(b, 4);
  return *this;
}

frame_out& frame_out::str(std::string_view s) {
  u32(uint32_t(s.size()));
  bytes_.append(s.data(), s.size());
  return *this;
}

std::string frame_out::done() {
  const uint32_t n = uint32_t(bytes_.size() - 4);
  for (int i = 0; i < 4; ++i) bytes_[i] = char(n >> (8 * i));
  return std::move(bytes_);
}

void frame_out::append_to(std::string& out) {
  const uint32_t n = uint32_t(bytes_.size() - 4);
  for (int i = 0; i < 4; ++i) bytes_[i] = char(n >> (8 * i));
  out += bytes_;
}

frame_in::frame_in(std::string_view body) : p_(body.data()), end_(body.data() + body.size()) {
  type_ = p_ < end_ ? uint8_t(*p_++) : 0;
}

uint32_t frame_in::u32() {
  if (end_ - p_ < 4) return fail();
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(p_[i])) << (8 * i);
  p_ += 4;
  return v;
}

std::string frame_in::str() {
  const uint32_t n = u32();
  if (size_t(end_ - p_) < n) return fail(), std::string();
  std::string s(p_, n);
  p_ += n;
  return s;
}

uint32_t frame_in::fail() {
  ok_ = false;
  p_ = end_;
  return 0;
}

std::string u16_bytes(const std::u16string& s) {
  return std::string(reinterpret_cast<const char*>(s.data()), s.size() * sizeof(char16_t));
}

std::u16string u16_from(const std::string& bytes) {
  std::u16string s(bytes.size() / sizeof(char16_t), u'\0');
  std::memcpy(s.data(), bytes.data(), s.size() * sizeof(char16_t));
  return s;
}

namespace {

uint32_t length_at(const char* p) {
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= uint32_t(uint8_t(p[i])) << (8 * i);
  return n;
}

}  // namespace

bool take_frame(const std::string& inbox, size_t& at, std::string_view* body) {
  if (inbox.size() - at < 4) return false;
  const uint32_t n = length_at(inbox.data() + at);
  if (inbox.size() - at - 4 < n) return false;
  *body = std::string_view(inbox.data() + at + 4, n);
  at += 4 + n;
  return true;
}

bool send_all(int socket, std::string_view bytes, int fd) {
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
    const ssize_t n = ::sendmsg(socket, &m, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    fd = -1;
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

received receive(int socket, std::string* inbox, std::deque<int>* fds) {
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
    const ssize_t n = ::recvmsg(socket, &m, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n > 0) inbox->append(buffer, size_t(n));
    for (cmsghdr* c = n >= 0 ? CMSG_FIRSTHDR(&m) : nullptr; c; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        fds->push_back(fd);
      }
    }
    if (n > 0) {
      result = received::some;
      // A short read has emptied the socket for now.
      if (size_t(n) < sizeof buffer) return result;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return received::ended;
    return result;
  }
}

}  // namespace frames
