#include "internal/apiclient/plain_envelope.h"

#include <gtest/gtest.h>

#include <string>

namespace zarn::apiclient {
namespace {

// The look passes exactly the texts the road would read and accept, except
// for the few it is unsure of; never one it would refuse.
TEST(PlainEnvelope, PassesOnlyObjectsWithoutAnErrorInTheirMetadata) {
  struct Case {
    std::string text;
    bool plain;
  } cases[] = {
      {R"({"ResponseMetadata":{"RequestId":"r"},"Result":{"Result":[{"Values":[[1,"2"]]}]}})", true},
      {" {\n} ", true},
      {R"({"Result":{"ResponseMetadata":{"Error":{}}},"Error":{"Code":"x"}})", true},
      {R"({"ResponseMetadata":{"RequestId":"r","Nested":{"Error":{}}},"Result":{}})", true},
      {R"({"ResponseMetadata":{"Errors":[]},"ResponseMetadat":{"Error":{}}})", true},
      {R"({"ResponseMetadata":"x"})", true},
      {R"({"ResponseMetadata":[{"Error":{}}]})", true},
      {R"({"N":[1e308,-2.5E-400,123456789012345678901234567890]})", true},
      {R"({"s":"\u00e9\"\\","k\u0065y":1})", false},  // an escaped key at the answer's level
      // The road's own refusals.
      {R"({"ResponseMetadata":{"RequestId":"r","Error":{"Code":"C","Message":"M"}}})", false},
      {R"({"ResponseMetadata":{"Error":null}})", false},  // read the same, but not looked into
      {R"(null)", false},
      {R"([])", false},
      {R"("x")", false},
      {R"(1)", false},
      {"", false},
      {"not json", false},
      {R"({"a":1} x)", false},
      {R"({"a":})", false},
      {R"({"N":1e309})", false},
      {R"({"R":{"N":[-1e999]}})", false},
      {"{\"N\":1" + std::string(310, '0') + "}", false},
      // What the look is unsure of.
      {R"({"Response\u004detadata":{"Error":{}}})", false},
      {R"({"ResponseMetadata":{"E\u0072ror":{}}})", false},
      {R"({"ResponseMetadata":{},"ResponseMetadata":{"Error":{}}})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(PlainEnvelope(c.text), c.plain) << c.text;
}

}  // namespace
}  // namespace zarn::apiclient
