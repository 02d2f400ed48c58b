#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include "base/jsonx/json.h"
#include "internal/apis/call_raw.h"
#include "internal/apis/mtw/mtw.h"
#include "internal/apis/testing_fakes.h"

namespace zarn::apis::mtw {
namespace {

// The platform client's two ways with an answer's text: read into a JSON
// tree, or handed over as it is.
std::shared_ptr<ScriptedInvoker> Answering(const std::string& text, bool hands_text) {
  auto inv = std::make_shared<ScriptedInvoker>();
  inv->AlwaysText("QueryRange", text).HandsText(hands_text);
  return inv;
}

// The records with every double as its bits, so that NaN equals NaN and -0
// differs from 0.
std::string Fingerprint(const QueryResponse& r) {
  std::string out = "type=" + r.Result.ResultType + "\n";
  for (const MatrixSeries& s : r.Result.Result) {
    out += "series";
    for (const auto& [k, v] : s.Metric) out += " " + k + "=" + v;
    out += s.Values.Fault ? " fault=" + s.Values.Fault.Text() : "";
    out += "\n";
    for (const DataPoint& p : s.Values.Points) {
      out += "  " + std::to_string(p.Timestamp) + " " + std::to_string(std::bit_cast<uint64_t>(p.Value)) + "\n";
    }
  }
  return out;
}

// What a call gives: the records, or the error's text.
std::string Outcome(const Result<QueryResponse>& r) { return r ? Fingerprint(*r) : "error: " + r.error().Text(); }

Result<QueryResponse> CallOver(RawInvoker& invoker) {
  return CallQuery(Ctx::Background(), invoker,
                   QueryRequest{.WorkspaceId = "ws", .Expression = "up", .Start = "s", .End = "e", .Step = "60s"});
}

// Each text gives the same records or error read from its text as read
// through a JSON tree; the texts the reader is not sure of are left to the
// tree, and the reader takes the common ones itself.
TEST(ReadQueryResponse, GivesWhatTheTreeGives) {
  struct Case {
    std::string text;
    bool read;  // taken by the reader itself
  } cases[] = {
      // The common shapes.
      {R"({"Result":{"ResultType":"matrix","Result":[{"Metric":{"api":"a","base_model":"m"},)"
       R"("Values":[[1782813660,"20.123"],[1782813720,"-3.5"]]},{"Metric":{"api":"b"},"Values":[[1,"2"]]}]}})",
       true},
      {" {\n\t\"ResponseMetadata\" : {\"RequestId\":\"r-1\",\"Action\":\"QueryRange\",\"Extra\":[1,2.5e3,-0,null,"
       "true,false,{\"a\":\"\\u00e9\\\"\",\"Error\":{}}]} ,\r\n \"Result\" : { \"ResultType\" : \"matrix\" , "
       "\"Result\" : [ { \"Metric\" : { \"k\" : \"v\" } , \"Values\" : [ [ 60 , \"1\" ] , [120,\"2\"] ] } ] } } \n",
       true},
      {R"({"Result":{"Result":[{"Values":[[1,"1"]]}],"ResultType":"matrix"},"ResponseMetadata":{}})", true},
      {R"({"Result":{"ResultType":"matrix","Result":[]}})", true},
      {R"({"Result":{"ResultType":"vector","Result":[]}})", true},
      {R"({"Result":{}})", true},
      {R"({})", true},
      {R"({"ResponseMetadata":null})", true},
      // Series without labels or samples.
      {R"({"Result":{"Result":[{"Metric":{},"Values":[]},{"Values":[[5,"5"]]},{"Metric":{"a":"b"}},{}]}})", true},
      // Values in every form the codec reads.
      {R"({"Result":{"Result":[{"Values":[[1,"-2.5"],[2,"1e-3"],[3,"-2.5E+10"],[4,"6.02e23"],[5,"NaN"],)"
       R"([6,"+Inf"],[7,"-Inf"],[8,"inf"],[9,"nan"],[10,"0"],[11,"-0"],[12,"+1.5"],)"
       R"([13,"0.1000000000000000055511151231257827"],[14,"4.9e-324"],[15,"1.7976931348623157e308"],)"
       R"([16,"Infinity"],[17,"007"]]}]}})",
       true},
      // Timestamps: negative, zero, fifteen digits.
      {R"({"Result":{"Result":[{"Values":[[-60,"1"],[0,"1"],[-0,"1"],[999999999999999,"1"],[-999999999999999,"1"]]}]}})",
       true},
      // Labels with escapes, UTF-8 and bytes that are no UTF-8.
      {"{\"Result\":{\"Result\":[{\"Metric\":{\"k\\u0065y\":\"\\\"q\\\" \\u00e9\",\"\xc3\xa9\":\"\xff\","
       "\"z\":\"\\ud800\"}}]}}",
       true},

      // Record keys the reader does not take as they are: escaped, in
      // another letter case (which the codec still matches), unknown, twice.
      {R"({"Re\u0073ult":{"Result":[{"Values":[[1,"1"]]}]}})", false},
      {R"({"result":{"result":[{"metric":{"a":"b"},"values":[[1,"1"]]}]}})", false},
      {R"({"Other":1,"Result":{"Result":[]}})", false},
      {R"({"Result":{"Foo":1,"Result":[]}})", false},
      {R"({"Result":{"Result":[{"Labels":{},"Values":[]}]}})", false},
      {R"({"Result":{"Result":[{"Values":[[1,"1"]]}]},"Result":{"ResultType":"x"}})", false},
      {R"({"Result":{"ResultType":"a","ResultType":"matrix"}})", false},
      {R"({"Result":{"Result":[],"Result":[{"Values":[[1,"1"]]}]}})", false},
      {R"({"Result":{"Result":[{"Metric":{"a":"1"},"Metric":{"b":"2"}}]}})", false},
      {R"({"Result":{"Result":[{"Values":[],"Values":[[1,"1"]]}]}})", false},
      {R"({"Result":{"Result":[{"Metric":{"a":"1","a":"2"}}]}})", false},
      {R"({"Result":{"Result":[{"Metric":{"a":"1","\u0061":"2"}}]}})", false},
      {R"({"ResponseMetadata":{},"ResponseMetadata":{},"Result":{}})", false},
      // Values of another kind.
      {R"({"Result":null})", false},
      {R"({"Result":[]})", false},
      {R"({"Result":{"ResultType":null}})", false},
      {R"({"Result":{"ResultType":5}})", false},
      {R"({"Result":{"ResultType":"m\u0061trix","Result":[]}})", true},
      {R"({"Result":{"Result":null}})", false},
      {R"({"Result":{"Result":{}}})", false},
      {R"({"Result":{"Result":[null]}})", false},
      {R"({"Result":{"Result":[[]]}})", false},
      {R"({"Result":{"Result":[{"Metric":null}]}})", false},
      {R"({"Result":{"Result":[{"Metric":{"a":1}}]}})", false},
      {R"({"Result":{"Result":[{"Metric":{"a":null}}]}})", false},
      {R"({"Result":{"Result":[{"Metric":[]}]}})", false},
      {R"({"Result":{"Result":[{"Values":null}]}})", false},
      {R"({"Result":{"Result":[{"Values":"x"}]}})", false},
      {R"({"Result":{"Result":[{"Values":{}}]}})", false},
      // Pairs that are no sample, or that the reader leaves to the codec.
      {R"({"Result":{"Result":[{"Values":[[1]]}]}})", false},
      {R"({"Result":{"Result":[{"Values":[[]]}]}})", false},
      {R"({"Result":{"Result":[{"Values":[[1,"2",3]]}]}})", false},
      {R"({"Result":{"Result":[{"Values":[null]}]}})", false},
      {R"({"Result":{"Result":[{"Values":[[1,"1"],"x"]}]}})", false},
      {R"({"Result":{"Result":[{"Values":[["1","2"]]}]}})", false},
      {R"({"Result":{"Result":[{"Values":[[null,"2"]]}]}})", false},
      {R"({"Result":{"Result":[{"Values":[[[1],"2"]]}]}})", false},
      {R"({"Result":{"Result":[{"Values":[[1.5,"2"]]}]}})", false},
      {R"({"Result":{"Result":[{"Values":[[-1.5,"2"]]}]}})", false},
      {R"({"Result":{"Result":[{"Values":[[1e3,"2"]]}]}})", false},
      {R"({"Result":{"Result":[{"Values":[[9007199254740993,"2"]]}]}})", false},
      {R"({"Result":{"Result":[{"Values":[[1234567890123456,"2"]]}]}})", false},
      {R"({"Result":{"Result":[{"Values":[[99999999999999999999,"2"]]}]}})", false},
      {R"({"Result":{"Result":[{"Values":[[1,1.5]]}]}})", false},
      {R"({"Result":{"Result":[{"Values":[[1,null]]}]}})", false},
      {R"({"Result":{"Result":[{"Values":[[1,"abc"]]}]}})", false},
      {R"({"Result":{"Result":[{"Values":[[1,""]]}]}})", false},
      {R"({"Result":{"Result":[{"Values":[[1," 1"]]}]}})", false},
      {R"({"Result":{"Result":[{"Values":[[1,"0x10"]]}]}})", false},
      {R"({"Result":{"Result":[{"Values":[[1,"1e400"]]}]}})", false},
      {R"({"Result":{"Result":[{"Values":[[1,"1e-400"]]}]}})", false},
      {R"({"Result":{"Result":[{"Values":[[1,"\u0031"]]}]}})", false},
      {R"({"Result":{"Result":[{"Values":[[1,"1"],[2,"x"],[3,"3"]]},{"Values":5}]}})", false},
      // No JSON object, or no JSON at all.
      {R"(null)", false},
      {R"([])", false},
      {R"("x")", false},
      {R"({"Result":)", false},
      {R"({"Result":{}} x)", false},
      {R"({"Result":{}},)", false},
      {"", false},
      {R"({"ResponseMetadata":{"N":1e999},"Result":{}})", false},
      {R"({"ResponseMetadata":{"N":-1e999}})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string want = Outcome(CallOver(*Answering(c.text, false)));
    EXPECT_EQ(Outcome(CallOver(*Answering(c.text, true))), want);
    auto read = ReadQueryResponse(c.text);
    EXPECT_EQ(read.has_value(), c.read);
    if (read) {
      EXPECT_EQ(Fingerprint(*read), want);
    }
  }
}

// An invoker that can hand over text but keeps the answer as an object on
// this call (the client under --debug) is read through the codec, as a
// call without text would be.
TEST(ReadQueryResponse, AnObjectAnswerIsDecoded) {
  const std::string answer = R"({"Result":{"Result":[{"Metric":{"a":"b"},"Values":[[1,"x"]]}]}})";
  auto objects = Answering(answer, false);
  auto tree = std::make_shared<ScriptedInvoker>();
  tree->Always("QueryRange", nlohmann::json::parse(answer));
  EXPECT_EQ(Outcome(CallOver(*objects)), Outcome(CallOver(*tree)));
  EXPECT_NE(Outcome(CallOver(*tree)).find("fault=value[0]"), std::string::npos);

  EXPECT_EQ(Outcome(CallOver(*Answering("[1]", false))),
            "error: mtw.query: json: cannot unmarshal array into Go value of type map[string]interface {}");
}

}  // namespace
}  // namespace zarn::apis::mtw
