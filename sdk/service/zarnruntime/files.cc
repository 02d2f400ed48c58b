// The four file operations of the client and their records.
#include "sdk/service/zarnruntime/files.h"

#include "base/core/strings.h"
#include "base/files/files.h"
#include "base/reflect/record_codec.h"
#include "sdk/service/zarnruntime/call.h"
#include "sdk/service/zarnruntime/client.h"
#include "sdk/service/zarnruntime/pkg/apiquery/apiquery.h"

namespace halvex::zarnruntime {

namespace file {

ZARN_RECORD_CODEC(Error);
ZARN_RECORD_CODEC(Video);
ZARN_RECORD_CODEC(PreprocessConfigs);
ZARN_RECORD_CODEC(FileMeta);
ZARN_RECORD_CODEC(ListFilesResponse);
ZARN_RECORD_CODEC(DeleteFileResponse);

zarn::Result<apiform::Form> UploadFileRequest::MarshalMultipart(const zarn::RandomSource& random) const {
  return apiform::MarshalForm(*this, random);
}

zarn::Result<zarn::url::Values> ListFilesRequest::URLQuery() const {
  return apiquery::MarshalWithSettings(*this, {.NestedFormat = 0, .ArrayFormat = 3});
}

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

const zarn::Error& ErrMissingFileID() {
  static const zarn::Error e = zarn::Error::New("missing required file_id parameter");
  return e;
}

}  // namespace

zarn::Result<file::FileMeta> Client::UploadFile(const zarn::Ctx& ctx, const file::UploadFileRequest& request,
                                                const Options& options) const {
  auto random = config_.random;
  RequestBody body = RequestBody::FromEncoder([request, random]() -> zarn::Result<RequestBody::Encoded> {
    auto form = request.MarshalMultipart(zarn::RandomOr(random));
    if (!form) return zarn::Fail(form.error());
    return RequestBody::Encoded{form->body, form->content_type, ""};
  });
  return DoInto<file::FileMeta>(*this, ctx, "POST", "/files", "", WithOwnBody(options, std::move(body)));
}

zarn::Result<file::FileMeta> Client::RetrieveFile(const zarn::Ctx& ctx, const std::string& file_id,
                                                  const Options& options) const {
  if (file_id.empty()) return zarn::Fail(ErrMissingFileID());
  return DoInto<file::FileMeta>(*this, ctx, "GET", "/files/" + file_id, "", options);
}

zarn::Result<file::ListFilesResponse> Client::ListFiles(const zarn::Ctx& ctx, const file::ListFilesRequest& request,
                                                        const Options& options) const {
  return DoInto<file::ListFilesResponse>(*this, ctx, "GET", "/files", "",
                                         WithOwnBody(options, RequestBody::Of(request)));
}

zarn::Result<file::DeleteFileResponse> Client::DeleteFile(const zarn::Ctx& ctx, const std::string& file_id,
                                                          const Options& options) const {
  if (file_id.empty()) return zarn::Fail(ErrMissingFileID());
  return DoInto<file::DeleteFileResponse>(*this, ctx, "DELETE", "/files/" + file_id, "", options);
}

}  // namespace halvex::zarnruntime
