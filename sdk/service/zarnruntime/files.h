// The data plane's files: uploads that later requests refer to by file id.
// The records of the four file operations of Client (upload, retrieve, list,
// delete); the Responses operations upload the local files of their input
// through them.
#pragma once

#include <concepts>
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

// Every record below offers Get<Field> per field (an optional field gives its
// zero value, or a null record, when absent), IsSet<Field> per optional
// field, an InitDefault that changes nothing, and String: the record's name
// with its fields as Name:value pairs in field order,
// "Video({Fps:2.5})", absent optional fields as <nil> and nested records by
// their own String.

struct Error {
  std::string Code, Message, Param, Type;

  const std::string& GetCode() const { return Code; }
  const std::string& GetMessage() const { return Message; }
  const std::string& GetParam() const { return Param; }
  const std::string& GetType() const { return Type; }
  void InitDefault() {}
  std::string String() const;
};
ZARN_RECORD(Error, ZARN_FIELD(Code, "code"), ZARN_FIELD(Message, "message"), ZARN_FIELD(Param, "param"),
            ZARN_FIELD(Type, "type"));

struct Video {
  std::optional<double> Fps;

  double GetFps() const { return Fps.value_or(0); }
  bool IsSetFps() const { return Fps.has_value(); }
  void InitDefault() {}
  std::string String() const;
};
ZARN_RECORD(Video, ZARN_FIELD(Fps, "fps", kOmitEmpty));

struct PreprocessConfigs {
  std::optional<file::Video> Video;

  const file::Video* GetVideo() const { return Video ? &*Video : nullptr; }
  bool IsSetVideo() const { return Video.has_value(); }
  void InitDefault() {}
  std::string String() const;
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

  const std::string& GetObjectType() const { return ObjectType; }
  const std::string& GetID() const { return ID; }
  const std::string& GetPurpose() const { return Purpose; }
  const std::string& GetFileName() const { return FileName; }
  int64_t GetBytes() const { return Bytes.value_or(0); }
  std::string GetMimeType() const { return MimeType.value_or(""); }
  int64_t GetCreatedAt() const { return CreatedAt; }
  int64_t GetExpireAt() const { return ExpireAt; }
  const std::string& GetStatus() const { return Status; }
  const file::Error* GetError() const { return Error ? &*Error : nullptr; }
  const file::PreprocessConfigs* GetPreprocessConfigs() const {
    return PreprocessConfigs ? &*PreprocessConfigs : nullptr;
  }
  const model::ReplyHeader& GetHttpHeader() const { return HttpHeader; }
  bool IsSetBytes() const { return Bytes.has_value(); }
  bool IsSetMimeType() const { return MimeType.has_value(); }
  bool IsSetError() const { return Error.has_value(); }
  bool IsSetPreprocessConfigs() const { return PreprocessConfigs.has_value(); }
  void InitDefault() {}
  std::string String() const;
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

  const apiform::File& GetFile() const { return File; }
  const std::string& GetPurpose() const { return Purpose; }
  const file::PreprocessConfigs* GetPreprocessConfigs() const {
    return PreprocessConfigs ? &*PreprocessConfigs : nullptr;
  }
  int64_t GetExpireAt() const { return ExpireAt.value_or(0); }
  bool IsSetPreprocessConfigs() const { return PreprocessConfigs.has_value(); }
  bool IsSetExpireAt() const { return ExpireAt.has_value(); }
  void InitDefault() {}
  std::string String() const;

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

  std::string GetPurpose() const { return Purpose.value_or(""); }
  std::string GetAfter() const { return After.value_or(""); }
  int64_t GetLimit() const { return Limit.value_or(0); }
  std::string GetOrder() const { return Order.value_or(""); }
  bool IsSetPurpose() const { return Purpose.has_value(); }
  bool IsSetAfter() const { return After.has_value(); }
  bool IsSetLimit() const { return Limit.has_value(); }
  bool IsSetOrder() const { return Order.has_value(); }
  void InitDefault() {}
  std::string String() const;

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

  const std::string& GetObject() const { return Object; }
  const std::vector<FileMeta>& GetData() const { return Data; }
  const std::string& GetFirstID() const { return FirstID; }
  const std::string& GetLastID() const { return LastID; }
  bool GetHasMore() const { return HasMore; }
  const model::ReplyHeader& GetHttpHeader() const { return HttpHeader; }
  void InitDefault() {}
  std::string String() const;
};
ZARN_RECORD(ListFilesResponse, ZARN_FIELD(Object, "object"), ZARN_FIELD(Data, "data"),
            ZARN_FIELD(FirstID, "first_id"), ZARN_FIELD(LastID, "last_id"), ZARN_FIELD(HasMore, "has_more"),
            ZARN_FIELD(HttpHeader, "HttpHeader"));

struct DeleteFileResponse {
  std::string Object;
  std::string ID;
  bool Deleted = false;
  model::ReplyHeader HttpHeader;

  const std::string& GetObject() const { return Object; }
  const std::string& GetID() const { return ID; }
  bool GetDeleted() const { return Deleted; }
  const model::ReplyHeader& GetHttpHeader() const { return HttpHeader; }
  void InitDefault() {}
  std::string String() const;
};
ZARN_RECORD(DeleteFileResponse, ZARN_FIELD(Object, "object"), ZARN_FIELD(ID, "id"), ZARN_FIELD(Deleted, "deleted"),
            ZARN_FIELD(HttpHeader, "HttpHeader"));

// String of a record that may be absent: "<nil>" for none.
template <class R>
  requires requires(const R& r) {
    { r.String() } -> std::same_as<std::string>;
  }
std::string String(const R* record) {
  return record ? record->String() : std::string("<nil>");
}

// The local file a "file" URL names, checked to be a regular file that can
// be opened for reading; none (no error) for any other scheme. The path is
// the URL's path when its host is empty or "localhost", else the host
// followed by the path (a path relative to the working folder).
zarn::Result<std::optional<std::string>> LocalFileOf(const std::string& raw_url);

}  // namespace halvex::zarnruntime::file
