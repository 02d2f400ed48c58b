// Object reads and metadata: stream an object or a range of it, download
// it into a file, read its metadata, and ask whether it exists. The
// metadata records are filled from the answer's headers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/reflect/record.h"
#include "obx/builder.h"
#include "obx/frame.h"
#include "obx/readers.h"
#include "obx/request.h"

namespace zarn::obx {

class ClientV2;

// The user metadata of an object, by lower-case key.
class CustomMeta {
 public:
  CustomMeta() = default;
  explicit CustomMeta(std::map<std::string, std::string> m) : m_(std::move(m)) {}
  std::vector<std::string> AllKeys() const;
  // The key is lower-cased before the lookup.
  std::pair<std::string, bool> Get(const std::string& key) const;
  // Calls f for each entry until it answers false.
  void Range(const std::function<bool(const std::string&, const std::string&)>& f) const;
  const std::map<std::string, std::string>& Map() const { return m_; }
  bool empty() const { return m_.empty(); }

 private:
  std::map<std::string, std::string> m_;
};

struct RestoreStatus {
  bool OngoingRequest = false;
  Time ExpiryDate;
};

struct RestoreParam {
  Time RequestDate;
  int64_t ExpiryDays = 0;
  std::string Tier;
};

struct RestoreInfo {
  obx::RestoreStatus RestoreStatus;
  std::optional<obx::RestoreParam> RestoreParam;
};

struct ObjectMetaV2 {
  std::string ETag;
  Time LastModified;
  bool DeleteMarker = false;
  std::string SSECAlgorithm;
  std::string SSECKeyMD5;
  std::string VersionID;
  std::string WebsiteRedirectLocation;
  std::string ObjectType;
  uint64_t HashCrc64ecma = 0;
  std::string StorageClass;
  CustomMeta Meta;
  int64_t ContentLength = 0;
  std::string ContentType;
  std::string CacheControl;
  std::string ContentDisposition;
  std::string ContentEncoding;
  std::string ContentLanguage;
  Time Expires;
  std::string ServerSideEncryption;
  std::string ServerSideEncryptionKeyID;
  std::string ReplicationStatus;
  std::optional<obx::RestoreInfo> RestoreInfo;
  bool IsDirectory = false;
  std::string Expiration;
  int64_t TaggingCount = 0;
  Time LastModifyTimestamp;
};

// The metadata of an answer's headers; user metadata and the content
// disposition are decoded unless `encoding_off`.
ObjectMetaV2 ReadObjectMetaV2(const httpx::Header& h, bool encoding_off);
// The "X-Obx-Meta-" headers of an answer.
CustomMeta ReadUserMeta(const httpx::Header& h, bool encoding_off);
// The restore state of "X-Obx-Restore" and its companions; none when absent.
std::optional<RestoreInfo> ReadRestoreInfo(const httpx::Header& h);

// The preconditions and customer key of a read.
struct ReadConditions {
  std::string IfMatch;
  Time IfModifiedSince;
  std::string IfNoneMatch;
  Time IfUnmodifiedSince;
  std::string SSECAlgorithm;
  std::string SSECKey;
  std::string SSECKeyMD5;
};
ZARN_RECORD(ReadConditions, ZARN_FIELD(IfMatch, reflect::InHeader("If-Match")),
            ZARN_FIELD(IfModifiedSince, reflect::InHeader("If-Modified-Since")),
            ZARN_FIELD(IfNoneMatch, reflect::InHeader("If-None-Match")),
            ZARN_FIELD(IfUnmodifiedSince, reflect::InHeader("If-Unmodified-Since")),
            ZARN_FIELD(SSECAlgorithm, reflect::InHeader("X-Obx-Server-Side-Encryption-Customer-Algorithm")),
            ZARN_FIELD(SSECKey, reflect::InHeader("X-Obx-Server-Side-Encryption-Customer-Key")),
            ZARN_FIELD(SSECKeyMD5, reflect::InHeader("X-Obx-Server-Side-Encryption-Customer-Key-MD5")));

struct HeadObjectV2Input {
  std::string Bucket;
  std::string Key;
  std::string VersionID;
  ReadConditions Conditions;
  GenericInput Generic;
};
ZARN_RECORD(HeadObjectV2Input, ZARN_FIELD(VersionID, reflect::InQuery("versionId")),
            ZARN_FIELD(Conditions));

struct HeadObjectV2Output {
  RequestInfo Info;
  ObjectMetaV2 Meta;
  int64_t SymlinkTargetSize = 0;
};

struct GetObjectV2Input {
  std::string Bucket;
  std::string Key;
  std::string VersionID;
  ReadConditions Conditions;
  int64_t TrafficLimit = 0;
  std::string ResponseCacheControl;
  std::string ResponseContentDisposition;
  std::string ResponseContentEncoding;
  std::string ResponseContentLanguage;
  std::string ResponseContentType;
  Time ResponseExpires;
  std::string Process;
  std::string SaveBucket;
  std::string SaveObject;
  std::string DocPage;
  std::string SrcType;
  std::string DstType;
  int64_t RangeStart = 0;
  int64_t RangeEnd = 0;
  std::string Range;
  std::shared_ptr<DataTransferListener> Listener;
  std::shared_ptr<RateLimiter> Limiter;
  std::optional<int64_t> StartPage;
  std::optional<int64_t> EndPage;
  std::optional<int64_t> ImageMode;
  int64_t PartNumber = 0;
  GenericInput Generic;
};
ZARN_RECORD(GetObjectV2Input, ZARN_FIELD(VersionID, reflect::InQuery("versionId")), ZARN_FIELD(Conditions),
            ZARN_FIELD(TrafficLimit, reflect::InHeader("X-Obx-Traffic-Limit")),
            ZARN_FIELD(ResponseCacheControl, reflect::InQuery("response-cache-control")),
            ZARN_FIELD(ResponseContentDisposition, reflect::InQuery("response-content-disposition")),
            ZARN_FIELD(ResponseContentEncoding, reflect::InQuery("response-content-encoding")),
            ZARN_FIELD(ResponseContentLanguage, reflect::InQuery("response-content-language")),
            ZARN_FIELD(ResponseContentType, reflect::InQuery("response-content-type")),
            ZARN_FIELD(ResponseExpires, reflect::InQuery("response-expires")),
            ZARN_FIELD(Process, reflect::InQuery("x-obx-process")),
            ZARN_FIELD(SaveBucket, reflect::InQuery("x-obx-save-bucket")),
            ZARN_FIELD(SaveObject, reflect::InQuery("x-obx-save-object")),
            ZARN_FIELD(DocPage, reflect::InQuery("x-obx-doc-page")),
            ZARN_FIELD(SrcType, reflect::InQuery("x-obx-doc-src-type")),
            ZARN_FIELD(DstType, reflect::InQuery("x-obx-doc-dst-type")));

struct GetObjectBasicOutput {
  RequestInfo Info;
  std::string ContentRange;
  ObjectMetaV2 Meta;
};

struct GetObjectV2Output : GetObjectBasicOutput {
  // The body as it arrives; reading it to its end checks the CRC-64 of a
  // whole-object read. Dropping it closes the answer.
  std::shared_ptr<httpx::Reader> Content;
};

struct GetObjectToFileInput {
  GetObjectV2Input Get;
  std::string FilePath;
};

struct DoesObjectExistInput {
  GenericInput Generic;
  std::string Bucket;
  std::string Key;
  std::string VersionID;
};

struct GetFileStatusInput {
  GenericInput Generic;
  std::string Bucket;
  std::string Key;
};

struct GetFileStatusOutput {
  RequestInfo Info;
  std::string Key;
  int64_t Size = 0;
  Time LastModified;
  std::string Crc32;
  std::string Crc64;
  std::string Etag;
  std::string ObjectType;
};
ZARN_RECORD(GetFileStatusOutput, ZARN_FIELD(Key), ZARN_FIELD(Size),
            ZARN_FIELD(LastModified), ZARN_FIELD(Crc32), ZARN_FIELD(Crc64), ZARN_FIELD(Etag),
            ZARN_FIELD(ObjectType, "Type"));

Result<HeadObjectV2Output> HeadObjectV2(ClientV2& c, const Ctx& ctx, const HeadObjectV2Input* in);
inline Result<HeadObjectV2Output> HeadObjectV2(ClientV2& c, const Ctx& ctx, const HeadObjectV2Input& in) {
  return HeadObjectV2(c, ctx, &in);
}
// The caller closes the output's Content (by dropping it).
Result<GetObjectV2Output> GetObjectV2(ClientV2& c, const Ctx& ctx, const GetObjectV2Input* in);
// Downloads through a temporary file beside FilePath, renamed when whole;
// the temporary file is removed when the download fails.
Result<GetObjectBasicOutput> GetObjectToFile(ClientV2& c, const Ctx& ctx, const GetObjectToFileInput* in);
// True when the object is there; false without an error when the service
// says it is not.
std::pair<bool, Error> DoesObjectExist(ClientV2& c, const Ctx& ctx, const DoesObjectExistInput* in);
Result<GetFileStatusOutput> GetFileStatus(ClientV2& c, const Ctx& ctx, const GetFileStatusInput* in);

}  // namespace zarn::obx
