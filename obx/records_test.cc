// Every record of the operations encoded once, against a golden file: the
// inputs as the query pairs and headers their field tables place (filled,
// and empty), the JSON records as the body writer writes them.
//
//   ZARN_UPDATE_GOLDEN=1 obx_tests --gtest_filter=Records.*   # rewrites the file
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/jsonx/json.h"
#include "base/reflect/record_codec.h"
#include "obx/client.h"
#include "obx/copy.h"
#include "obx/frame.h"
#include "obx/multipart.h"
#include "obx/object.h"
#include "obx/testing_obx.h"

namespace zarn::obx {
namespace {

// Fills every field of a record with a value made from its name.
template <class T>
void Fill(T& v, std::string_view name, int& n);

template <class T>
void FillRecord(T& rec, int& n) {
  std::apply([&](const auto&... f) { (Fill(rec.*(f.member), f.name, n), ...); },
             ZarnRecordFields(static_cast<const T*>(nullptr)));
}

template <class T>
void Fill(T& v, std::string_view name, int& n) {
  ++n;
  if constexpr (reflect::IsRecord<T>) {
    FillRecord(v, n);
  } else if constexpr (std::is_same_v<T, std::string>) {
    v = std::string(name) + " é";
  } else if constexpr (std::is_same_v<T, bool>) {
    v = true;
  } else if constexpr (std::is_integral_v<T>) {
    v = static_cast<T>(n);
  } else if constexpr (std::is_same_v<T, Time>) {
    v = Time{testing::VectorTime()};
  } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
    v = {{"Key One", "value é"}};
  } else if constexpr (reflect::IsVector<T>::value) {
    v.resize(1);
    Fill(v[0], name, n);
  } else if constexpr (reflect::IsOptional<T>::value) {
    v.emplace();
    Fill(*v, name, n);
  }
}

template <class T>
std::string Placed(ClientV2& c, const T& rec) {
  auto b = NewBuilder(c, "", "");
  b.Header.clear();
  WithParams(b, rec);
  std::string out;
  for (const auto& [k, v] : b.Header) out += "  header " + k + ": " + v.front() + "\n";
  std::string q = b.Query.Encode();
  if (!q.empty()) out += "  query " + q + "\n";
  return out;
}

template <class T>
void Input(std::ostringstream& out, ClientV2& c, std::string_view name) {
  T rec{};
  int n = 0;
  FillRecord(rec, n);
  out << "== " << name << " filled\n" << Placed(c, rec);
  out << "== " << name << " empty\n" << Placed(c, T{});
}

template <class T>
void Body(std::ostringstream& out, std::string_view name) {
  T rec{};
  int n = 0;
  FillRecord(rec, n);
  out << "== " << name << " json\n  " << jsonx::Marshal(reflect::ToJSON(rec)) << "\n";
  out << "== " << name << " json empty\n  " << jsonx::Marshal(reflect::ToJSON(T{})) << "\n";
}

TEST(Records, EncodeAsTheGoldenFileSays) {
  auto client = NewClientV2("http://127.0.0.1:1", {WithRegion("r1")});
  ASSERT_TRUE(client);
  std::ostringstream out;
  Input<ObjectHeaders>(out, **client, "ObjectHeaders");
  Input<ReadConditions>(out, **client, "ReadConditions");
  Input<HeadObjectV2Input>(out, **client, "HeadObjectV2Input");
  Input<GetObjectV2Input>(out, **client, "GetObjectV2Input");
  Input<CreateMultipartUploadV2Input>(out, **client, "CreateMultipartUploadV2Input");
  Input<UploadPartBasicInput>(out, **client, "UploadPartBasicInput");
  Input<UploadPartV2Input>(out, **client, "UploadPartV2Input");
  Input<CompleteMultipartUploadV2Input>(out, **client, "CompleteMultipartUploadV2Input");
  Input<AbortMultipartUploadInput>(out, **client, "AbortMultipartUploadInput");
  Input<ListPartsInput>(out, **client, "ListPartsInput");
  Input<ListMultipartUploadsV2Input>(out, **client, "ListMultipartUploadsV2Input");
  Input<CopySourceConditions>(out, **client, "CopySourceConditions");
  Input<CopyObjectInput>(out, **client, "CopyObjectInput");
  Input<UploadPartCopyV2Input>(out, **client, "UploadPartCopyV2Input");
  (*client)->disableEncodingMeta = true;
  Input<CreateMultipartUploadV2Input>(out, **client, "CreateMultipartUploadV2Input, metadata encoding off");
  Body<UploadedPartV2>(out, "UploadedPartV2");
  Body<PartsToComplete>(out, "PartsToComplete");
  Body<CompleteMultipartUploadV2Output>(out, "CompleteMultipartUploadV2Output");
  Body<ListPartsOutput>(out, "ListPartsOutput");
  Body<ListMultipartUploadsV2Output>(out, "ListMultipartUploadsV2Output");
  Body<GetFileStatusOutput>(out, "GetFileStatusOutput");

  const char* src = std::getenv("ZARN_SOURCE_DIR");
  if (!src) GTEST_SKIP() << "ZARN_SOURCE_DIR not set";
  std::string path = std::string(src) + "/obx/testdata/records.golden";
  if (std::getenv("ZARN_UPDATE_GOLDEN")) std::ofstream(path) << out.str();
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(out.str(), golden);
}

}  // namespace
}  // namespace zarn::obx
