#include "base/text/yaml_nesting.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace zarn::text {

namespace {

constexpr size_t kOpen = std::string_view::npos;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool BlankOrEnd(std::string_view l, size_t i) { return i >= l.size() || IsBlank(l[i]); }
bool IsFlowIndicator(char c) { return c == ',' || c == '[' || c == ']' || c == '{' || c == '}'; }

size_t SkipBlanks(std::string_view l, size_t i) {
  while (i < l.size() && IsBlank(l[i])) ++i;
  return i;
}

// The length of the line break at s[i], 0 when there is none. Besides "\n",
// "\r\n" and "\r", the YAML 1.1 reader also breaks lines at NEL, LS and PS;
// counting them keeps the line numbers its own and never merges two lines
// it reads apart.
size_t BreakAt(std::string_view s, size_t i) {
  const auto at = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  switch (at(i)) {
    case '\n': return 1;
    case '\r': return at(i + 1) == '\n' ? 2 : 1;
    case 0xC2: return at(i + 1) == 0x85 ? 2 : 0;
    case 0xE2: return at(i + 1) == 0x80 && (at(i + 2) == 0xA8 || at(i + 2) == 0xA9) ? 3 : 0;
    default: return 0;
  }
}

// "---" or "..." at the start of a line, alone or before a blank.
bool IsDocumentMarker(std::string_view l) {
  return (l.starts_with("---") || l.starts_with("...")) && BlankOrEnd(l, 3);
}

// The index after the quoted scalar whose body starts at l[i], or kOpen when
// it goes on past the line.
size_t QuoteEnd(std::string_view l, size_t i, char quote) {
  for (; i < l.size(); ++i) {
    if (quote == '"' && l[i] == '\\') {
      ++i;
      continue;
    }
    if (l[i] != quote) continue;
    if (quote == '\'' && i + 1 < l.size() && l[i + 1] == '\'') {
      ++i;
      continue;
    }
    return i + 1;
  }
  return kOpen;
}

// The index after the anchor, alias or tag at l[i]. An anchor's or alias's
// name is letters, digits, "_" and "-"; a verbatim tag ("!<...>") runs to
// its ">"; other tags end at a blank, and in a flow collection also at a
// flow indicator.
size_t PropertyEnd(std::string_view l, size_t i, bool flow) {
  if (l[i] == '!' && i + 1 < l.size() && l[i + 1] == '<') {
    size_t close = l.find('>', i + 2);
    return close == std::string_view::npos ? l.size() : close + 1;
  }
  const bool name = l[i] != '!';
  for (++i; i < l.size(); ++i) {
    const char c = l[i];
    if (name ? !(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')
             : IsBlank(c) || (flow && IsFlowIndicator(c))) {
      break;
    }
  }
  return i;
}

// Where a plain scalar of a block context stops on its line: at the ": " that
// makes it a key (when it may be one), at a comment, else at the line's end.
size_t PlainEnd(std::string_view l, size_t i, bool may_be_key) {
  for (; i < l.size(); ++i) {
    if (may_be_key && l[i] == ':' && BlankOrEnd(l, i + 1)) return i;
    if (l[i] == '#' && i > 0 && IsBlank(l[i - 1])) return i;
  }
  return l.size();
}

// The scan keeps what a YAML reader keeps open: block collections by their
// column, flow collections, and a scalar or quoted text that runs on to the
// next line. It reads one line at a time and looks at each byte a fixed
// number of times.
class Scan {
 public:
  explicit Scan(size_t limit) : limit_(limit) {}

  // Takes one line without its break; false once the nesting passed the limit.
  bool Line(std::string_view l);

 private:
  enum class Cont : uint8_t { kNone, kQuote, kBlockScalar, kPlain };
  enum class State : uint8_t { kLineStart, kValue, kAfterNode, kFlow };
  enum class Step : uint8_t { kNextState, kLineDone, kTooDeep };
  struct Block {
    size_t col;
    bool seq;
  };
  // An open "[" or "{". A key's mapping holds the key, yet a reader learns
  // of it only at the ":" after the key: so each level keeps the depth its
  // current entry reached, to count it one deeper when the ":" comes.
  struct FlowLevel {
    bool mapping;       // "{" (else "[")
    bool pair;          // a "[" whose entry became a mapping of one pair
    size_t entry_peak;  // the depth its current entry reached
    size_t peak;        // the depth anything inside it reached
  };

  size_t Depth() const { return block_.size() + flow_.size() + pairs_; }
  bool WithinLimit() const { return Depth() <= limit_; }
  // The column a continuation line must pass: the innermost block
  // collection's, or -1 at the top of a document.
  long Parent() const { return block_.empty() ? -1 : static_cast<long>(block_.back().col); }

  bool PushSeq(size_t col);
  bool PushMap(size_t col);
  bool Continues(std::string_view l);
  Step Node(std::string_view l, size_t& p, long& node_col, State& st);
  Step Flow(std::string_view l, size_t& p, State& st);

  size_t limit_;
  std::vector<Block> block_;   // columns rise from bottom to top
  std::vector<FlowLevel> flow_;
  size_t pairs_ = 0;  // levels of flow_ with `pair`
  size_t peak_ = 0;   // the depth reached inside the last block node's flow collection
  Cont cont_ = Cont::kNone;
  char quote_ = 0;
  long parent_ = -1;          // kBlockScalar, kPlain: see Parent()
  size_t scalar_indent_ = 0;  // kBlockScalar: its lines' indentation, 0 until known
  bool in_plain_ = false;     // inside a plain scalar of a flow collection
};

bool Scan::PushSeq(size_t col) {
  if (!block_.empty() && block_.back().col == col && block_.back().seq) return true;
  block_.push_back({col, true});
  return WithinLimit();
}

bool Scan::PushMap(size_t col) {
  // A key in the column of a sequence ends it: that sequence was the value
  // of the mapping's previous key, written without indentation.
  if (!block_.empty() && block_.back().col == col && block_.back().seq) block_.pop_back();
  if (!block_.empty() && block_.back().col == col) return true;
  block_.push_back({col, false});
  return WithinLimit();
}

// Whether `l` still belongs to the block or plain scalar of the lines before.
bool Scan::Continues(std::string_view l) {
  if (IsDocumentMarker(l)) return false;
  if (cont_ == Cont::kBlockScalar) {
    size_t spaces = std::min(l.find_first_not_of(' '), l.size());
    if (spaces == l.size()) return true;  // an empty line is part of it
    if (scalar_indent_ == 0) {
      // Its first line sets its indentation, which must pass the parent's.
      if (static_cast<long>(spaces) < std::max(parent_ + 1, 1L)) return false;
      scalar_indent_ = spaces;
      return true;
    }
    return spaces >= scalar_indent_;
  }
  const size_t first = SkipBlanks(l, 0);
  if (first == l.size()) return true;
  if (static_cast<long>(first) <= parent_) return false;
  // A comment ends a plain scalar; until then the line is its text.
  if (l[first] == '#' || PlainEnd(l, first, false) < l.size()) cont_ = Cont::kNone;
  return true;
}

// A block node at l[p]: the entries "- ", "? " and ": " it opens on its line,
// then a flow collection, a quoted, block or plain scalar. `node_col` is -1
// when the node may not be a key, else it becomes the node's column.
Scan::Step Scan::Node(std::string_view l, size_t& p, long& node_col, State& st) {
  if (node_col >= 0) {
    while ((l[p] == '-' || l[p] == '?' || l[p] == ':') && BlankOrEnd(l, p + 1)) {
      if (!(l[p] == '-' ? PushSeq(p) : PushMap(p))) return Step::kTooDeep;
      p = SkipBlanks(l, p + 1);
      if (p == l.size() || l[p] == '#') return Step::kLineDone;
    }
    node_col = static_cast<long>(p);
  }
  while (p < l.size() && (l[p] == '&' || l[p] == '!')) p = SkipBlanks(l, PropertyEnd(l, p, false));
  if (p == l.size() || l[p] == '#') return Step::kLineDone;
  const char c = l[p];
  peak_ = 0;
  if (c == '[' || c == '{') {
    in_plain_ = false;
    st = State::kFlow;
    return Step::kNextState;
  }
  if (c == '"' || c == '\'') {
    size_t end = QuoteEnd(l, p + 1, c);
    if (end == kOpen) {
      cont_ = Cont::kQuote;
      quote_ = c;
      return Step::kLineDone;
    }
    p = end;
    st = State::kAfterNode;
    return Step::kNextState;
  }
  if (c == '|' || c == '>') {
    cont_ = Cont::kBlockScalar;
    parent_ = Parent();
    scalar_indent_ = 0;
    for (size_t i = p + 1; i < l.size() && (l[i] == '+' || l[i] == '-' || (l[i] >= '1' && l[i] <= '9')); ++i) {
      if (l[i] != '+' && l[i] != '-') scalar_indent_ = static_cast<size_t>(std::max(parent_, 0L)) + (l[i] - '0');
    }
    return Step::kLineDone;
  }
  size_t end = PlainEnd(l, p, node_col >= 0);
  if (end < l.size() && l[end] == ':') {
    if (!PushMap(static_cast<size_t>(node_col))) return Step::kTooDeep;
    p = end + 1;
    st = State::kValue;
    return Step::kNextState;
  }
  if (end == l.size()) {
    cont_ = Cont::kPlain;
    parent_ = Parent();
  }
  return Step::kLineDone;
}

// The rest of the line inside flow collections (or after a node where
// nothing valid may follow, whose brackets still count). Ends at the line's
// end, or when the outermost collection closes.
Scan::Step Scan::Flow(std::string_view l, size_t& p, State& st) {
  for (; p < l.size(); ++p) {
    const char c = l[p];
    if (IsBlank(c)) continue;
    if (c == '#' && (p == 0 || IsBlank(l[p - 1]))) {
      in_plain_ = false;
      return Step::kLineDone;
    }
    switch (c) {
      case '[':
      case '{':
        in_plain_ = false;
        flow_.push_back({.mapping = c == '{', .pair = false, .entry_peak = 0, .peak = 0});
        if (!WithinLimit()) return Step::kTooDeep;
        flow_.back().entry_peak = flow_.back().peak = Depth();
        break;
      case ']':
      case '}': {
        in_plain_ = false;
        if (flow_.empty()) break;
        const size_t peak = flow_.back().peak;
        if (flow_.back().pair) --pairs_;
        flow_.pop_back();
        if (!flow_.empty()) {
          flow_.back().entry_peak = std::max(flow_.back().entry_peak, peak);
          flow_.back().peak = std::max(flow_.back().peak, peak);
          break;
        }
        peak_ = peak;
        ++p;
        st = State::kAfterNode;
        return Step::kNextState;
      }
      case ',':
        in_plain_ = false;
        if (flow_.empty()) break;
        if (flow_.back().pair) {
          flow_.back().pair = false;
          --pairs_;
        }
        flow_.back().entry_peak = Depth();
        break;
      case '?':
      case ':':
        // Inside a plain scalar only ": " and ":" before an indicator end it
        // ("?" never does); at the start of a token both are indicators.
        if (in_plain_ && (c == '?' || !(p + 1 == l.size() || IsBlank(l[p + 1]) || IsFlowIndicator(l[p + 1])))) {
          break;
        }
        in_plain_ = false;
        // "[a: b]" and "[? a]" hold a mapping of one pair: one level more
        // until "," or "]".
        if (!flow_.empty() && !flow_.back().mapping && !flow_.back().pair) {
          FlowLevel& top = flow_.back();
          top.pair = true;
          ++pairs_;
          top.entry_peak = std::max(top.entry_peak + 1, Depth());
          top.peak = std::max(top.peak, top.entry_peak);
          if (top.entry_peak > limit_) return Step::kTooDeep;
        }
        break;
      case '"':
      case '\'': {
        if (in_plain_) break;  // "a 'b" is one plain scalar
        size_t end = QuoteEnd(l, p + 1, c);
        if (end == kOpen) {
          cont_ = Cont::kQuote;
          quote_ = c;
          return Step::kLineDone;
        }
        p = end - 1;
        break;
      }
      case '&':
      case '!':
      case '*':
        if (!in_plain_) p = PropertyEnd(l, p, true) - 1;
        break;
      case '-':
        if (!in_plain_ && BlankOrEnd(l, p + 1)) break;
        in_plain_ = true;
        break;
      default: in_plain_ = true;
    }
  }
  return Step::kLineDone;
}

bool Scan::Line(std::string_view l) {
  size_t p = 0;
  State st = flow_.empty() ? State::kLineStart : State::kFlow;
  if (cont_ == Cont::kQuote) {
    p = QuoteEnd(l, 0, quote_);
    if (p == kOpen) return true;
    cont_ = Cont::kNone;
    in_plain_ = false;
    st = flow_.empty() ? State::kAfterNode : State::kFlow;
  } else if (cont_ != Cont::kNone) {
    if (Continues(l)) return true;
    cont_ = Cont::kNone;
  }
  long node_col = -1;  // kAfterNode: the column of the node just read, when it may be a key
  for (;;) {
    Step step = Step::kNextState;
    switch (st) {
      case State::kLineStart: {
        const size_t first = SkipBlanks(l, 0);
        if (first == l.size() || l[first] == '#') return true;
        if (IsDocumentMarker(l)) {
          block_.clear();
          if (l[0] == '.') return true;
          p = SkipBlanks(l, 3);
          if (p == l.size() || l[p] == '#') return true;
        } else {
          while (!block_.empty() && block_.back().col > first) block_.pop_back();
          p = first;
        }
        node_col = static_cast<long>(p);
        step = Node(l, p, node_col, st);
        break;
      }
      case State::kValue:
        p = SkipBlanks(l, p);
        if (p == l.size() || l[p] == '#') return true;
        node_col = -1;
        step = Node(l, p, node_col, st);
        break;
      case State::kAfterNode:
        p = SkipBlanks(l, p);
        if (p == l.size() || (l[p] == '#' && IsBlank(l[p - 1]))) return true;
        if (node_col >= 0 && l[p] == ':' && BlankOrEnd(l, p + 1)) {
          // "[a]: b": the key's brackets were read before the mapping that
          // holds them opened; they count inside it.
          const size_t before = block_.size();
          if (!PushMap(static_cast<size_t>(node_col)) || peak_ + block_.size() > limit_ + before) return false;
          ++p;
          st = State::kValue;
        } else {
          in_plain_ = false;
          st = State::kFlow;
        }
        node_col = -1;
        break;
      case State::kFlow: step = Flow(l, p, st); break;
    }
    if (step == Step::kTooDeep) return false;
    if (step == Step::kLineDone) return true;
  }
}

}  // namespace

Error CheckYAMLNesting(std::string_view text, size_t limit) {
  Scan scan(limit);
  size_t i = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  for (size_t line = 1;; ++line) {
    size_t end = i;
    size_t brk = 0;
    while (end < text.size() && (brk = BreakAt(text, end)) == 0) ++end;
    if (!scan.Line(text.substr(i, end - i))) {
      return Error::New("yaml: line " + std::to_string(line) + ": nesting exceeds " + std::to_string(limit) +
                        " levels");
    }
    if (end == text.size()) return {};
    i = end + brk;
  }
}

}  // namespace zarn::text
