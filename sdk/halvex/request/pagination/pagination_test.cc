/*
 * Walks pages of a made-up list operation with the HTTP layer replaced by a table lookup.
 * NewPagedRequest builds a request whose only handler sits in the Send list, records the input it
 * received and copies the matching page into the output. The tests then compare recorded inputs,
 * visited items and log notes, or ask directly whether another page follows.
 */
#include "sdk/halvex/request/pagination/pagination.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/sdktest/sdktest.h"
#include "base/reflect/record_codec.h"

namespace halvex::request::pagination {
namespace {

using json = nlohmann::json;

struct ListInput {
  std::optional<std::string> Marker;
  std::optional<std::string> Second;
  std::optional<int64_t> Limit;
};
ZARN_RECORD(ListInput, ZARN_FIELD(Marker), ZARN_FIELD(Second), ZARN_FIELD(Limit));
ZARN_RECORD_CODEC(ListInput);

struct ListOutput {
  std::optional<std::string> NextMarker;
  std::optional<std::string> NextSecond;
  std::optional<bool> IsTruncated;
  std::vector<std::string> Items;
};
ZARN_RECORD(ListOutput, ZARN_FIELD(NextMarker), ZARN_FIELD(NextSecond), ZARN_FIELD(IsTruncated), ZARN_FIELD(Items));
ZARN_RECORD_CODEC(ListOutput);

// A request whose Send list answers from a table of pages keyed by the
// input's marker, without any HTTP.
RequestPtr NewPagedRequest(ListInput* in, ListOutput* out, std::map<std::string, ListOutput> pages,
                           std::vector<std::string>* seen, bool truncation, LoggerPtr logger = nullptr) {
  Handlers h;
  h.Send.PushBackNamed({"test.Send", [pages, seen](Request& r) {
                          const ListInput* input = r.Params.As<ListInput>();
                          // An unset marker reads as "", the key of the first page; at() throws
                          // for a marker the table lacks, so an unexpected request cannot pass
                          // unnoticed.
                          std::string marker = input && input->Marker ? *input->Marker : "";
                          seen->push_back(marker + "|" + (input && input->Second ? *input->Second : "-"));
                          *r.Data.As<ListOutput>() = pages.at(marker);
                        }});
  Operation op;
  op.Name = "ListThings";
  op.Paginator = std::make_shared<Paginator>();
  op.Paginator->InputTokens = {"Marker", "Second"};
  op.Paginator->OutputTokens = {"NextMarker", "NextSecond"};
  op.Paginator->LimitToken = "Limit";
  if (truncation) op.Paginator->TruncationToken = "IsTruncated";
  Config cfg;
  if (logger) cfg.WithLogger(logger);
  metadata::ClientInfo info;
  // New parses the endpoint, so it must be a valid URL even though nothing connects to it.
  info.Endpoint = "https://open.example";
  return New(cfg, info, h, nullptr, op, Value::Of(in), Value::Of(out));
}

TEST(Pagination, WalksEveryPageAndLogsOnce) {
  std::map<std::string, ListOutput> pages;
  // Page "" leads to m1, m1 to m2 with second marker s2, and m2 ends the walk because its empty
  // marker counts as absent.
  pages[""] = ListOutput{"m1", std::nullopt, std::nullopt, {"a"}};
  pages["m1"] = ListOutput{"m2", "s2", std::nullopt, {"b"}};
  pages["m2"] = ListOutput{"", std::nullopt, std::nullopt, {"c"}};
  ListInput in;
  in.Limit = 1;
  ListOutput out;
  std::vector<std::string> seen;
  auto logger = std::make_shared<sdktest::RecordingLogger>();
  auto r = NewPagedRequest(&in, &out, pages, &seen, false, logger);

  std::vector<std::string> items;
  std::vector<bool> last;
  zarn::Error e = EachPage(r, [&](const Value& data, bool last_page) {
    items.push_back(data.As<ListOutput>()->Items[0]);
    last.push_back(last_page);
    return true;
  });
  ASSERT_FALSE(e) << e.Text();
  EXPECT_EQ(items, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(last, (std::vector<bool>{false, false, true}));
  // The second marker is absent on the first page: the next input gets an
  // empty value there; the caller's own input is never changed.
  EXPECT_EQ(seen, (std::vector<std::string>{"|-", "m1|-", "m2|s2"}));
  EXPECT_FALSE(in.Marker.has_value());
  // The first request writes to the caller's output; later pages get outputs of their own, so "a"
  // stays.
  EXPECT_EQ(out.Items, (std::vector<std::string>{"a"}));

  // NextPage ran three times, the last returning none, yet left one note. The flags last for the
  // whole process, so this count holds only if no earlier test used these calls with a logger.
  int next_notes = 0;
  for (const auto& l : logger->logs) next_notes += l.rfind("Request.NextPage deprecated.", 0) == 0;
  EXPECT_EQ(next_notes, 1);
  EXPECT_EQ(logger->logs.size(), 3u) << "one note per method";
}

TEST(Pagination, TruncationFlagFalseEndsPaging) {
  std::map<std::string, ListOutput> pages;
  pages[""] = ListOutput{"m1", std::nullopt, false, {"a"}};
  ListInput in;
  ListOutput out;
  std::vector<std::string> seen;
  auto r = NewPagedRequest(&in, &out, pages, &seen, true);
  ASSERT_FALSE(r->Send());
  // The false flag wins although the marker m1 is present.
  EXPECT_FALSE(HasNextPage(*r));
  EXPECT_EQ(NextPage(*r), nullptr);

  // The request refers to this object, so assigning to it changes the page without another send.
  out = ListOutput{"m1", std::nullopt, true, {}};
  EXPECT_TRUE(HasNextPage(*r));
  out = ListOutput{"", std::nullopt, true, {}};
  EXPECT_FALSE(HasNextPage(*r)) << "an empty marker is the last page";
}

TEST(Pagination, StopsWhenTheVisitorSaysSo) {
  std::map<std::string, ListOutput> pages;
  pages[""] = ListOutput{"m1", std::nullopt, std::nullopt, {"a"}};
  ListInput in;
  ListOutput out;
  std::vector<std::string> seen;
  auto r = NewPagedRequest(&in, &out, pages, &seen, false);
  int visits = 0;
  EXPECT_FALSE(EachPage(r, [&](const Value&, bool) {
    ++visits;
    return false;
  }));
  // The table has no page m1, so a second send would throw.
  EXPECT_EQ(visits, 1);
}

}  // namespace
}  // namespace halvex::request::pagination
