// The data plane's files: uploads that later requests refer to by file id.
// The records of the four file operations of Client (upload, retrieve, list,
// delete); the Responses operations upload the local files of their input
// through them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/core/error.h"
#include "base/core/random.h"
#include "base/reflect/record.h"
#include "base/url/url.h"
#include "sdk/service/zarnruntime/model/header.h"
#include "sdk/service/zarnruntime/pkg/apiform/apiform.h"

namespace halvex::zarnruntime::file {

inline constexpr std::string_view kStatusProcessing = "processing";
inline constexpr std::string_view kPurposeUserData = "user_data";

struct Error {
  std::string Code, Message, Param, Type;
};
ZARN_RECORD(Error, ZARN_FIELD(Code, "code"), ZARN_FIELD(Message, "message"), ZARN_FIELD(Param, "param"),
            ZARN_FIELD(Type, "type"));

struct Video {
  std::optional<double> Fps;
};
ZARN_RECORD(Video, ZARN_FIELD(Fps, "fps", kOmitEmpty));

struct PreprocessConfigs {
  std::optional<file::Video> Video;
};
ZARN_RECORD(PreprocessConfigs, ZARN_FIELD(Video, "video", kOmitEmpty));

// A stored file; "processing" while the platform prepares it.
struct FileMeta {
  std::string ObjectType;
  std::string ID;
  std::string Purpose;
  std::string FileName;
  std::optional<int64_t> Bytes;
  std::optional<std::string> MimeType;
  int64_t CreatedAt = 0;
  int64_t ExpireAt = 0;
  std::string Status;
  std::optional<file::Error> Error;
  std::optional<file::PreprocessConfigs> PreprocessConfigs;
  model::ReplyHeader HttpHeader;
};
ZARN_RECORD(FileMeta, ZARN_FIELD(ObjectType, "object"), ZARN_FIELD(ID, "id"), ZARN_FIELD(Purpose, "purpose"),
            ZARN_FIELD(FileName, "filename"), ZARN_FIELD(Bytes, "bytes", kOmitEmpty),
            ZARN_FIELD(MimeType, "mime_type", kOmitEmpty), ZARN_FIELD(CreatedAt, "created_at"),
            ZARN_FIELD(ExpireAt, "expire_at"), ZARN_FIELD(Status, "status"), ZARN_FIELD(Error, "error", kOmitEmpty),
            ZARN_FIELD(PreprocessConfigs, "preprocess_configs", kOmitEmpty), ZARN_FIELD(HttpHeader, "HttpHeader"));

// Sent as a multipart form: the file part "file" (named by the file's base
// name), then the fields.
struct UploadFileRequest {
  apiform::File File;
  std::string Purpose;
  std::optional<file::PreprocessConfigs> PreprocessConfigs;
  std::optional<int64_t> ExpireAt;

  zarn::Result<apiform::Form> MarshalMultipart(const zarn::RandomSource& random) const;
};
ZARN_RECORD(UploadFileRequest, ZARN_FIELD(File, "file"), ZARN_FIELD(Purpose, "purpose"),
            ZARN_FIELD(PreprocessConfigs, "preprocess_configs", kOmitZero),
            ZARN_FIELD(ExpireAt, "expire_at", kOmitZero));

// Sent as a URL query; each key only when given.
struct ListFilesRequest {
  std::optional<std::string> Purpose;
  std::optional<std::string> After;
  std::optional<int64_t> Limit;
  std::optional<std::string> Order;

  zarn::Result<zarn::url::Values> URLQuery() const;
};
ZARN_RECORD(ListFilesRequest, ZARN_FIELD(Purpose, "purpose", kOmitZero), ZARN_FIELD(After, "after", kOmitZero),
            ZARN_FIELD(Limit, "limit", kOmitZero), ZARN_FIELD(Order, "order", kOmitZero));

struct ListFilesResponse {
  std::string Object;
  std::vector<FileMeta> Data;
  std::string FirstID, LastID;
  bool HasMore = false;
  model::ReplyHeader HttpHeader;
};
ZARN_RECORD(ListFilesResponse, ZARN_FIELD(Object, "object"), ZARN_FIELD(Data, "data"),
            ZARN_FIELD(FirstID, "first_id"), ZARN_FIELD(LastID, "last_id"), ZARN_FIELD(HasMore, "has_more"),
            ZARN_FIELD(HttpHeader, "HttpHeader"));

struct DeleteFileResponse {
  std::string Object;
  std::string ID;
  bool Deleted = false;
  model::ReplyHeader HttpHeader;
};
ZARN_RECORD(DeleteFileResponse, ZARN_FIELD(Object, "object"), ZARN_FIELD(ID, "id"), ZARN_FIELD(Deleted, "deleted"),
            ZARN_FIELD(HttpHeader, "HttpHeader"));

// The local file a "file" URL names, checked to be a regular file that can
// be opened for reading; none (no error) for any other scheme. The path is
// the URL's path when its host is empty or "localhost", else the host
// followed by the path (a path relative to the working folder).
zarn::Result<std::optional<std::string>> LocalFileOf(const std::string& raw_url);

}  // namespace halvex::zarnruntime::file
