// The four file operations of the client and their records.
#include "sdk/service/zarnruntime/files.h"

#include <tuple>
#include <type_traits>

#include "base/core/strings.h"
#include "base/files/files.h"
#include "base/gofmt/gofmt.h"
#include "base/reflect/record_codec.h"
#include "sdk/service/zarnruntime/call.h"
#include "sdk/service/zarnruntime/client.h"
#include "sdk/service/zarnruntime/pkg/apiquery/apiquery.h"

namespace halvex::zarnruntime {

namespace file {

// Sends the client's four file operations and renders their records as text. Each operation hands
// a method, a path and options to DoInto; upload and list first put their request into the options
// as the body, while retrieve and delete refuse an empty id before any call. For text, String
// calls RecordText, which walks the record's field table through MemberText, and MemberText calls
// String again for a nested record. LocalFileOf makes no call to the platform: it tells whether a
// URL names a local file and checks that file.
ZARN_RECORD_CODEC(Error);
ZARN_RECORD_CODEC(Video);
ZARN_RECORD_CODEC(PreprocessConfigs);
ZARN_RECORD_CODEC(FileMeta);
ZARN_RECORD_CODEC(ListFilesResponse);
ZARN_RECORD_CODEC(DeleteFileResponse);

namespace {

template <class T>
struct IsVectorOf : std::false_type {};
template <class T>
struct IsVectorOf<std::vector<T>> : std::true_type {};

// One member as the %v verb writes it inside a record: texts bare, absent
// optionals "<nil>", nested records by their own String, lists "[a b]" and
// reply headers "map[Name:[v1 v2]]". A file part shows its given file name,
// else its path.
template <class T>
std::string MemberText(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return v;
  } else if constexpr (std::is_same_v<T, bool>) {
    // Tested before the integral branch, since bool counts as an integral type too and would come
    // out as 1 or 0.
    return v ? "true" : "false";
  } else if constexpr (std::is_floating_point_v<T>) {
    return zarn::gofmt::FormatFloatV(static_cast<double>(v));
  } else if constexpr (std::is_integral_v<T>) {
    return std::to_string(v);
  } else if constexpr (zarn::reflect::IsOptional<T>::value) {
    // Presence decides, not the value: Bytes holding 0 gives "0", Bytes left unset gives "<nil>".
    return v ? MemberText(*v) : std::string("<nil>");
  } else if constexpr (IsVectorOf<T>::value) {
    std::vector<std::string> items;
    items.reserve(v.size());
    for (const auto& e : v) items.push_back(MemberText(e));
    return zarn::gofmt::FormatList(items);
  } else if constexpr (std::is_same_v<T, model::ReplyHeader>) {
    std::string out = "map[";
    // A header that was not set and one set to an empty map both end as "map[]".
    if (const model::HeaderMap* h = v.GetHeader()) {
      bool first = true;
      for (const auto& [name, values] : *h) {
        if (!first) out += ' ';
        first = false;
        out += name + ":" + zarn::gofmt::FormatList(values);
      }
    }
    return out + "]";
  } else if constexpr (std::is_same_v<T, apiform::File>) {
    if (!v.body) return "<nil>";
    return v.filename.value_or(v.name);
  } else {
    // A type not matched above must have String, or this does not compile.
    return v.String();
  }
}

// "Name({Field:value Field:value ...})" by the record's field table.
template <class R>
std::string RecordText(const R& record) {
  std::string out(ZarnRecordName(&record));
  out += "({";
  bool first = true;
  // The comma fold runs left to right, so fields keep the table's order; first holds back the
  // space before the first one, as in "({Object:file ID:f-1".
  zarn::reflect::ApplyFields(
      [&](const auto&... fields) {
        ((out += first ? "" : " ", first = false, out += fields.name, out += ':',
          out += MemberText(record.*(fields.member))),
         ...);
      },
      ZarnRecordFields(&record));
  return out + "})";
}

}  // namespace

std::string Error::String() const { return RecordText(*this); }
std::string Video::String() const { return RecordText(*this); }
std::string PreprocessConfigs::String() const { return RecordText(*this); }
std::string FileMeta::String() const { return RecordText(*this); }
std::string UploadFileRequest::String() const { return RecordText(*this); }
std::string ListFilesRequest::String() const { return RecordText(*this); }
std::string ListFilesResponse::String() const { return RecordText(*this); }
std::string DeleteFileResponse::String() const { return RecordText(*this); }

zarn::Result<apiform::Form> UploadFileRequest::MarshalMultipart(const zarn::RandomSource& random) const {
  return apiform::MarshalForm(*this, random);
}

zarn::Result<zarn::url::Values> ListFilesRequest::URLQuery() const {
  return apiquery::MarshalWithSettings(*this, {.NestedFormat = 0, .ArrayFormat = 3});
}

// There are three outcomes, so a caller tests for the error first and then for an empty optional,
// which means the URL names no local file.
zarn::Result<std::optional<std::string>> LocalFileOf(const std::string& raw_url) {
  auto u = zarn::url::ParseURL(raw_url);
  if (!u) return zarn::Fail(u.error());
  if (zarn::LowerASCII(u->Scheme) != "file") return std::optional<std::string>();
  std::string path = u->Host.empty() || u->Host == "localhost" ? u->Path : u->Host + u->Path;
  // Opened as a check that the file is there and readable, without
  // blocking on a FIFO; the upload reads it again from its first byte.
  if (zarn::Error err = zarn::store::files::CheckRegularFile(path)) return zarn::Fail(err);
  return std::optional<std::string>(std::move(path));
}

}  // namespace file

namespace {

// Built on first use, then shared by RetrieveFile and DeleteFile.
const zarn::Error& ErrMissingFileID() {
  static const zarn::Error e = zarn::Error::New("missing required file_id parameter");
  return e;
}

}  // namespace

zarn::Result<file::FileMeta> Client::UploadFile(const zarn::Ctx& ctx, const file::UploadFileRequest& request,
                                                const Options& options) const {
  auto random = config_.random;
  // The lambda captures copies of the request and the random source, not this or the caller's
  // reference, so it does not depend on how long either lives. A form that can't be built fails
  // through the encoder's own result.
  RequestBody body = RequestBody::FromEncoder([request, random]() -> zarn::Result<RequestBody::Encoded> {
    auto form = request.MarshalMultipart(zarn::RandomOr(random));
    if (!form) return zarn::Fail(form.error());
    return RequestBody::Encoded{form->body, form->content_type, ""};
  });
  return DoInto<file::FileMeta>(*this, ctx, "POST", "/files", "", WithOwnBody(options, std::move(body)));
}

zarn::Result<file::FileMeta> Client::RetrieveFile(const zarn::Ctx& ctx, const std::string& file_id,
                                                  const Options& options) const {
  // An empty id would turn the path into "/files/", which names no file.
  if (file_id.empty()) return zarn::Fail(ErrMissingFileID());
  return DoInto<file::FileMeta>(*this, ctx, "GET", "/files/" + file_id, "", options);
}

zarn::Result<file::ListFilesResponse> Client::ListFiles(const zarn::Ctx& ctx, const file::ListFilesRequest& request,
                                                        const Options& options) const {
  // Passed as a body, but a request with Purpose "user_data" and Limit 5 goes out as the query
  // "limit=5&purpose=user_data".
  return DoInto<file::ListFilesResponse>(*this, ctx, "GET", "/files", "",
                                         WithOwnBody(options, RequestBody::Of(request)));
}

zarn::Result<file::DeleteFileResponse> Client::DeleteFile(const zarn::Ctx& ctx, const std::string& file_id,
                                                          const Options& options) const {
  if (file_id.empty()) return zarn::Fail(ErrMissingFileID());
  return DoInto<file::DeleteFileResponse>(*this, ctx, "DELETE", "/files/" + file_id, "", options);
}

}  // namespace halvex::zarnruntime
