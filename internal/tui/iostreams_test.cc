/*
 * Exercises the streams over strings, pipes and a pseudo-terminal, then the prompter and the
 * spinner that run on them. Pipes show how much a read takes from the descriptor, and the
 * pseudo-terminal lets a form run with keys written in advance. SetTTY makes string streams pass
 * for terminals where only that answer matters.
 */
#include "internal/tui/iostreams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>

#include "internal/tui/prompt.h"
#include "internal/tui/spinner.h"
#include "internal/tui/style.h"

namespace zarn::tui {
namespace {

// An empty line and the end of input both give empty text; only complete and any tell them apart.
// A carriage return before the line feed stays in the text.
TEST(IOStreams, ReadLineOverStrings) {
  struct Case {
    std::string input;
    std::string text;
    bool complete;
    bool any;
  } cases[] = {
      {"", "", false, false},
      {"\n", "", true, true},
      {"yes\nno\n", "yes", true, true},
      {"tail without feed", "tail without feed", false, true},
      {" spaced \r\n", " spaced \r", true, true},
  };
  for (const auto& c : cases) {
    auto io = IOStreams::FromStrings(c.input);
    auto line = io->ReadLine();
    EXPECT_EQ(line.text, c.text) << c.input;
    EXPECT_EQ(line.complete, c.complete) << c.input;
    EXPECT_EQ(line.any, c.any) << c.input;
    EXPECT_FALSE(io->IsInteractive());
    EXPECT_EQ(io->InFd(), -1);
  }
}

TEST(IOStreams, StringStreamsCollectWhatIsWritten) {
  auto io = IOStreams::FromStrings();
  io->Out() << "out";
  io->ErrOut() << "err";
  EXPECT_EQ(io->OutText(), "out");
  EXPECT_EQ(io->ErrText(), "err");
  io->SetTTY(true, true, false);
  EXPECT_TRUE(io->IsInteractive());
  EXPECT_FALSE(io->ErrIsTTY());
}

TEST(IOStreams, ADescriptorLineTakesNothingBeyondItsFeed) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::write(in[1], "one\ntwo\n", 8), 8);
  {
    // The streams end with this block, and the reads after it show that the descriptors stayed
    // open.
    auto io = IOStreams::FromDescriptors(in[0], out[1], out[1]);
    EXPECT_FALSE(io->InIsTTY());
    EXPECT_FALSE(io->OutIsTTY());
    EXPECT_EQ(io->ReadLine().text, "one");
    io->Out() << "written";
    io->Out().flush();
  }
  char rest[16] = {};
  // Of the 8 bytes written, the line took "one" and its feed, so exactly 4 are left in the pipe.
  EXPECT_EQ(::read(in[0], rest, sizeof rest), 4);
  EXPECT_EQ(std::string(rest, 4), "two\n");
  char got[16] = {};
  EXPECT_EQ(::read(out[0], got, sizeof got), 7);
  EXPECT_EQ(std::string(got, 7), "written");
  for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
}

// The form runs on the slave side while the test plays the person at the master side.
TEST(Prompter, FormsRunOnTheStreamsDescriptors) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  auto io = IOStreams::FromDescriptors(slave, slave, slave);
  EXPECT_TRUE(io->IsInteractive());
  // The keys are sent before the form starts and wait in the terminal's input. One step down from
  // index 0 gives the expected 1.
  ASSERT_EQ(::write(master, "\x1b[B\r", 4), 4);  // down, enter
  auto chosen = NewPrompter(io)->Select("Pick", "", {"a", "b", "c"}, 0, 0);
  ASSERT_TRUE(chosen) << chosen.error().Text();
  EXPECT_EQ(*chosen, 1u);
  std::string drawn;
  char buf[4096];
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  // The master no longer blocks, so this loop ends when all that was drawn has been read.
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) drawn.append(buf, static_cast<size_t>(n));
  EXPECT_NE(drawn.find("Pick"), std::string::npos) << drawn;
  ::close(slave);
  ::close(master);
}

// SetTTY replaces the state, whether it was still to be asked or already remembered. A pipe is no
// terminal, so every yes here comes from SetTTY.
TEST(IOStreams, WhatSetTTYSaysStandsOverTheDescriptor) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Set before the descriptors were ever asked, and after.
  auto fresh = IOStreams::FromDescriptors(fds[0], fds[1], fds[1]);
  fresh->SetTTY(true, true, false);
  EXPECT_TRUE(fresh->IsInteractive());
  EXPECT_FALSE(fresh->ErrIsTTY());
  auto asked = IOStreams::FromDescriptors(fds[0], fds[1], fds[1]);
  EXPECT_FALSE(asked->OutIsTTY());
  asked->SetTTY(false, true, true);
  EXPECT_TRUE(asked->OutIsTTY());
  EXPECT_FALSE(asked->IsInteractive());
  for (int fd : fds) ::close(fd);
}

TEST(Prompter, WithoutATerminalFailsAtOnce) {
  auto io = IOStreams::FromStrings("x\n");
  EXPECT_TRUE(IsError(NewPrompter(io)->Select("t", "", {"a"}, 0, 0).error(), ErrNotInteractive()));
  io->SetTTY(true, true, true);  // said to be a terminal, but there is no descriptor to draw on
  EXPECT_TRUE(IsError(NewPrompter(io)->Input("t", "", "d").error(), ErrNotInteractive()));
  // Both refused forms must leave the input alone, so its line can still be read.
  EXPECT_EQ(io->ReadLine().text, "x") << "nothing was read";
}

// Off a terminal the spinner leaves one plain step line, and the error of the work is handed back.
TEST(Spin, OnTheStreamsErrorOutput) {
  auto plain = IOStreams::FromStrings();
  Error err = Spin(*plain, "working", [] { return Error::New("boom"); });
  EXPECT_EQ(err.Text(), "boom");
  EXPECT_EQ(plain->ErrText(), Step("working") + "\n");

  auto term = IOStreams::FromStrings();
  term->SetTTY(true, true, true);
  EXPECT_FALSE(Spin(*term, "working", [] { return Error(); }));
  // The last four characters return to the line's start and erase it, so no trace of the spinner
  // remains.
  EXPECT_EQ(term->ErrText().substr(term->ErrText().size() - 4), "\r\x1b[K");
  EXPECT_NE(term->ErrText().find(" working"), std::string::npos);

  // An exception out of the work stops the spinner task on the way out.
  EXPECT_THROW(Spin(*term, "working", []() -> Error { throw std::runtime_error("bug"); }), std::runtime_error);
}

}  // namespace
}  // namespace zarn::tui
