/*
 * Turns refused input and unwanted server answers into Error values whose payload keeps the
 * details, and writes the URL of a request. CheckError is the way in after a round trip: it lets
 * accepted statuses through, sends error answers with a readable body to
 * NewObxServerErrorFromResponse, and describes the rest through UnexpectedStatusCodeError. Both
 * routes decode the body with ParseErrorDocument and end in NewServerError. Header values fill
 * Base and Info, while Code, HostID, Resource and EC come mainly from the document, so the two EC
 * values of one error can differ.
 */
#include "obx/errors.h"

#include "base/core/json_library.h"
#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/jsonx/json.h"
#include "base/url/url.h"

namespace zarn::obx {
namespace {

// 64 KiB, the limit given to both reads of an error body in this code, so a huge answer is not
// pulled into memory just to describe a failure.
constexpr size_t kMaxErrorBody = 65536;

// Codes 200 and 204 come out as "[200 204]": brackets around the list, a space between items and
// no comma.
std::string JoinCodes(const std::vector<int>& codes) {
  std::vector<std::string> parts;
  for (int c : codes) parts.push_back(std::to_string(c));
  return gofmt::FormatList(parts);
}

// Reads at most kMaxErrorBody bytes; a failure keeps what came before it.
Result<std::string> ReadErrorBody(httpx::Reader& body, std::string& partial) {
  return httpx::ReadAll(body, kMaxErrorBody, &partial);
}

}  // namespace

// RequestUrl is not part of the text; it is found in the payload and in the JSON form.
std::string ObxError::Text() const {
  return "obx: request error:  Message=" + Message + ", RequestID=" + ReqID + ", EC=" + EcCode;
}

// Key order matters to readers that compare the text, so ordered_json is used to keep the order of
// insertion.
nlohmann::ordered_json ToJson(const ObxServerError& e) {
  nlohmann::ordered_json header = nlohmann::ordered_json::object();
  for (const auto& [name, value] : e.Info.Header.Fields()) {
    std::string key = httpx::CanonicalHeaderKey(name);
    // Names that differ in case share one canonical key, and their values are collected in one
    // array: "x-a: 1" and "X-A: 2" give "X-A": ["1","2"].
    if (!header.contains(key)) header[key] = nlohmann::ordered_json::array();
    header[key].push_back(value);
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["ObxError"] = {{"Message", e.Base.Message},
                     {"RequestUrl", e.Base.RequestUrl},
                     {"EcCode", e.Base.EcCode},
                     {"ReqID", e.Base.ReqID}};
  out["RequestInfo"] = {{"RequestID", e.Info.RequestID},
                        {"ID2", e.Info.ID2},
                        {"StatusCode", e.Info.StatusCode},
                        {"EcCode", e.Info.EcCode},
                        {"Header", std::move(header)}};
  // Holds pointers into e, which is enough because they are read before the function returns. The
  // order here is the order in the output.
  const std::pair<const char*, const std::string*> optional[] = {
      {"Code", &e.Code}, {"HostID", &e.HostID}, {"Resource", &e.Resource}, {"EC", &e.EC}, {"Key", &e.Key}};
  for (const auto& [key, value] : optional) {
    if (!value->empty()) out[key] = *value;
  }
  return out;
}

Error NewClientError(std::string message, Error cause) {
  ObxClientError e{ObxError{std::move(message), "", "", ""}};
  // The text must be taken before e is moved into the payload; afterwards its strings are
  // unspecified.
  std::string text = e.Base.Text();
  return Error::WithPayload(std::move(text), std::move(e), std::move(cause));
}

Error NewServerError(ObxServerError e) {
  std::string text = e.Base.Text();
  return Error::WithPayload(std::move(text), std::move(e));
}

// Message is quoted, so line breaks and quotes in the server's words are escaped and cannot be
// mistaken for the fields around them. Resource is left out.
std::string ErrorDocument::Text() const {
  return "obx: request error: StatusCode=" + std::to_string(StatusCode) + ", Code=" + Code +
         ", Message=" + gofmt::Quote(Message) + ", RequestID=" + RequestID + ", HostID=" + HostID + ", EC=" + EC;
}

Result<ErrorDocument> ParseErrorDocument(std::string_view body, int status_code) {
  auto parsed = jsonx::Parse(body);
  if (!parsed) return Fail(parsed.error());
  const nlohmann::json& v = *parsed;
  ErrorDocument doc;
  doc.StatusCode = status_code;
  // A JSON null counts as a document with no fields set, not as a failure; only StatusCode is
  // filled. Arrays, numbers and strings are refused below.
  if (v.is_null()) return doc;
  if (!v.is_object()) return Fail("json: cannot unmarshal " + gofmt::TypeName(v) + " into Go value of type obx.Error");
  // An exact key first, then the key without regard to case.
  const std::pair<const char*, std::string*> fields[] = {
      {"Code", &doc.Code},         {"Message", &doc.Message},   {"RequestId", &doc.RequestID},
      {"HostId", &doc.HostID},     {"Resource", &doc.Resource}, {"EC", &doc.EC},
  };
  for (const auto& [key, dest] : fields) {
    const nlohmann::json* found = nullptr;
    if (auto it = v.find(key); it != v.end()) {
      found = &*it;
    } else {
      // The first key that matches wins, and nlohmann::json iterates in sorted order: with "code"
      // and "CODE" both present and no "Code", "CODE" is taken, as capitals sort first in ASCII.
      for (auto it2 = v.begin(); it2 != v.end(); ++it2) {
        if (EqualFoldASCII(it2.key(), key)) {
          found = &*it2;
          break;
        }
      }
    }
    // A missing or null field stays empty. A null under the exact key also ends the search, so
    // {"Code":null,"code":"A"} leaves Code empty. Keys outside the table are ignored.
    if (found == nullptr || found->is_null()) continue;
    if (!found->is_string()) {
      return Fail("json: cannot unmarshal " + gofmt::TypeName(*found) + " into Go struct field Error." + key +
                  " of type string");
    }
    *dest = found->get<std::string>();
  }
  return doc;
}

std::string UnexpectedStatusCodeError::Text() const {
  std::string text = "obx: unexpected status code error: StatusCode=" + std::to_string(StatusCode) +
                     ", ExpectedCodes=" + JoinCodes(ExpectedCodes) + ", RequestID=" + RequestID;
  // The raw body goes in as it came, without quoting, and the part is dropped when nothing was
  // read.
  if (!responseMsg.empty()) text += ", ResponseErr:" + responseMsg;
  return text;
}

namespace errs {
// Each function creates its error on first use; C++ makes the initialisation of a local static run
// once even with several threads. The object is never deleted, so the returned reference stays
// valid during static destruction too.
#define ZARN_OBX_FIXED(name, text)                           \
  const Error& name() {                                      \
    static const Error* const e = new Error(NewClientError(text)); \
    return *e;                                               \
  }
// The trailing space belongs to the message and shows up in the finished text as "input is nil. ,
// RequestID=".
ZARN_OBX_FIXED(InputIsNil, "input is nil. ")
ZARN_OBX_FIXED(InvalidInputData, "input data is invalid. ")
ZARN_OBX_FIXED(InvalidPartNumber, "input part number is invalid. ")
ZARN_OBX_FIXED(InvalidUploadID, "input upload id is invalid. ")
ZARN_OBX_FIXED(InvalidBucketNameLength, "invalid bucket name, the length must be [3, 63]")
ZARN_OBX_FIXED(InvalidBucketNameCharacter, "invalid bucket name, the character set is illegal")
ZARN_OBX_FIXED(InvalidBucketNameDash,
               "invalid bucket name, the bucket name can be neither starting with '-' nor ending with '-'")
ZARN_OBX_FIXED(InvalidObjectNameLength, "invalid object name, the length must be [1, 696]")
ZARN_OBX_FIXED(InvalidACL, "invalid acl type")
ZARN_OBX_FIXED(InvalidStorageClass, "invalid storage class")
ZARN_OBX_FIXED(InvalidGrantee, "invalid grantee type")
ZARN_OBX_FIXED(InvalidCanned, "invalid canned type")
ZARN_OBX_FIXED(InvalidAzRedundancy, "invalid az redundancy type")
ZARN_OBX_FIXED(InvalidMetadataDirective, "invalid metadata directive type")
ZARN_OBX_FIXED(InvalidPermission, "invalid permission type")
ZARN_OBX_FIXED(InvalidSSECAlgorithm, "invalid encryption-decryption algorithm")
ZARN_OBX_FIXED(InvalidPartSize, "invalid part size, the size must be [5242880, 5368709120]")
ZARN_OBX_FIXED(InvalidFilePathNotExist, "invalid file path, the file does not exist")
ZARN_OBX_FIXED(UnsupportedPartNumber, "unsupported part number, the maximum is 10000")
ZARN_OBX_FIXED(Serialization, "unable to do serialization/deserialization")
ZARN_OBX_FIXED(InvalidPreSignedURLConditions, "invalid pre signed url conditions.")
ZARN_OBX_FIXED(InvalidFilePath, "invalid file path")
ZARN_OBX_FIXED(InvalidCheckpointFilePath, "invalid checkpoint file path")
ZARN_OBX_FIXED(CrcCheckNotEqualMessage, "crc check not equal")
ZARN_OBX_FIXED(S3Endpoint, "do not support s3 endpoint, please use obx endpoint")
ZARN_OBX_FIXED(ReaderNotSupportSeek, "reader not support seek")
ZARN_OBX_FIXED(ReaderNotSupportSeekEnd, "reader not support seek end action")
ZARN_OBX_FIXED(CompleteAllAndParts, "Should not specify both complete all and Parts")
ZARN_OBX_FIXED(AtLeastOnePart, "You must specify at least one part")
ZARN_OBX_FIXED(AtLeastOneObject, "You must specify at least one object")
#undef ZARN_OBX_FIXED
}  // namespace errs

// Reads the body but does not close it; CheckError does that for its own calls. Base and Info are
// filled from the response first, so the early returns below still carry the request ID and URL.
Error NewObxServerErrorFromResponse(Response& response) {
  ObxServerError e;
  e.Base.RequestUrl = response.RequestUrl;
  e.Base.EcCode = response.Header.Get("X-Obx-Ec");
  e.Base.ReqID = response.Header.Get("X-Obx-Request-Id");
  e.Info = response.Info();
  std::string partial;
  // Without a body this acts like an empty one that was read successfully, which ends as "invalid
  // body" below.
  Result<std::string> body = response.Body ? ReadErrorBody(*response.Body, partial) : Result<std::string>("");
  // "Empty body" is reported only when the read failed before delivering a byte. If some bytes
  // arrived first, they are parsed like a full body.
  if (!body && partial.empty()) {
    e.Base.Message = "obx: server returned an empty body";
    return NewServerError(std::move(e));
  }
  auto doc = ParseErrorDocument(body ? *body : partial, response.StatusCode);
  // Covers broken JSON, such as a document cut short by a failed read, as well as a body of zero
  // bytes.
  if (!doc || (body ? body->empty() : partial.empty())) {
    e.Base.Message = "obx: server returned an invalid body";
    return NewServerError(std::move(e));
  }
  e.Base.Message = doc->Message;
  // HostID, Resource and EC do not count here: {"EC":"0017-1"} alone still gets the built message,
  // though its EC is kept below. A lone Code or RequestId is enough to keep the document's
  // message, even an empty one.
  if (doc->Code.empty() && doc->Message.empty() && doc->RequestID.empty()) {
    // A document that names nothing would leave the text without a word of
    // what failed: the answer's status and the exchange say it instead.
    std::string exchange = url::Redact(response.RequestUrl);
    if (!response.Method.empty()) exchange = response.Method + " " + exchange;
    e.Base.Message = "obx: server returned HTTP " + std::to_string(response.StatusCode) +
                     " without error details for " + exchange;
  }
  e.Code = doc->Code;
  e.HostID = doc->HostID;
  e.Resource = doc->Resource;
  e.EC = doc->EC;
  e.Key = response.Key;
  return NewServerError(std::move(e));
}

Error CheckError(Response& response, bool body_expected, int expected_code, const std::vector<int>& extra_codes) {
  if (response.StatusCode == expected_code) return {};
  for (int c : extra_codes) {
    if (response.StatusCode == c) return {};
  }
  // The destructor runs after the return value has been built, so the body can still be read while
  // the error is made. It is declared after the accepted statuses have returned, which leaves
  // their body open for the caller.
  struct CloseOnReturn {
    Response& r;
    ~CloseOnReturn() { r.Close(); }
  } close_on_return{response};

  // An unwanted 2xx or 3xx goes on below, since its body need not be an error document. So does a
  // call that expects no body, whose body is closed unread.
  if (body_expected && response.StatusCode >= 400 && response.Body) return NewObxServerErrorFromResponse(response);

  UnexpectedStatusCodeError un;
  un.StatusCode = response.StatusCode;
  un.ExpectedCodes.push_back(expected_code);
  un.ExpectedCodes.insert(un.ExpectedCodes.end(), extra_codes.begin(), extra_codes.end());
  un.RequestID = response.Header.Get("X-Obx-Request-Id");
  // The header's EC stands in until a document is decoded; line-up with the document happens
  // below, where the whole of err is replaced.
  un.err.EC = response.Header.Get("X-Obx-Ec");
  if (body_expected && response.Body) {
    auto data = httpx::ReadAll(*response.Body, kMaxErrorBody);
    if (data && !data->empty()) {
      un.responseMsg = *data;
      // Replaces err completely, so a document without EC also clears the value taken from the
      // header. A body that does not parse is kept as plain text in responseMsg.
      if (auto doc = ParseErrorDocument(*data, response.StatusCode)) un.err = *doc;
    }
  }
  ObxServerError e;
  // Must follow the body read, because the text includes responseMsg.
  e.Base.Message = un.Text();
  e.Base.RequestUrl = response.RequestUrl;
  e.Base.EcCode = response.Header.Get("X-Obx-Ec");
  e.Base.ReqID = response.Header.Get("X-Obx-Request-Id");
  e.Info = response.Info();
  e.Code = un.err.Code;
  e.HostID = un.err.HostID;
  e.Resource = un.err.Resource;
  e.EC = un.err.EC;
  e.Key = response.Key;
  return NewServerError(std::move(e));
}

// Uses the status and headers but not the body, so it can be called before or after the body is
// read.
RequestInfo Response::Info() const {
  RequestInfo info;
  info.RequestID = Header.Get("X-Obx-Request-Id");
  info.ID2 = Header.Get("X-Obx-Id-2");
  info.StatusCode = StatusCode;
  info.EcCode = Header.Get("X-Obx-Ec");
  info.Header = Header;
  return info;
}

// Rewrites whole segments only: "/a/../b" becomes "/a/%2E%2E/b", while "..." and "a.b" stay as
// they are. A literal dot segment could otherwise be collapsed by URL handling and name a
// different object.
std::string EscapeDotSegments(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  size_t start = 0;
  // The <= gives a path ending in '/' one last empty segment. For "a/" the second pass starts at
  // 2, adds nothing and ends the loop with the slash kept.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view segment = path.substr(start, slash - start);
    if (segment == "." || segment == "..") {
      for (size_t i = 0; i < segment.size(); ++i) out += "%2E";
    } else {
      out += segment;
    }
    if (slash < path.size()) out += '/';
    start = slash + 1;
  }
  return out;
}

std::string Request::URL() const {
  url::URL u;
  u.Scheme = Scheme;
  u.Host = Host;
  u.Path = Path;
  // A RawPath is used word for word, without dot escaping. Otherwise dots are replaced after
  // EscapedPath, so the added percent signs are not escaped a second time.
  std::string text = Scheme + "://" + Host + (RawPath.empty() ? EscapeDotSegments(u.EscapedPath()) : RawPath);
  if (!Query.Empty()) text += "?" + Query.Encode();
  return text;
}

}  // namespace zarn::obx
