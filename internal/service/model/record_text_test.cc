/*
 * Feeds JSON texts to ExpectSameAsTreeDecoder for two record types, FoundationModelItem and
 * ZarnModelItem. No expected values are written down: a row says which input is compared, and the
 * tree decoder supplies the answer, for readable and failing texts alike. To cover a further rule,
 * add a row to the table of the record that has the field.
 */
#include "base/reflect/record_text.h"

#include <gtest/gtest.h>

#include <string>

#include "base/reflect/record_text_testing.h"
#include "internal/apis/model/model.h"

namespace zarn::model {
namespace {

namespace api = apis::model;

using reflect::testsupport::ExpectSameAsTreeDecoder;

TEST(RecordTextTest, CatalogRowsReadAsTheTreeDecoderReadsThem) {
  const std::string cases[] = {
      // Key rules: exact first, the last of equal keys, else the least key
      // equal regardless of case.
      R"({"name":"lower","Name":"exact","NAME":"upper"})",
      R"({"NAME":"b","name":"a","nAmE":"c"})",
      R"({"Name":"one","Name":"two"})",
      R"({"N\u0061me":"escaped","Cre\u0061teTime":"t"})",
      R"({"Name":5,"Name":"later wins, so no error"})",
      // Nulls: a field stays, a list clears, an optional resets.
      R"({"Name":null,"FeaturedImage":null,"Tags":null,"FoundationModelTag":{"TaskTypes":null}})",
      R"({"Tags":[{"Key":"k","Value":"v"},null,{"key":"K2"}]})",
      R"(null)",
      // Nested records, lists and optional scalars.
      R"({"FeaturedImage":{"URL":"x","Url":"y","bucketname":"b"},"FoundationModelTag":
          {"TaskTypes":["Text\u0047eneration"],"CustomizedTags":["a",null],"RestrictOpenTimeStamp":12,
           "IsLimitedActivation":false,"ContextLength":"1k"}})",
      R"({"FoundationModelTag":{"RestrictOpenTimeStamp":-9223372036854775808}})",
      // Unknown keys of any shape are passed over.
      R"({"Extra":{"a":[1,2.5e10,{"b":"\"]}"}],"c":-0.0},"Name":"after"})",
      // Strings as the parser gives them.
      R"({"Description":"lone \ud800 and pair \ud83d\ude00","DisplayName":"tab\tescaped\n"})",
      "{\"Name\":\"bad \xff byte\"}",
      // Wrong types fail the read.
      R"({"Name":5})",
      R"({"Name":true})",
      R"({"Tags":{}})",
      R"({"Tags":["x"]})",
      R"({"FeaturedImage":"x"})",
      R"({"FoundationModelTag":{"RestrictOpenTimeStamp":1.5}})",
      R"({"FoundationModelTag":{"RestrictOpenTimeStamp":9223372036854775808}})",
      R"({"FoundationModelTag":{"IsLimitedActivation":"true"}})",
      R"({"FoundationModelTag":{"TaskTypes":[1]}})",
      R"([])",
      R"("row")",
  };
  for (const auto& c : cases) ExpectSameAsTreeDecoder<api::FoundationModelItem>(c);
}

// Under QuantSupportedMethods the keys are data, so one row repeats "int8" with different values
// and spells "fp8" with an escape. The last five rows each put a wrong type at a different place,
// such as a number for the boolean PrimaryVersion.
TEST(RecordTextTest, MetadataItemsReadAsTheTreeDecoderReadsThem) {
  const std::string cases[] = {
      R"({"Id":"m-20250101000000","Name":"m","Version":"1","Status":"Active","PrimaryVersion":true,
          "ModelMetaDatas":[{"Key":"context_window","Data":["1"]},{"key":"k","data":null},null]})",
      R"({"Id":"x","name":"n","STATUS":"s","ModelMetaDatas":null,"Features":null})",
      R"({"Features":{"ShareService":true,"modelunit":false},"FinetuneTypes":["sft"],
          "QuantModes":{"FullModelCompressionChoices":{"QuantSupportedMethods":
            {"int8":{"ModelUnit":true},"int8":{"ModelUnit":false},"fp\u0038":null,"a":{}}}}})",
      R"({"QuantModes":{"FullModelCompressionChoices":{"QuantSupportedMethods":{"int8":"x"}}}})",
      R"({"QuantModes":{"FullModelCompressionChoices":{"QuantSupportedMethods":[]}}})",
      R"({"Features":"x"})",
      R"({"PrimaryVersion":1})",
      R"({"ModelMetaDatas":[{"Key":"k","Data":[1]}]})",
  };
  for (const auto& c : cases) ExpectSameAsTreeDecoder<api::ZarnModelItem>(c);
}

}  // namespace
}  // namespace zarn::model
