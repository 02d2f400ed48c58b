// The run's standard streams: input, output and error, whether each is a
// terminal, and the descriptors the terminal forms draw on and read keys
// from. Commands read and write only through these (they come from the
// Factory), never through descriptor 0 or terminal calls of their own.
// Streams can also be made over strings or over descriptors the caller owns.
#pragma once

#include <atomic>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

namespace zarn::tui {

class IOStreams {
 public:
  // The process's own streams: descriptor 0 read byte by byte (so a terminal
  // form that reads the same descriptor next finds the rest untouched),
  // std::cout and std::cerr; each checked for being a terminal when first
  // asked (most runs never ask of all three).
  static std::shared_ptr<IOStreams> System();
  // Streams over descriptors the caller owns (a pipe, a pseudo-terminal);
  // they stay open for the life of the record.
  static std::shared_ptr<IOStreams> FromDescriptors(int in, int out, int err);
  // Streams over strings: `input` is what is read; OutText and ErrText give
  // what was written. No stream is a terminal until SetTTY says so.
  static std::shared_ptr<IOStreams> FromStrings(std::string input = {});

  IOStreams(const IOStreams&) = delete;
  IOStreams& operator=(const IOStreams&) = delete;
  ~IOStreams();

  std::istream& In() const { return *in_; }
  std::ostream& Out() const { return *out_; }
  std::ostream& ErrOut() const { return *err_; }

  bool InIsTTY() const { return IsTTY(in_tty_, in_fd_); }
  bool OutIsTTY() const { return IsTTY(out_tty_, out_fd_); }
  bool ErrIsTTY() const { return IsTTY(err_tty_, err_fd_); }
  // A person can answer: both input and output are terminals.
  bool IsInteractive() const { return InIsTTY() && OutIsTTY(); }
  void SetTTY(bool in, bool out, bool err) {
    in_tty_ = in ? kYes : kNo;
    out_tty_ = out ? kYes : kNo;
    err_tty_ = err ? kYes : kNo;
  }

  // The descriptors under In, Out and ErrOut; -1 for streams over strings.
  int InFd() const { return in_fd_; }
  int OutFd() const { return out_fd_; }
  int ErrFd() const { return err_fd_; }

  // One line of In. `complete` tells whether a line feed ended it; `any`
  // whether anything at all was read before the input ended.
  struct Line {
    std::string text;
    bool complete = false;
    bool any = false;
  };
  Line ReadLine() const;

  // What was written to Out and ErrOut of streams over strings ("" otherwise).
  std::string OutText() const;
  std::string ErrText() const;

 private:
  IOStreams() = default;
  struct Owned;

  // Whether a stream is a terminal: known, or to be asked of its descriptor
  // the first time it matters.
  enum : signed char { kNo = 0, kYes = 1, kAsk = -1 };
  static bool IsTTY(std::atomic<signed char>& state, int fd);

  std::unique_ptr<Owned> owned_;
  std::istream* in_ = nullptr;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  mutable std::atomic<signed char> in_tty_{kNo};
  mutable std::atomic<signed char> out_tty_{kNo};
  mutable std::atomic<signed char> err_tty_{kNo};
};

}  // namespace zarn::tui
