// Object uploads in one request, and appends. Bodies stream: the CRC-64 is
// computed as the HTTP layer reads, a retried body is rewound by reset or
// seek, and a body that can do neither is sent once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "obx/builder.h"
#include "obx/client.h"
#include "obx/crc64.h"
#include "obx/frame.h"
#include "obx/readers.h"

namespace zarn::obx {

// PutObjectV2Input and PutObjectFromFileInput both embed this struct, so a field added here is
// offered by both upload forms. AppendObjectV2Input does not embed it and repeats the fields it
// needs, so a header meant for appends too has to be added there as well.
struct PutObjectBasicInput {
  std::string Bucket;
  std::string Key;
  int64_t ContentLength = 0;
  std::string ContentMD5;
  std::string ContentSHA256;
  std::string CacheControl;
  std::string ContentDisposition;
  std::string ContentEncoding;
  std::string ContentLanguage;
  std::string ContentType;
  // Left empty, this differs from a time set to the clock's epoch, which a bare time_point could
  // not show.
  std::optional<std::chrono::system_clock::time_point> Expires;
  std::string ACL;
  std::string GrantFullControl;
  std::string GrantRead;
  std::string GrantReadAcp;
  std::string GrantWriteAcp;
  std::string Callback;
  std::string CallbackVar;
  std::string WebsiteRedirectLocation;
  std::string StorageClass;
  std::string SSECAlgorithm;
  std::string SSECKey;
  std::string SSECKeyMD5;
  std::string ServerSideEncryption;
  std::string ServerSideEncryptionKeyID;
  int64_t TrafficLimit = 0;
  bool ForbidOverwrite = false;
  std::string IfMatch;
  std::string Tagging;
  int64_t ObjectExpires = 0;
  std::string VideoOperations;
  std::map<std::string, std::string> Meta;
  std::shared_ptr<DataTransferListener> Listener;
  std::shared_ptr<RateLimiter> Limiter;
};

struct PutObjectV2Input {
  PutObjectBasicInput Basic;
  // Copying the input shares this reader and its position, not the bytes, so two uploads from
  // copies of one input would draw on the same stream.
  std::shared_ptr<httpx::Reader> Content;
  GenericInput Generic;
};

struct PutObjectV2Output {
  RequestInfo Info;
  std::string ETag;
  std::string SSECAlgorithm;
  std::string SSECKeyMD5;
  std::string VersionID;
  std::string CallbackResult;
  // Zero is the initial value and also a possible checksum, so a 0 alone does not show that none
  // was received.
  uint64_t HashCrc64ecma = 0;
  std::string ServerSideEncryption;
  std::string ServerSideEncryptionKeyID;
};

struct PutObjectFromFileInput {
  PutObjectBasicInput Basic;
  // Stands where PutObjectV2Input has Content: the caller names a file instead of handing over a
  // reader.
  std::string FilePath;
  GenericInput Generic;
};

struct AppendObjectV2Input {
  std::string Bucket;
  std::string Key;
  int64_t Offset = 0;
  std::shared_ptr<httpx::Reader> Content;
  int64_t ContentLength = 0;
  std::string ContentMD5;
  std::string ContentSHA256;
  std::string CacheControl;
  std::string ContentDisposition;
  std::string ContentEncoding;
  std::string ContentLanguage;
  std::string ContentType;
  std::optional<std::chrono::system_clock::time_point> Expires;
  std::string ACL;
  std::string GrantFullControl;
  std::string GrantRead;
  std::string GrantReadAcp;
  std::string GrantWriteAcp;
  std::string WebsiteRedirectLocation;
  std::string StorageClass;
  int64_t TrafficLimit = 0;
  std::string IfMatch;
  int64_t ObjectExpires = 0;
  std::map<std::string, std::string> Meta;
  std::shared_ptr<DataTransferListener> Listener;
  std::shared_ptr<RateLimiter> Limiter;
  // Has the type of the output's HashCrc64ecma, so the checksum returned by one append can be
  // carried into the next; a CRC can be continued over added bytes without reading the earlier
  // ones.
  uint64_t PreHashCrc64ecma = 0;
  GenericInput Generic;
};

struct AppendObjectV2Output {
  RequestInfo Info;
  std::string VersionID;
  // The counterpart of the input's Offset for the following append.
  int64_t NextAppendOffset = 0;
  uint64_t HashCrc64ecma = 0;
};

// The const input protects the struct, not the reader it points to: sending moves that reader
// forward.
Result<PutObjectV2Output> PutObjectV2(ClientV2& c, const Ctx& ctx, const PutObjectV2Input& in);
Result<PutObjectV2Output> PutObjectFromFile(ClientV2& c, const Ctx& ctx, const PutObjectFromFileInput& in);
Result<AppendObjectV2Output> AppendObjectV2(ClientV2& c, const Ctx& ctx, const AppendObjectV2Input& in);

}  // namespace zarn::obx
