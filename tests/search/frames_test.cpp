// The frames between the main process and a worker: each request and
// answer read back as written, over a socket that hands a frame over in
// pieces, with a descriptor riding with it; a frame a field runs past, or
// of a type unknown, is none.
#include "search/frames.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using namespace frames;

struct socket_pair {
  socket_pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0); }
  ~socket_pair() {
    ::close(fd[0]);
    ::close(fd[1]);
  }
  int fd[2] = {-1, -1};
};

// The bodies of the frames read from the socket.
std::vector<std::string> bodies(inbox& in, int socket) {
  in.read(socket);
  std::vector<std::string> found;
  std::string_view body;
  while (in.take(&body)) found.emplace_back(body);
  return found;
}

TEST(FramesTest, EveryRequestAndAnswerIsReadAsWritten) {
  const std::vector<request> requests = {
      open_request{7, QUIET | CAREFUL, u"docs/平成.pdf"},
      grant_request{7, 32, 64, ANSWER | CLOSE_AT_END},
      close_request{7, QUIET},
      split_request{7, 9},
      reap_request{4321},
      release_request{"out/.~a-1.png.4321.1"},
  };
  piece_answer rows{3, 5, piece_kind::rows, "\"a\",1\r\n\"b\",2\r\n", {7, 14}, ""};
  const std::vector<answer> answers = {
      piece_answer{3, kOpenPhase, piece_kind::text, "解析できません\n", {}, ""},
      rows,
      piece_answer{3, 5, piece_kind::image, ".~a-6.png.1.2", {}, "a-6.png"},
      opened_answer{3, 120, "docs/a.pdf", 1, 25000},
      page_answer{3, 5, PAGE_FAILED | PAGE_NO_SPACE, 1, 900},
      closed_answer{3, 0},
      helper_answer{3, 4321, 6, 2},
  };
  socket_pair s;
  std::string bytes;
  for (const request& r : requests) encode(r, &bytes);
  for (const answer& a : answers) encode(a, &bytes);
  ASSERT_TRUE(send_all(s.fd[0], bytes));
  inbox in;
  const std::vector<std::string> got = bodies(in, s.fd[1]);
  ASSERT_EQ(got.size(), requests.size() + answers.size());
  for (size_t i = 0; i < requests.size(); ++i) {
    request r;
    ASSERT_TRUE(decode(got[i], &r)) << i;
    EXPECT_EQ(r.index(), requests[i].index());
    std::string again;
    encode(r, &again);
    EXPECT_EQ(again.substr(4), got[i]) << i;
    answer not_one;
    EXPECT_FALSE(decode(got[i], &not_one)) << "a request is no answer";
  }
  for (size_t i = 0; i < answers.size(); ++i) {
    answer a;
    ASSERT_TRUE(decode(got[requests.size() + i], &a)) << i;
    std::string again;
    encode(a, &again);
    EXPECT_EQ(again.substr(4), got[requests.size() + i]) << i;
  }
  answer a;
  ASSERT_TRUE(decode(got[requests.size() + 1], &a));
  const auto& back = std::get<piece_answer>(a);
  EXPECT_EQ(back.text, rows.text);
  EXPECT_EQ(back.ends, rows.ends);
  request r;
  ASSERT_TRUE(decode(got[0], &r));
  EXPECT_EQ(std::get<open_request>(r).path, u"docs/平成.pdf");
  EXPECT_EQ(document_of(requests[1]), 7u);
  EXPECT_EQ(document_of(requests[0]), 0u) << "an open waits behind the open document's requests";
  EXPECT_TRUE(urgent(requests[3]) && urgent(requests[4]) && urgent(requests[5]));
  EXPECT_FALSE(urgent(requests[1]));
}

// A frame is taken only once whole, however the socket hands it over; the
// descriptor that rides with its first byte is there by then.
TEST(FramesTest, AFrameSplitOverReadsIsTakenWhole) {
  socket_pair s;
  std::string bytes;
  encode(answer(helper_answer{1, 99, 0, 0}), &bytes);
  encode(answer(closed_answer{1, 0}), &bytes);
  const int passed = ::dup(0);
  ASSERT_TRUE(send_all(s.fd[0], std::string_view(bytes).substr(0, 7), passed));
  ::close(passed);
  inbox in;
  EXPECT_TRUE(bodies(in, s.fd[1]).empty());
  const int fd = in.take_descriptor();
  EXPECT_GE(fd, 0);
  struct stat st;
  EXPECT_EQ(::fstat(fd, &st), 0);
  ::close(fd);
  EXPECT_EQ(in.take_descriptor(), -1);
  for (size_t at = 7; at < bytes.size(); ++at) ASSERT_TRUE(send_all(s.fd[0], bytes.substr(at, 1)));
  EXPECT_EQ(bodies(in, s.fd[1]).size(), 2u);
  ::shutdown(s.fd[0], SHUT_WR);
  EXPECT_EQ(in.read(s.fd[1]), received::ended);
}

// A text that runs past the frame's end, rows whose ends do, a piece of no
// known kind, a type of neither side: none is read.
TEST(FramesTest, AShortFieldOrAnUnknownTypeIsNoFrame) {
  std::string grant;
  encode(request(grant_request{1, 2, 3, 4}), &grant);
  request r;
  EXPECT_FALSE(decode(std::string_view(grant).substr(4, grant.size() - 5), &r)) << "its last byte cut";
  EXPECT_TRUE(decode(std::string_view(grant).substr(4), &r));
  std::string release;
  encode(request(release_request{"abc"}), &release);
  release[5] = char(200);  // the text's length
  EXPECT_FALSE(decode(std::string_view(release).substr(4), &r));
  std::string rows;
  encode(answer(piece_answer{1, 0, piece_kind::rows, "x", {1}, ""}), &rows);
  rows[rows.size() - 8] = char(0xFF);  // the count of ends
  answer a;
  EXPECT_FALSE(decode(std::string_view(rows).substr(4), &a));
  std::string text;
  encode(answer(piece_answer{1, 0, piece_kind::text, "x", {}, ""}), &text);
  text[4 + 1 + 8] = 7;  // the kind
  EXPECT_FALSE(decode(std::string_view(text).substr(4), &a));
  EXPECT_FALSE(decode(std::string_view("\x30", 1), &a));
  EXPECT_FALSE(decode(std::string_view("\x05", 1), &a));
  EXPECT_FALSE(decode(std::string_view(), &r));
}

}  // namespace
