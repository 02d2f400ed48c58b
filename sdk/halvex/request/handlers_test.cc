/*
 * Exercises the handler lists by the names they hold and the traces their handlers leave. Edits
 * are checked by reading the names back in order; runs are checked by what the handlers append to
 * a trace or add to a counter. The last case confirms that copying the whole set gives lists that
 * change separately.
 */
#include "sdk/halvex/request/handlers.h"

#include <gtest/gtest.h>

#include "sdk/halvex/request/request.h"

namespace halvex::request {
namespace {

std::vector<std::string> Names(const HandlerList& l) {
  std::vector<std::string> out;
  for (const auto& h : l.Items()) out.push_back(h.Name);
  return out;
}

NamedHandler H(const std::string& name) {
  return {name, [](Request&) {}};
}

TEST(HandlerListTest, PushFrontKeepsOrderWhateverTheRoom) {
  HandlerList full;
  // Five entries fill the room reserved at the first push, so the next insertion at the front can
  // force the vector to grow; the other list still has free slots.
  for (int i = 0; i < 5; i++) full.PushBackNamed(H(std::to_string(i)));
  full.PushFrontNamed(H("f"));
  HandlerList spare;
  spare.PushBackNamed(H("0"));
  spare.PushFrontNamed(H("f"));
  EXPECT_EQ(Names(full), (std::vector<std::string>{"f", "0", "1", "2", "3", "4"}));
  EXPECT_EQ(Names(spare), (std::vector<std::string>{"f", "0"}));
}

TEST(HandlerListTest, EditsByName) {
  HandlerList l;
  l.PushBackNamed(H("a"));
  l.PushBackNamed(H("b"));
  l.PushBackNamed(H("a"));
  l.PushBack([](Request&) {});
  EXPECT_EQ(Names(l), (std::vector<std::string>{"a", "b", "a", "__anonymous"}));
  l.RemoveByName("a");
  EXPECT_EQ(Names(l), (std::vector<std::string>{"b", "__anonymous"}));
  l.SetBackNamed(H("c"));
  l.SetFrontNamed(H("d"));
  EXPECT_EQ(Names(l), (std::vector<std::string>{"d", "b", "__anonymous", "c"}));
  EXPECT_TRUE(l.Swap("b", H("e")));
  EXPECT_FALSE(l.Swap("zz", H("y")));
  EXPECT_EQ(Names(l), (std::vector<std::string>{"d", "e", "__anonymous", "c"}));
  // Nothing runs this list, so the counter stays 0; what is checked is the swap's result and the
  // length.
  int ran = 0;
  EXPECT_TRUE(l.SwapNamed({"c", [&](Request&) { ran++; }}));
  l.SetBackNamed({"c", [&](Request&) { ran += 10; }});  // swaps, does not append
  EXPECT_EQ(l.Len(), 4u);
  l.Clear();
  EXPECT_EQ(l.Len(), 0u);
}

TEST(HandlerListTest, RunStopsWhenAfterEachSaysSoAndIgnoresAppends) {
  auto r = std::make_shared<Request>();
  std::vector<std::string> trace;
  HandlerList l;
  l.PushBackNamed({"1", [&](Request&) { trace.push_back("1"); }});
  l.PushBackNamed({"2", [&](Request& req) {
                     trace.push_back("2");
                     req.Error = zarn::Error::New("x");
                   }});
  l.PushBackNamed({"3", [&](Request&) { trace.push_back("3"); }});
  l.Run(*r);
  EXPECT_EQ(trace, (std::vector<std::string>{"1", "2", "3"}));  // no stop by itself
  trace.clear();
  // Without this reset the error left by the first run would stop the second after handler 1.
  r->Error = {};
  l.AfterEachFn = HandlerListStopOnError;
  l.Run(*r);
  EXPECT_EQ(trace, (std::vector<std::string>{"1", "2"}));

  HandlerList growing;
  int runs = 0;
  growing.PushBackNamed({"g", [&](Request&) {
                           runs++;
                           // The late handler joins the list but not the copy being run, so the
                           // counter ends at 1 and not 101.
                           growing.PushBackNamed({"late", [&](Request&) { runs += 100; }});
                         }});
  growing.Run(*r);
  EXPECT_EQ(runs, 1);
}

TEST(HandlersTest, CopyIsIndependent) {
  Handlers h;
  h.Send.PushBackNamed(H("s"));
  Handlers c = h.Copy();
  c.Send.PushBackNamed(H("t"));
  c.Build.PushBackNamed(H("b"));
  EXPECT_EQ(h.Send.Len(), 1u);
  EXPECT_EQ(h.Build.Len(), 0u);
  EXPECT_FALSE(h.IsEmpty());
  h.Clear();
  EXPECT_TRUE(h.IsEmpty());
}

}  // namespace
}  // namespace halvex::request
