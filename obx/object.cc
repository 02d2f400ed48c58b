/*
 * Reads objects and their metadata from the service, to a stream or to a file. HeadObjectV2 and
 * GetObjectV2 check the names, set up an Operation, send it and turn the response headers into an
 * ObjectMetaV2. The other calls build on these two: GetObjectToFile drains the stream of
 * GetObjectV2 into a temporary file and renames it, DoesObjectExist interprets the outcome of a
 * HEAD, and GetFileStatus uses a HEAD for one bucket type and a "stat" request for the rest.
 * Errors are returned as values, and a null input is refused before any request is made.
 */
#include "obx/object.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "base/core/strings.h"
#include "base/reflect/record_codec.h"
#include "base/url/url.h"
#include "obx/chunked.h"
#include "obx/client.h"
#include "obx/errors.h"

namespace zarn::obx {

// Needed by GetFileStatus, which decodes a response body straight into this type.
ZARN_RECORD_CODEC(GetFileStatusOutput);

namespace {

constexpr std::string_view kMetaPrefix = "X-Obx-Meta-";
constexpr const char* kObjectThereEC = "0015-00000008";
constexpr const char* kNoSuchKeyEC = "0017-00000003";

std::string Lower(std::string s) {
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
  // plain char holding a non-ASCII byte can have.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Decoded(const std::string& s) {
  auto d = url::QueryUnescape(s);
  // Text that cannot be unescaped is kept as it came, so a malformed value is still passed on to
  // the caller.
  return d ? *d : s;
}

std::string Trim(std::string_view s, std::string_view cut) {
  auto b = s.find_first_not_of(cut);
  // A string made up only of cut characters, or an empty one, gives an empty result. Otherwise
  // both ends are kept: for " a b " with a space as cut, b is 1 and e is 3, so three characters
  // remain.
  if (b == std::string_view::npos) return "";
  auto e = s.find_last_not_of(cut);
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

std::vector<std::string> CustomMeta::AllKeys() const {
  std::vector<std::string> keys;
  keys.reserve(m_.size());
  for (const auto& [k, v] : m_) keys.push_back(k);
  return keys;
}

std::pair<std::string, bool> CustomMeta::Get(const std::string& key) const {
  // ReadUserMeta stores its keys in lower case, so the lookup lowers its key too. The bool tells a
  // missing key from one with an empty value.
  auto it = m_.find(Lower(key));
  if (it == m_.end()) return {"", false};
  return {it->second, true};
}

void CustomMeta::Range(const std::function<bool(const std::string&, const std::string&)>& f) const {
  for (const auto& [k, v] : m_) {
    // The callback stops the walk by returning false.
    if (!f(k, v)) return;
  }
}

CustomMeta ReadUserMeta(const httpx::Header& h, bool encoding_off) {
  std::map<std::string, std::string> m;
  for (const auto& [name, value] : h.Fields()) {
    // The name must be longer than the prefix, so a bare "X-Obx-Meta-" with no key after it is
    // skipped. The prefix matches in any case: "x-obx-meta-Team" yields the key "team".
    if (name.size() <= kMetaPrefix.size() || !EqualFoldASCII(name.substr(0, kMetaPrefix.size()), kMetaPrefix)) {
      continue;
    }
    std::string rest = name.substr(kMetaPrefix.size());
    // Lowering comes after decoding, so letters that were percent-encoded are lowered as well.
    // Names that differ only in case end up as one key.
    std::string key = Lower(encoding_off ? rest : Decoded(rest));
    // The first value of a header counts.
    m.emplace(key, encoding_off ? value : Decoded(value));
  }
  return CustomMeta(std::move(m));
}

// Returns nothing when X-Obx-Restore is absent or empty, even if the other restore headers are
// there. The request details are filled in only when at least one of their three headers has a
// value.
std::optional<RestoreInfo> ReadRestoreInfo(const httpx::Header& h) {
  std::string text = h.Get("X-Obx-Restore");
  if (text.empty()) return std::nullopt;
  RestoreInfo info;
  // At most two parameters: the second may hold commas, as a date does.
  std::vector<std::string> params;
  auto comma = text.find(',');
  params.push_back(text.substr(0, comma));
  if (comma != std::string::npos) params.push_back(text.substr(comma + 1));
  for (const auto& p : params) {
    auto eq = p.find('=');
    // A piece must hold exactly one '='; with none or several it is skipped and the field keeps
    // its default.
    if (eq == std::string::npos || p.find('=', eq + 1) != std::string::npos) continue;
    // The piece after the comma usually starts with a space, so the name is trimmed of spaces and
    // the value of its quotes. Thus ' expiry-date="D"' gives expiry-date and D.
    std::string name = Trim(p.substr(0, eq), " ");
    std::string value = Trim(p.substr(eq + 1), "\"");
    if (name == "ongoing-request") info.RestoreStatus.OngoingRequest = value == "true";
    if (name == "expiry-date") info.RestoreStatus.ExpiryDate = ParseHttpDate(value);
  }
  std::string date = h.Get("X-Obx-Restore-Request-Date");
  std::string tier = h.Get("X-Obx-Restore-Tier");
  std::string days = h.Get("X-Obx-Restore-Expiry-Days");
  if (!date.empty() || !tier.empty() || !days.empty()) {
    RestoreParam p;
    p.RequestDate = ParseHttpDate(date);
    p.ExpiryDays = HeaderInt(h, "X-Obx-Restore-Expiry-Days").value_or(0);
    p.Tier = tier;
    info.RestoreParam = p;
  }
  return info;
}

// Shared by HEAD and GET. Missing numeric headers become 0, so a HashCrc64ecma of 0 can also mean
// that the server sent none. With encoding_off, user metadata and Content-Disposition are taken as
// they stand, without unescaping.
ObjectMetaV2 ReadObjectMetaV2(const httpx::Header& h, bool encoding_off) {
  ObjectMetaV2 m;
  m.ETag = h.Get("ETag");
  m.LastModified = ParseHttpDate(h.Get("Last-Modified"));
  m.DeleteMarker = h.Get("X-Obx-Delete-Marker") == "true";
  m.SSECAlgorithm = h.Get("X-Obx-Server-Side-Encryption-Customer-Algorithm");
  m.SSECKeyMD5 = h.Get("X-Obx-Server-Side-Encryption-Customer-Key-MD5");
  m.VersionID = h.Get("X-Obx-Version-Id");
  m.WebsiteRedirectLocation = h.Get("X-Obx-Website-Redirect-Location");
  m.ObjectType = h.Get("X-Obx-Object-Type");
  m.HashCrc64ecma = HeaderUint(h, "X-Obx-Hash-Crc64ecma").value_or(0);
  m.StorageClass = h.Get("X-Obx-Storage-Class");
  m.Meta = ReadUserMeta(h, encoding_off);
  m.ContentLength = HeaderInt(h, "Content-Length").value_or(0);
  // The raw length wins over Content-Length. When the body is framed with a trailer,
  // Content-Length counts the framing too, while callers need the size of the data itself.
  if (auto raw = HeaderInt(h, "X-Obx-Raw-Content-Length")) m.ContentLength = *raw;
  m.ContentType = h.Get("Content-Type");
  m.CacheControl = h.Get("Cache-Control");
  std::string disposition = h.Get("Content-Disposition");
  m.ContentDisposition = encoding_off ? disposition : Decoded(disposition);
  m.ContentEncoding = h.Get("Content-Encoding");
  // The prefix is 16 characters long with its comma, so "obx-raw-trailer,gzip" becomes "gzip" and
  // the transfer framing does not show in the metadata.
  if (m.ContentEncoding.starts_with("obx-raw-trailer,")) m.ContentEncoding.erase(0, 16);
  m.ContentLanguage = h.Get("Content-Language");
  m.Expires = ParseHttpDate(h.Get("Expires"));
  m.ServerSideEncryption = h.Get("X-Obx-Server-Side-Encryption");
  m.ServerSideEncryptionKeyID = h.Get("X-Obx-Server-Side-Encryption-Kms-Key-Id");
  m.ReplicationStatus = h.Get("X-Obx-Replication-Status");
  m.RestoreInfo = ReadRestoreInfo(h);
  m.IsDirectory = h.Get("X-Obx-Directory") == "true";
  m.Expiration = h.Get("X-Obx-Expiration");
  m.TaggingCount = HeaderInt(h, "X-Obx-Tagging-Count").value_or(0);
  // Starts from the Last-Modified time, and the nanoseconds header is added on top. The sum is cut
  // to whatever precision system_clock has.
  m.LastModifyTimestamp = m.LastModified;
  if (auto ns = HeaderUint(h, "X-Obx-Last-Modified-Ns")) {
    m.LastModifyTimestamp.t += std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::nanoseconds(static_cast<int64_t>(*ns)));
  }
  return m;
}

Result<HeadObjectV2Output> HeadObjectV2(ClientV2& c, const Ctx& ctx, const HeadObjectV2Input* in) {
  if (!in) return Fail(errs::InputIsNil());
  if (Error err = ValidNames(in->Bucket, in->Key, c.isCustomDomain)) return Fail(err);
  Operation op(c, in->Bucket, in->Key);
  op.Generic(in->Generic).Params(*in).Retry(nullptr, StatusCodeRule());
  // The expected code is worked out from the builder, so this comes after Params has filled it.
  auto res = op.Send(ctx, "HEAD", ExpectedCode(op.builder()));
  if (!res) return Fail(res.error());
  HeadObjectV2Output out;
  out.Info = res->Info();
  out.Meta = ReadObjectMetaV2(res->Header, c.disableEncodingMeta);
  out.SymlinkTargetSize = HeaderInt(res->Header, "X-Obx-Symlink-Target-Size").value_or(0);
  return out;
}

// Returns as soon as the headers are in; the body is read later through Content. Checksum errors
// and broken transfers can therefore show up while the caller reads, after this call has
// succeeded.
Result<GetObjectV2Output> GetObjectV2(ClientV2& c, const Ctx& ctx, const GetObjectV2Input* in) {
  if (!in) return Fail(errs::InputIsNil());
  if (Error err = ValidNames(in->Bucket, in->Key, c.isCustomDomain)) return Fail(err);
  Operation op(c, in->Bucket, in->Key);
  op.Generic(in->Generic).Params(*in).Retry(nullptr, StatusCodeRule());
  auto& b = op.builder();
  bool ranged = false;
  // A Range string takes priority over the two numbers and is sent unchecked. Start and end both 0
  // mean no range, so asking for the first byte alone needs the string form.
  if (!in->Range.empty()) {
    b.WithHeader("Range", in->Range);
    ranged = true;
  } else if (in->RangeStart != 0 || in->RangeEnd != 0) {
    if (in->RangeEnd < in->RangeStart) return Fail(Error::New("obx: invalid range"));
    b.Range = obx::Range{in->RangeStart, in->RangeEnd};
    b.WithHeader("Range", b.Range->String());
    ranged = true;
  }
  // The page and image options are sent only for this process value and are otherwise ignored.
  if (in->Process == "doc-preview") {
    if (in->StartPage) b.WithQuery("start-page", std::to_string(*in->StartPage));
    if (in->EndPage) b.WithQuery("end-page", std::to_string(*in->EndPage));
    if (in->ImageMode) b.WithQuery("image-mode", std::to_string(*in->ImageMode));
  }
  bool trailers = !c.disableTrailerHeader;
  // A range cannot be checked against the checksum of the whole object, so the server is asked for
  // a checksum of the range in a trailer after the data. This is left out when the caller chose a
  // content encoding.
  if (ranged && in->ResponseContentEncoding.empty() && trailers) {
    b.WithHeader("X-Obx-Trailer", "x-obx-hash-range-crc64ecma");
    b.WithHeader("Accept-Encoding", "obx-raw-trailer");
  }
  auto res = op.Send(ctx, "GET", ExpectedCode(b), {}, true);
  if (!res) return Fail(res.error());
  GetObjectV2Output out;
  out.Info = res->Info();
  out.ContentRange = res->Header.Get("Content-Range");
  out.Meta = ReadObjectMetaV2(res->Header, c.disableEncodingMeta);
  // Only a 200 carries the whole object, which is what the checksum header covers. A partial
  // answer would fail the comparison even with correct data.
  bool check_crc = res->StatusCode == 200 && c.enableCRC;
  std::unique_ptr<httpx::Reader> body = std::move(res->Body);
  // Gives callers an empty stream to read, so Content need not be tested for null.
  if (!body) body = std::make_unique<BytesReader>("");
  // Asking for the trailer does not mean getting it. The body is unframed only if the response
  // carries both the raw length and a content encoding; otherwise it is passed through as plain
  // data.
  if (ranged && res->Header.Has("X-Obx-Raw-Content-Length") && !res->Header.Get("Content-Encoding").empty() &&
      trailers) {
    body = std::make_unique<ChunkDecoder>(std::move(body), out.Meta.ContentLength);
  }
  std::shared_ptr<httpx::Reader> shared(std::move(body));
  out.Content = WrapReader(shared, out.Meta.ContentLength, in->Listener, in->Limiter, nullptr, 0, check_crc,
                           check_crc ? out.Meta.HashCrc64ecma : 0);
  return out;
}

namespace {

// Makes the folder of `path`; "dir name same as file name. " when a file
// stands there.
Error MakeFolderOf(const std::string& path) {
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  // A bare file name such as "a.bin" has no parent, so there is nothing to create.
  if (dir.empty()) return {};
  std::error_code ec;
  if (std::filesystem::exists(dir, ec)) {
    if (!std::filesystem::is_directory(dir, ec)) return Error::New("dir name same as file name. ");
    return {};
  }
  std::filesystem::create_directories(dir, ec);
  if (ec) return Error::New("mkdir " + dir.string() + ": " + ec.message());
  return {};
}

// The slow-read line: only for a positive threshold, a read of more than
// 500 ms, and fewer than threshold*1024 bytes per second.
void SlowReadLog(const ClientV2& c, const RequestInfo& info, int64_t length,
                 std::chrono::steady_clock::time_point start) {
  // With the default of 100 the limit is 102400 bytes per second. Reading 51200 bytes in 1000 ms
  // gives 51200 and is logged; the same amount in 400 ms is not, as it stays within the 500 ms. A
  // threshold of 0 or less turns the log off.
  int64_t threshold = c.config.transport.HighLatencyLogThreshold.value_or(100);
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  if (threshold <= 0 || elapsed.count() <= 500) return;
  auto rate = static_cast<int64_t>(static_cast<double>(length) / (static_cast<double>(elapsed.count()) / 1000.0));
  if (rate >= threshold * 1024) return;
  std::string prefix = "[obx slow log] requestId: " + info.RequestID;
  std::string line =
      prefix + " Response StatusCode:" + std::to_string(info.StatusCode) + ", Cost:" + std::to_string(elapsed.count()) + " ms";
  if (c.logger) {
    c.logger->Warn(line);
  } else {
    StdLogger().Warn(line);
  }
}

// Reads until the reader returns 0, which marks the end. On an error the file is closed but not
// removed; that is left to the caller.
Error CopyToFile(httpx::Reader& from, const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Error::New("open " + path + ": " + std::strerror(errno));
  std::vector<char> buf(1 << 20);
  Error err;
  while (!err) {
    auto n = from.Read(std::span<char>(buf.data(), buf.size()));
    if (!n) {
      err = n.error();
      break;
    }
    if (*n == 0) break;
    size_t done = 0;
    // write may take fewer bytes than it was given, so the rest is offered again from done. An
    // interrupted call is repeated without counting as a failure.
    while (done < *n) {
      ssize_t w = ::write(fd, buf.data() + done, *n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        err = Error::New("write " + path + ": " + std::strerror(errno));
        break;
      }
      done += static_cast<size_t>(w);
    }
  }
  // Some write errors surface only at close, so its result counts too, but it does not replace an
  // earlier error.
  if (::close(fd) != 0 && !err) err = Error::New("close " + path + ": " + std::strerror(errno));
  return err;
}

}  // namespace

// The target path changes only at the final rename, so a failed download leaves any older file
// there untouched.
Result<GetObjectBasicOutput> GetObjectToFile(ClientV2& c, const Ctx& ctx, const GetObjectToFileInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  if (Error err = MakeFolderOf(in->FilePath)) return Fail(NewClientError("invalid file path", err));
  auto now = std::chrono::system_clock::now().time_since_epoch();
  // The temporary file sits beside the target, so the rename stays within one file system. The
  // time in nanoseconds keeps names of separate downloads apart.
  std::string temp = in->FilePath + ".temp." +
                     std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  // Taken before the request, so the slow-read time includes waiting for the response and not just
  // the copying.
  auto start = std::chrono::steady_clock::now();
  auto got = GetObjectV2(c, ctx, &in->Get);
  if (!got) return Fail(got.error());
  std::shared_ptr<httpx::Reader> content = std::move(got->Content);
  if (Error err = CopyToFile(*content, temp)) {
    // A half-written download is not left behind.
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    return Fail(NewClientError("GetObject to File error", err));
  }
  content.reset();
  SlowReadLog(c, got->Info, got->Meta.ContentLength, start);
  if (::rename(temp.c_str(), in->FilePath.c_str()) != 0) {
    Error err = Error::New("rename " + temp + " " + in->FilePath + ": " + std::strerror(errno));
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    return Fail(err);
  }
  // Only the basic part is returned, since the stream has been used up.
  return static_cast<GetObjectBasicOutput&>(*got);
}

std::pair<bool, Error> DoesObjectExist(ClientV2& c, const Ctx& ctx, const DoesObjectExistInput* in) {
  if (!in) return {false, errs::InputIsNil()};
  HeadObjectV2Input head;
  head.Bucket = in->Bucket;
  head.Key = in->Key;
  head.VersionID = in->VersionID;
  head.Generic = in->Generic;
  auto out = HeadObjectV2(c, ctx, &head);
  // A success with a code other than 200 counts as not existing, without an error.
  if (out) return {out->Info.StatusCode == 200, {}};
  if (const auto* se = AsError<ObxServerError>(out.error())) {
    // One error code still proves that the object is there, and another that it is not. Both are
    // answers, so no error goes with them; any other failure is returned and its false says
    // nothing about the object.
    if (se->EC == kObjectThereEC) return {true, {}};
    if (se->EC == kNoSuchKeyEC) return {false, {}};
  }
  return {false, out.error()};
}

Result<GetFileStatusOutput> GetFileStatus(ClientV2& c, const Ctx& ctx, const GetFileStatusInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  if (Error err = ValidBucketName(in->Bucket, c.isCustomDomain)) return Fail(err);
  auto type = c.getBucketType(ctx, in->Bucket);
  if (!type) return Fail(type.error());
  // For this bucket type the result is put together from HEAD headers. The checksum is turned back
  // into text, so a missing header shows as "0".
  if (*type == "hns") {
    HeadObjectV2Input head;
    head.Bucket = in->Bucket;
    head.Key = in->Key;
    auto h = HeadObjectV2(c, ctx, &head);
    if (!h) return Fail(h.error());
    GetFileStatusOutput out;
    out.Info = h->Info;
    out.Key = in->Key;
    out.Size = h->Meta.ContentLength;
    out.LastModified = h->Meta.LastModified;
    out.Crc32 = h->Info.Header.Get("X-Obx-Hash-Crc32c");
    out.Crc64 = std::to_string(h->Meta.HashCrc64ecma);
    out.Etag = h->Meta.ETag;
    out.ObjectType = h->Meta.ObjectType;
    return out;
  }
  Operation op(c, in->Bucket, in->Key);
  op.Generic(in->Generic).Sub("stat").Retry(nullptr, StatusCodeRule());
  auto res = op.Send(ctx, "GET", 200);
  if (!res) return Fail(res.error());
  GetFileStatusOutput out;
  out.Info = res->Info();
  if (Error err = DecodeInto(*res, out)) return Fail(err);
  return out;
}

}  // namespace zarn::obx
