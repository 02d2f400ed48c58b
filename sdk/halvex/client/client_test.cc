/*
 * Checks what New makes of a configuration: the retry policy, the debug handlers and their order,
 * and the moment options run. Handler lists are compared by name, so no request is sent.
 */
#include "sdk/halvex/client/client.h"

#include <gtest/gtest.h>

#include "tests/sdktest/sdktest.h"

namespace halvex::client {
namespace {

std::vector<std::string> Names(const request::HandlerList& l) {
  std::vector<std::string> out;
  for (const auto& h : l.Items()) out.push_back(h.Name);
  return out;
}

// Passes as a configured retryer but is no request::Retryer, so the cast in New fails.
class NotARetryer : public RequestRetryer {};

TEST(ClientTest, RetriesFromConfiguration) {
  struct Case {
    std::optional<int> max;
    int want;
  } cases[] = {{std::nullopt, 3}, {-1, 3}, {0, 0}, {5, 5}};
  // Unset and -1 fall back to 3, while an explicit 0 must survive as "no retries".
  for (const auto& c : cases) {
    halvex::Config cfg;
    cfg.MaxRetries = c.max;
    EXPECT_EQ(New(cfg, {}, {}).MaxRetries(), c.want);
  }
}

TEST(ClientTest, RetryerOfTheWrongKindIsReplaced) {
  auto logger = std::make_shared<sdktest::RecordingLogger>();
  halvex::Config cfg;
  cfg.Retryer = std::make_shared<NotARetryer>();
  cfg.Logger = logger;
  Client c = New(cfg, {}, {});
  EXPECT_EQ(c.MaxRetries(), 3);
  ASSERT_EQ(logger->warnings.size(), 1u);
  EXPECT_EQ(logger->warnings[0],
            "halvex::client::(anonymous namespace)::NotARetryer does not implement request.Retryer; using "
            "DefaultRetryer instead");

  // A retryer of the right kind is shared, not copied: the pointers must be equal.
  auto own = std::make_shared<DefaultRetryer>(7);
  halvex::Config cfg2;
  cfg2.Retryer = own;
  EXPECT_EQ(New(cfg2, {}, {}).Retryer, own);
}

TEST(ClientTest, DebugHandlersByLevel) {
  request::Handlers base;
  base.Send.PushBackNamed({"core.SendHandler", [](request::Request&) {}});
  halvex::Config off;
  EXPECT_EQ(Names(New(off, {}, base).Handlers.Send), (std::vector<std::string>{"core.SendHandler"}));

  halvex::Config dump;
  dump.WithLogLevel(LogLevelDebugRequest);
  Client c = New(dump, {}, base);
  EXPECT_EQ(Names(c.Handlers.Send), (std::vector<std::string>{kLogRequestHandlerName, "core.SendHandler",
                                                              kLogResponseHandlerName}));
  // Output logging sits in Complete and needs the input or output level, so a request dump leaves
  // that list empty.
  EXPECT_EQ(c.Handlers.Complete.Len(), 0u);
  EXPECT_EQ(base.Send.Len(), 1u);  // the given lists are copied

  // The input level alone also installs the output handler, as New treats the two levels as a
  // pair.
  halvex::Config input;
  input.WithLogLevel(LogLevelDebugInput);
  Client i = New(input, {}, base);
  EXPECT_EQ(Names(i.Handlers.Send), (std::vector<std::string>{kLogRequestHandlerName, kLogInputHandlerName,
                                                              "core.SendHandler", kLogResponseHandlerName}));
  EXPECT_EQ(Names(i.Handlers.Complete), (std::vector<std::string>{kLogOutputHandlerName}));
}

TEST(ClientTest, OptionsRunAfterConstruction) {
  halvex::Config cfg;
  metadata::ClientInfo info;
  info.Endpoint = "https://h.example";
  int seen = -1;
  // The option reads MaxRetries through the Retryer, which must already be set by then.
  Client c = New(cfg, info, {}, {[&](Client& cl) { seen = cl.MaxRetries(); }});
  EXPECT_EQ(seen, 3);
  request::Operation op;
  op.Name = "Op";
  auto r = c.NewRequest(op, {}, {});
  EXPECT_EQ(r->Retryer, c.Retryer);
  EXPECT_EQ(r->HTTPRequest->Url.String(), "https://h.example");
}

}  // namespace
}  // namespace halvex::client
