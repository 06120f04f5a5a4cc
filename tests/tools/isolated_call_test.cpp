// Work run in a forked child: its bytes come back whole however large, its refusals keep
// their message and status, and a child that aborts, crashes or exits early becomes an
// IsolatedCallFailed in the parent, which carries on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "grey_image.h"
#include "isolated_call.h"

namespace ulvane::tool {
namespace {

std::string FailureOf(const std::function<std::vector<char>()>& work) {
  try {
    RunIsolated(work);
  } catch (const IsolatedCallFailed& failure) {
    return failure.what();
  }
  return "no failure";
}

// No child of this test process may be left unreaped.
void ExpectNoChildren() {
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(IsolatedCall, ReturnsBytesOfEverySize) {
  // Sizes around the pipe's capacity and a full-size radiograph (4624 x 2550 x 2 bytes).
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536}, std::size_t{65537},
        std::size_t{4624} * 2550 * 2}) {
    const auto make = [size] {
      std::vector<char> bytes(size);
      for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 + i / 251);
      return bytes;
    };
    EXPECT_EQ(RunIsolated(make), make()) << size;
  }
  ExpectNoChildren();
}

TEST(IsolatedCall, ReceiverReadsTheReplyIntoItsOwnStorage) {
  // A full-size radiograph behind a small description, as the DICOM reader sends it.
  const std::size_t samples = std::size_t{4624} * 2550;
  const auto make = [samples] {
    std::vector<char> bytes(8 + samples * 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 253);
    return bytes;
  };
  std::size_t length = 0;
  char head[8] = {};
  std::vector<char> body;
  RunIsolated(make, [&](std::size_t replyLength, const ReplyReader& read) {
    length = replyLength;
    ASSERT_TRUE(read(head, sizeof head));
    body.resize(replyLength - sizeof head);
    ASSERT_TRUE(read(body.data(), body.size()));
    EXPECT_FALSE(read(head, 1));  // nothing is left
  });
  const std::vector<char> expected = make();
  EXPECT_EQ(length, expected.size());
  EXPECT_TRUE(std::equal(head, head + 8, expected.begin()));
  EXPECT_TRUE(std::equal(body.begin(), body.end(), expected.begin() + 8));
  ExpectNoChildren();
}

TEST(IsolatedCall, ReplyNotReadWholeIsIncomplete) {
  const auto make = [] { return std::vector<char>(1000, 'x'); };
  // Each reads the reply of 1000 bytes differently: too little, or past its end.
  const std::vector<std::vector<std::size_t>> readings = {{}, {999}, {600, 401}, {1001}};
  for (const auto& sizes : readings) {
    std::string failure = "no failure";
    try {
      RunIsolated(make, [&sizes](std::size_t, const ReplyReader& read) {
        std::vector<char> into(2000);
        for (const std::size_t size : sizes) read(into.data(), size);
      });
    } catch (const IsolatedCallFailed& error) {
      failure = error.what();
    }
    EXPECT_EQ(failure, "incomplete reply") << sizes.size();
  }
  ExpectNoChildren();
}

TEST(IsolatedCall, RefusalKeepsMessageAndStatus) {
  try {
    RunIsolated(
        []() -> std::vector<char> { throw ToolError("'x.dcm': refused here", kExitUsage); });
    FAIL() << "no refusal";
  } catch (const ToolError& error) {
    EXPECT_STREQ(error.what(), "'x.dcm': refused here");
    EXPECT_EQ(error.Status(), kExitUsage);
  }
  ExpectNoChildren();
}

TEST(IsolatedCall, ChildThatDiesIsReported) {
  EXPECT_EQ(FailureOf([]() -> std::vector<char> { std::abort(); }), "signal 6");
  EXPECT_EQ(FailureOf([]() -> std::vector<char> {
              ::raise(SIGSEGV);
              return {};
            }),
            "signal 11");
  EXPECT_EQ(FailureOf([]() -> std::vector<char> { ::_exit(3); }), "exit status 3");
  // Another exception than a refusal cannot cross the process boundary.
  EXPECT_EQ(FailureOf([]() -> std::vector<char> { throw std::runtime_error("odd"); }),
            "exit status 1");
  ExpectNoChildren();
}

}  // namespace
}  // namespace ulvane::tool
