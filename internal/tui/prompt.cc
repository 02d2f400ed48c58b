// The forms draw on standard output and read keys from standard input in raw
// mode. Each change redraws the whole block in place; the block is cleared
// when the form ends.
#include "internal/tui/prompt.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/text/utf8.h"
#include "internal/tui/theme.h"

namespace zarn::tui {

namespace {

// kNone stands for input without a meaning here; the forms ignore it and draw again. kAbort and
// kEOF are kept apart, although both forms end the same way on either.
enum class Key { kNone, kUp, kDown, kLeft, kRight, kHome, kEnd, kEnter, kBackspace, kDelete, kAbort, kEOF,
                 kClearLine, kKillEnd, kChar };

struct KeyEvent {
  Key key = Key::kNone;
  std::string text;  // one UTF-8 character for kChar
};

// The descriptors a form reads keys from and draws on.
struct Term {
  // The defaults are the process's own input and output, which SelectIndex and Input use through
  // an empty Term.
  int in = 0;
  int out = 1;
};

// Raw mode on the input descriptor for the life of the object.
class RawMode {
 public:
  // If the descriptor is not a terminal, active_ stays false and the destructor leaves it alone.
  explicit RawMode(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios raw = saved_;
    // Without ICANON each key arrives at once instead of after Enter, and without ECHO it is not
    // printed into the form. Without ISIG Ctrl-C arrives as byte 3 rather than as a signal, so the
    // form returns normally and the destructors restore the terminal.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    // Enter then arrives as a carriage return, and Ctrl-S and Ctrl-Q no longer stop and resume
    // output.
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    // A read waits for at least one byte, with no time limit; ReadByte uses poll where it needs
    // one.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active_ = ::tcsetattr(fd_, TCSANOW, &raw) == 0;
  }
  ~RawMode() {
    if (active_) ::tcsetattr(fd_, TCSANOW, &saved_);
  }

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

// Returns the byte as 0 to 255, -1 at the end of input or on an error, and -2 when nothing came in
// time. A negative timeout waits without limit. Callers that only need to know whether a byte came
// test for a negative result.
int ReadByte(int fd, int timeout_ms) {
  if (timeout_ms >= 0) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return -2;
  }
  unsigned char c;
  for (;;) {
    ssize_t n = ::read(fd, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

// Turns one key press into one event, reading as many bytes as that key sent. Control letters
// arrive as their place in the alphabet, so Ctrl-A is 1 and Ctrl-U is 21. Only the first byte is
// waited for without limit; the later ones have short timeouts, so a broken sequence can't hang
// the form.
KeyEvent ReadKey(int fd) {
  int c = ReadByte(fd, -1);
  if (c < 0) return {Key::kEOF};
  switch (c) {
    case '\r':
    case '\n':
      return {Key::kEnter};
    case 3:
      return {Key::kAbort};
    case 127:
    case 8:
      return {Key::kBackspace};
    case 1:
      return {Key::kHome};
    case 5:
      return {Key::kEnd};
    case 21:
      return {Key::kClearLine};
    case 11:
      return {Key::kKillEnd};
    case 16:
      return {Key::kUp};
    case 14:
      return {Key::kDown};
    case 2:
      return {Key::kLeft};
    case 6:
      return {Key::kRight};
    default:
      break;
  }
  if (c == 0x1b) {
    // An arrow key sends Escape and the rest together, while a person pressing Escape sends
    // nothing more. 30 ms without a byte therefore means Escape alone.
    int b = ReadByte(fd, 30);
    if (b != '[' && b != 'O') return {Key::kNone};  // a lone Escape
    std::string seq;
    // Collects up to the closing letter or tilde, so Delete, sent as Escape [ 3 ~, gives "3~".
    // Unknown sequences are read to their end as well; otherwise their remaining bytes would
    // appear as typed text.
    for (;;) {
      int d = ReadByte(fd, 30);
      if (d < 0) break;
      seq.push_back(static_cast<char>(d));
      if ((d >= 'A' && d <= 'Z') || d == '~' || (d >= 'a' && d <= 'z')) break;
    }
    if (seq == "A") return {Key::kUp};
    if (seq == "B") return {Key::kDown};
    if (seq == "C") return {Key::kRight};
    if (seq == "D") return {Key::kLeft};
    if (seq == "H" || seq == "1~" || seq == "7~") return {Key::kHome};
    if (seq == "F" || seq == "4~" || seq == "8~") return {Key::kEnd};
    if (seq == "3~") return {Key::kDelete};
    return {Key::kNone};
  }
  // Other control bytes, Tab among them, must not get into the text.
  if (c < 0x20) return {Key::kNone};
  std::string ch(1, static_cast<char>(c));
  // The lead byte tells how many bytes follow: for c3 a9 one more is read, and both together form
  // one kChar event.
  size_t more = text::SequenceLength(static_cast<unsigned char>(c)) - 1;
  for (size_t i = 0; i < more; ++i) {
    int d = ReadByte(fd, 100);
    if (d < 0) break;
    ch.push_back(static_cast<char>(d));
  }
  return {Key::kChar, ch};
}

// Draws blocks of lines in place.
class Screen {
 public:
  // The forms draw their own cursor or marker, so the terminal's is hidden until the destructor
  // shows it again.
  Screen(int fd, bool hide_cursor) : fd_(fd), hide_(hide_cursor) {
    if (hide_) Write("\x1b[?25l");
  }
  ~Screen() {
    Clear();
    if (hide_) Write("\x1b[?25h");
  }
  // The step back and all lines go out as one string, so the terminal is not left blank between
  // two writes. No line feed follows the last line, and Rewind counts on the cursor still being in
  // that row.
  void Draw(const std::vector<std::string>& lines) {
    std::string out = Rewind();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i) out += "\r\n";
      out += lines[i];
    }
    // Set only after Rewind has used the count of the previous block.
    drawn_ = lines.size();
    Write(out);
  }
  void Clear() {
    Write(Rewind());
    // With the count at 0 a later Rewind moves nothing, so text above the form is not erased.
    drawn_ = 0;
  }

 private:
  // Goes to the first column, up one row less than was drawn, and erases from there down. A block
  // of 3 lines needs two steps up. Each line is taken to fill one terminal row.
  std::string Rewind() const {
    if (drawn_ == 0) return "";
    std::string s = "\r";
    for (size_t i = 1; i < drawn_; ++i) s += "\x1b[A";
    return s + "\x1b[J";
  }
  void Write(const std::string& s) const {
    size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::write(fd_, s.data() + off, s.size() - off);
      if (n < 0 && errno == EINTR) continue;
      // Output that fails is dropped without a report; the form goes on and ends through its
      // input.
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }
  int fd_;
  bool hide_;
  size_t drawn_ = 0;
};

// One element per character lets the input form move and delete by whole characters, never by
// single bytes.
std::vector<std::string> SplitChars(const std::string& s) {
  std::vector<std::string> out;
  for (std::string_view c : text::SplitRunes(s)) out.emplace_back(c);
  return out;
}

// Joins the half-open range from and to, clipped to the size; a start past the end gives an empty
// string, which InputOn relies on when the cursor stands after the last character.
std::string Join(const std::vector<std::string>& chars, size_t from, size_t to) {
  std::string s;
  for (size_t i = from; i < to && i < chars.size(); ++i) s += chars[i];
  return s;
}

// Draws, reads one key, adjusts the cursor and starts over, until Enter returns the cursor's
// index. The visible part is recomputed on each round from cursor and top, so the key cases need
// only move the cursor.
Result<size_t> SelectOn(Term term, std::string_view title, std::string_view description,
                        const std::vector<std::string>& labels, size_t initial, int height) {
  Theme theme = ThemeZarn();
  const FieldStyles& f = theme.focused;
  // An initial index outside the list falls back to the first entry.
  size_t cursor = initial < labels.size() ? initial : 0;
  // A height of 0 or less shows every label. The height counts labels only; title, description and
  // arrows come on top of it.
  size_t rows = height > 0 ? std::min(labels.size(), static_cast<size_t>(height)) : labels.size();
  size_t top = 0;
  // The order matters: the screen is destroyed first, so the block is cleared and the cursor shown
  // before the terminal leaves raw mode.
  RawMode raw(term.in);
  Screen screen(term.out, true);
  for (;;) {
    if (cursor < top) top = cursor;
    // Scrolls just far enough to show the cursor. With 3 rows, top 0 and the cursor on 3, top
    // becomes 1 and entries 1 to 3 are visible.
    if (rows > 0 && cursor >= top + rows) top = cursor - rows + 1;
    std::string border = f.frame.Render(f.border);
    std::vector<std::string> lines{border + f.title.Render(title)};
    if (!description.empty()) lines.push_back(border + f.description.Render(description));
    if (top > 0) lines.push_back(border + f.prev_indicator.Render("↑"));
    for (size_t i = top; i < top + rows && i < labels.size(); ++i) {
      if (i == cursor) {
        lines.push_back(border + f.select_selector.Render("> ") + f.selected_option.Render(labels[i]));
      } else {
        lines.push_back(border + "  " + f.option.Render(labels[i]));
      }
    }
    if (top + rows < labels.size()) lines.push_back(border + f.next_indicator.Render("↓"));
    screen.Draw(lines);

    KeyEvent k = ReadKey(term.in);
    switch (k.key) {
      case Key::kAbort:
      // End of input has to end the form, since every further read would return at once and the
      // loop would spin.
      case Key::kEOF:
        return Fail(ErrUserAborted());
      case Key::kEnter:
        return cursor;
      case Key::kUp:
        if (cursor > 0) --cursor;
        break;
      case Key::kDown:
        // Written as a sum because size() - 1 would wrap around for an empty list.
        if (cursor + 1 < labels.size()) ++cursor;
        break;
      case Key::kHome:
        cursor = 0;
        break;
      case Key::kEnd:
        if (!labels.empty()) cursor = labels.size() - 1;
        break;
      case Key::kChar:
        if (k.text == "k" && cursor > 0) --cursor;
        if (k.text == "j" && cursor + 1 < labels.size()) ++cursor;
        if (k.text == "g") cursor = 0;
        if (k.text == "G" && !labels.empty()) cursor = labels.size() - 1;
        break;
      default:
        break;
    }
  }
}

// Edits one line of text held as a list of characters. pos is the gap the cursor stands in, from 0
// to chars.size(), and each case below keeps it in that range. Enter returns the text once
// validate accepts it, or at once when no validate was given.
Result<std::string> InputOn(Term term, std::string_view title, std::string_view description,
                            std::string_view default_value, const std::function<Error(const std::string&)>& validate) {
  Theme theme = ThemeZarn();
  const FieldStyles& f = theme.focused;
  std::vector<std::string> chars = SplitChars(std::string(default_value));
  size_t pos = chars.size();
  std::string error;
  RawMode raw(term.in);
  Screen screen(term.out, true);
  const Style cursor_style{.reverse = true};
  for (;;) {
    std::string border = f.frame.Render(f.border);
    std::vector<std::string> lines{border + f.title.Render(title)};
    if (!description.empty()) lines.push_back(border + f.description.Render(description));
    // After the last character there is nothing to highlight, so a blank stands in for it.
    std::string at = pos < chars.size() ? chars[pos] : " ";
    // Without colour the cursor still has to show: reverse video works on
    // any terminal.
    std::string cursor = DetectedProfile() == ColorProfile::kNone ? "\x1b[7m" + at + "\x1b[0m"
                                                                  : cursor_style.Render(at);
    // The character under the cursor is drawn highlighted between the two parts, so the second
    // part starts at pos + 1.
    lines.push_back(border + f.text_input_prompt.Render("> ") + Join(chars, 0, pos) + cursor +
                    Join(chars, pos + 1, chars.size()));
    if (!error.empty()) lines.push_back(border + f.error_indicator.Render("* ") + f.error_message.Render(error));
    screen.Draw(lines);

    KeyEvent k = ReadKey(term.in);
    switch (k.key) {
      case Key::kAbort:
      case Key::kEOF:
        return Fail(ErrUserAborted());
      case Key::kEnter: {
        std::string text = Join(chars, 0, chars.size());
        if (validate) {
          if (Error err = validate(text)) {
            // The form stays open with the text as typed. The message is drawn on the next round
            // and remains until another Enter replaces it or is accepted.
            error = err.Text();
            break;
          }
        }
        return text;
      }
      case Key::kLeft:
        if (pos > 0) --pos;
        break;
      case Key::kRight:
        if (pos < chars.size()) ++pos;
        break;
      case Key::kHome:
        pos = 0;
        break;
      case Key::kEnd:
        pos = chars.size();
        break;
      case Key::kBackspace:
        // pos is lowered first, so the character before the cursor goes: with abc and pos 3, index
        // 2 is erased and pos becomes 2.
        if (pos > 0) chars.erase(chars.begin() + static_cast<long>(--pos));
        break;
      case Key::kDelete:
        if (pos < chars.size()) chars.erase(chars.begin() + static_cast<long>(pos));
        break;
      case Key::kClearLine:
        // Removes only what stands before the cursor; text after it stays and the cursor moves to
        // its start.
        chars.erase(chars.begin(), chars.begin() + static_cast<long>(pos));
        pos = 0;
        break;
      case Key::kKillEnd:
        chars.erase(chars.begin() + static_cast<long>(pos), chars.end());
        break;
      case Key::kChar:
        chars.insert(chars.begin() + static_cast<long>(pos), k.text);
        ++pos;
        break;
      default:
        break;
    }
  }
}

}  // namespace

Result<size_t> SelectIndex(std::string_view title, std::string_view description,
                           const std::vector<std::string>& labels, size_t initial, int height) {
  // Checked before anything is drawn or read, so a run without a terminal fails at once instead of
  // waiting for keys.
  if (!IsInteractive()) return Fail(ErrNotInteractive());
  return SelectOn(Term{}, title, description, labels, initial, height);
}

Result<std::string> Input(std::string_view title, std::string_view description, std::string_view default_value,
                          std::function<Error(const std::string&)> validate) {
  if (!IsInteractive()) return Fail(ErrNotInteractive());
  return InputOn(Term{}, title, description, default_value, validate);
}

namespace {

// The forms on the descriptors of a run's streams.
class TerminalPrompter final : public Prompter {
 public:
  explicit TerminalPrompter(std::shared_ptr<IOStreams> io) : io_(std::move(io)) {}

  Result<size_t> Select(std::string_view title, std::string_view description, const std::vector<std::string>& labels,
                        size_t initial, int height) override {
    if (!Usable()) return Fail(ErrNotInteractive());
    // The form writes straight to the descriptor, past the stream's buffer. Without the flush,
    // text written earlier could appear after the form or in the middle of it.
    io_->Out().flush();
    return SelectOn(Term{io_->InFd(), io_->OutFd()}, title, description, labels, initial, height);
  }

  Result<std::string> Input(std::string_view title, std::string_view description, std::string_view default_value,
                            std::function<Error(const std::string&)> validate) override {
    if (!Usable()) return Fail(ErrNotInteractive());
    io_->Out().flush();
    return InputOn(Term{io_->InFd(), io_->OutFd()}, title, description, default_value, validate);
  }

 private:
  // SetTTY can declare string streams to be terminals although their descriptors are -1, so the
  // descriptors are tested as well.
  bool Usable() const { return io_ && io_->IsInteractive() && io_->InFd() >= 0 && io_->OutFd() >= 0; }

  // Shared, so the streams live at least as long as the prompter that uses their descriptors.
  std::shared_ptr<IOStreams> io_;
};

}  // namespace

std::shared_ptr<Prompter> NewPrompter(std::shared_ptr<IOStreams> io) {
  return std::make_shared<TerminalPrompter>(std::move(io));
}

}  // namespace zarn::tui
