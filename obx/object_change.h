// Small changes to an object and small reads of one property: deleting one
// object or many, replacing its metadata, its expiry or modification time,
// its tags, restoring an archived object, symbolic links, renames and a
// bucket's rename switch, and the video-processing request. Each is a short
// declaration over the operation frame; the send-and-read steps that the
// later families share stand at the top.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/reflect/record.h"
#include "obx/bucket.h"
#include "obx/frame.h"
#include "obx/request.h"

namespace zarn::obx {

// A forward declaration is enough, since the functions below take the client by reference.
class ClientV2;

// Sends `op` and keeps the answer's identity only.
Result<RequestInfo> SendForInfo(Operation& op, const Ctx& ctx, const std::string& method, int expected,
                                std::vector<int> extra = {});
// Sends `op` and decodes the answer's JSON over an Out whose Info is the
// answer's identity.
template <class Out>
Result<Out> SendForJson(Operation& op, const Ctx& ctx, const std::string& method, int expected = 200) {
  auto res = op.Send(ctx, method, expected);
  if (!res) return Fail(res.error());
  Out out;
  // Info is set before decoding and survives it, because the field tables of the outputs used here
  // do not list Info. Keep it out of the table of any new output.
  out.Info = res->Info();
  // When the body does not decode, the caller gets the error alone; the identity already stored in
  // `out` is lost with it.
  if (Error err = DecodeInto(*res, out)) return Fail(err);
  return out;
}
// The JSON body of a record, by its field table.
template <class Body>
MarshaledInput JsonBody(const Body& body) {
  // Only fields named in the record's ZARN_RECORD table reach the JSON, so a new member needs an
  // entry there too.
  return MarshalInput(reflect::ToJSON(body));
}

// A signed 64-bit number that JSON carries as a text ("12"); a bare number
// is read too.
struct Int64Text {
  // Stays 0 when the JSON has null for the field.
  int64_t v = 0;
  friend bool operator==(const Int64Text&, const Int64Text&) = default;
};
reflect::Value ZarnEncode(const Int64Text& n);
// On an error `n` keeps its earlier value.
Error ZarnDecode(const nlohmann::json& j, Int64Text& n);

struct Tag {
  std::string Key;
  std::string Value;
};
ZARN_RECORD(Tag, ZARN_FIELD(Key, "Key"), ZARN_FIELD(Value, "Value"));

// The optional keeps a list that was never set apart from one that is set but empty.
struct TagSet {
  std::optional<std::vector<Tag>> Tags;
};
ZARN_RECORD(TagSet, ZARN_FIELD(Tags, "Tags"));

// Bucket and Key form the address, VersionID goes through the table below, and DeleteObjectV2 adds
// Recursive itself.
struct DeleteObjectV2Input {
  std::string Bucket;
  std::string Key;
  std::string VersionID;
  bool Recursive = false;
  GenericInput Generic;
};
// Params sends what such a table binds. A member that is not listed needs its own line in the
// sending function, or it silently never reaches the service.
ZARN_RECORD(DeleteObjectV2Input, ZARN_FIELD(VersionID, reflect::InQuery("versionId")));

// DeleteObjectOf fills this by position, so a new or moved member means changing that function as
// well.
struct DeleteObjectOutput {
  RequestInfo Info;
  bool DeleteMarker = false;
  std::string VersionID;
};
// Adds the path that DeleteObjectV2 reads from a header; DeleteObjectOf returns only the base
// part.
struct DeleteObjectV2Output : DeleteObjectOutput {
  std::string TrashPath;
};

// One entry of a multi-object delete. The key must not be empty, or DeleteMultiObjectsOf refuses
// the whole request.
struct ObjectTobeDeleted {
  std::string Key;
  std::string VersionID;
};
ZARN_RECORD(ObjectTobeDeleted, ZARN_FIELD(Key, "Key"), ZARN_FIELD(VersionID, "VersionId", kOmitEmpty));

// Objects and Quiet go into the body. Bucket and Recursive are read by DeleteMultiObjects only;
// DeleteMultiObjectsOf takes the bucket as an argument and the rest as options.
struct DeleteMultiObjectsInput {
  std::string Bucket;
  std::vector<ObjectTobeDeleted> Objects;
  bool Quiet = false;
  bool Recursive = false;
  GenericInput Generic;
};

// One entry of the answer's "Deleted" list. The JSON keys end in "Id" where the members end in
// "ID", so the names in the table matter.
struct DeletedV2 {
  std::string Key;
  std::string VersionID;
  bool DeleteMarker = false;
  std::string DeleteMarkerVersionID;
  std::string TrashPath;
};
ZARN_RECORD(DeletedV2, ZARN_FIELD(Key, "Key"), ZARN_FIELD(VersionID, "VersionId"),
            ZARN_FIELD(DeleteMarker, "DeleteMarker"), ZARN_FIELD(DeleteMarkerVersionID, "DeleteMarkerVersionId"),
            ZARN_FIELD(TrashPath, "TrashPath"));

// One entry of the answer's "Error" list, naming the object it concerns by key and version.
struct DeleteError {
  std::string Code;
  std::string Message;
  std::string Key;
  std::string VersionID;
};
ZARN_RECORD(DeleteError, ZARN_FIELD(Code, "Code"), ZARN_FIELD(Message, "Message"), ZARN_FIELD(Key, "Key"),
            ZARN_FIELD(VersionID, "VersionId"));

// A successful call means that the request was answered, not that each object is gone: failures of
// single objects are listed in Error, so callers need to look there as well.
struct DeleteMultiObjectsOutput {
  RequestInfo Info;
  std::vector<DeletedV2> Deleted;
  // Inside this struct the name Error means this list and hides the Error type of the namespace.
  std::vector<DeleteError> Error;
};
ZARN_RECORD(DeleteMultiObjectsOutput, ZARN_FIELD(Deleted, "Deleted"), ZARN_FIELD(Error, "Error"));

// Apart from the address, the version and Generic, each member becomes a header. ObjectExpires is
// a header here but a body field in SetObjectExpires.
struct SetObjectMetaInput {
  std::string Bucket;
  std::string Key;
  std::string VersionID;
  std::string CacheControl;
  std::string ContentDisposition;
  std::string ContentEncoding;
  std::string ContentLanguage;
  std::string ContentType;
  Time Expires;
  int64_t ObjectExpires = 0;
  // Keys are given without the "X-Obx-Meta-" prefix, which the table adds: "color" is sent under
  // "X-Obx-Meta-" plus "color".
  std::map<std::string, std::string> Meta;
  GenericInput Generic;
};
ZARN_RECORD(SetObjectMetaInput, ZARN_FIELD(VersionID, reflect::InQuery("versionId")),
            ZARN_FIELD(CacheControl, reflect::InHeader("Cache-Control")),
            ZARN_FIELD(ContentDisposition, reflect::InHeader("Content-Disposition")),
            ZARN_FIELD(ContentEncoding, reflect::InHeader("Content-Encoding")),
            ZARN_FIELD(ContentLanguage, reflect::InHeader("Content-Language")),
            ZARN_FIELD(ContentType, reflect::InHeader("Content-Type")),
            ZARN_FIELD(Expires, reflect::InHeader("Expires")),
            ZARN_FIELD(ObjectExpires, reflect::InHeader("X-Obx-Object-Expires")),
            ZARN_FIELD(Meta, reflect::InHeaders("X-Obx-Meta-")));

// ObjectExpires is missing from the table below on purpose of transport: SetObjectExpires puts it
// into the JSON body.
struct SetObjectExpiresInput {
  std::string Bucket;
  std::string Key;
  std::string VersionID;
  int64_t ObjectExpires = 0;
  GenericInput Generic;
};
ZARN_RECORD(SetObjectExpiresInput, ZARN_FIELD(VersionID, reflect::InQuery("versionId")));

// Has no field table, because its one value is split over two headers by SetObjectTime.
struct SetObjectTimeInput {
  GenericInput Generic;
  std::string Bucket;
  std::string Key;
  Time ModifyTimestamp;
};

// An object's tags, their reading and their removal.
struct ObjectTaggingInput {
  std::string Bucket;
  std::string Key;
  std::string VersionID;
  obx::TagSet TagSet;  // written by PutObjectTagging only
  GenericInput Generic;
};
// TagSet is not bound here, so reading or removing tags ignores whatever it holds;
// PutObjectTagging writes it to the body.
ZARN_RECORD(ObjectTaggingInput, ZARN_FIELD(VersionID, reflect::InQuery("versionId")));
using PutObjectTaggingInput = ObjectTaggingInput;
using GetObjectTaggingInput = ObjectTaggingInput;
using DeleteObjectTaggingInput = ObjectTaggingInput;

// What a change that makes a version answers.
struct VersionedOutput {
  // Versioned fills this struct by position, so Info must stay ahead of VersionID.
  RequestInfo Info;
  std::string VersionID;
};
using PutObjectTaggingOutput = VersionedOutput;
using DeleteObjectTaggingOutput = VersionedOutput;
using PutSymlinkOutput = VersionedOutput;

// Info and VersionID come from the answer's headers, TagSet from its JSON body.
struct GetObjectTaggingOutput {
  RequestInfo Info;
  std::string VersionID;
  obx::TagSet TagSet;
};

struct RestoreJobParameters {
  std::string Tier;
};
ZARN_RECORD(RestoreJobParameters, ZARN_FIELD(Tier, "Tier"));

// Days and RestoreJobParameters are copied into the request body; only the version is bound by the
// table below. Unlike the other object inputs here, it has no Generic member.
struct RestoreObjectInput {
  std::string Bucket;
  std::string Key;
  std::string VersionID;
  int64_t Days = 0;
  std::optional<obx::RestoreJobParameters> RestoreJobParameters;
};
ZARN_RECORD(RestoreObjectInput, ZARN_FIELD(VersionID, reflect::InQuery("versionId")));

// SymlinkTargetKey is not in the table below, since PutSymlink escapes it and sets its header
// itself. SymlinkTargetBucket is sent through the table.
struct PutSymlinkInput {
  std::string Bucket;
  std::string Key;
  std::string SymlinkTargetKey;
  std::string SymlinkTargetBucket;
  bool ForbidOverwrite = false;
  std::string ACL;
  std::string StorageClass;
  std::string Tagging;
  std::string ContentType;
  Time Expires;
  std::string CacheControl;
  std::string ContentDisposition;
  std::string ContentLanguage;
  std::map<std::string, std::string> Meta;
  GenericInput Generic;
};
// The content disposition is marked Escaped here, whereas SetObjectMetaInput sends the same header
// as given.
ZARN_RECORD(PutSymlinkInput, ZARN_FIELD(SymlinkTargetBucket, reflect::InHeader("X-Obx-Symlink-Bucket")),
            ZARN_FIELD(ForbidOverwrite, reflect::InHeader("X-Obx-Forbid-Overwrite")),
            ZARN_FIELD(ACL, reflect::InHeader("X-Obx-Acl")),
            ZARN_FIELD(StorageClass, reflect::InHeader("X-Obx-Storage-Class")),
            ZARN_FIELD(Tagging, reflect::InHeader("X-Obx-Tagging")),
            ZARN_FIELD(ContentType, reflect::InHeader("Content-Type")),
            ZARN_FIELD(Expires, reflect::InHeader("Expires")),
            ZARN_FIELD(CacheControl, reflect::InHeader("Cache-Control")),
            ZARN_FIELD(ContentDisposition, reflect::InHeader("Content-Disposition").Escaped()),
            ZARN_FIELD(ContentLanguage, reflect::InHeader("Content-Language")),
            ZARN_FIELD(Meta, reflect::InHeaders("X-Obx-Meta-")));

struct GetSymlinkInput {
  std::string Bucket;
  std::string Key;
  std::string VersionID;  // not sent
  GenericInput Generic;
};

// Filled wholly from headers. SymlinkTargetKey is in its unescaped form, and is empty when the
// header's text could not be unescaped.
struct GetSymlinkOutput {
  RequestInfo Info;
  std::string VersionID;
  Time LastModified;
  std::string SymlinkTargetKey;
  std::string SymlinkTargetBucket;
};

// Key is the present name and NewKey the wanted one, sent as the query parameter "name". The two
// switches travel as headers.
struct RenameObjectInput {
  std::string Bucket;
  std::string Key;
  std::string NewKey;
  bool RecursiveMkdir = false;
  bool ForbidOverwrite = false;
  GenericInput Generic;
};
ZARN_RECORD(RenameObjectInput, ZARN_FIELD(NewKey, reflect::InQuery("name")),
            ZARN_FIELD(RecursiveMkdir, reflect::InHeader("X-Obx-Recursive-Mkdir")),
            ZARN_FIELD(ForbidOverwrite, reflect::InHeader("X-Obx-Forbid-Overwrite")));

// RenameEnable starts as false, so an input that leaves it unset sends false rather than nothing.
struct PutBucketRenameInput {
  std::string Bucket;
  bool RenameEnable = false;
  GenericInput Generic;
};

// RenameEnable comes from the top level of the answer's JSON, and Info from the answer itself.
struct GetBucketRenameOutput {
  RequestInfo Info;
  bool RenameEnable = false;
};
ZARN_RECORD(GetBucketRenameOutput, ZARN_FIELD(RenameEnable, "RenameEnable"));

// Key must not be empty; VideoMediaProcess tests this on its own after the bucket check.
struct VideoMediaProcessInput {
  GenericInput Generic;
  std::string Bucket;
  std::string Key;
  std::string Process;
};

struct SuccFrame {
  int64_t FrameIndex = 0;
  std::string Object;
};
ZARN_RECORD(SuccFrame, ZARN_FIELD(FrameIndex), ZARN_FIELD(Object));

struct FailFrame {
  int64_t FrameIndex = 0;
  std::string ErrMessage;
};
ZARN_RECORD(FailFrame, ZARN_FIELD(FrameIndex), ZARN_FIELD(ErrMessage));

// Holds two groups of results in one record: the frame counts and lists, and the Pcm fields. A
// member that its answer does not mention can only show its default, so a zero count or empty text
// need not have been sent.
struct VideoMediaProcessOutput {
  RequestInfo Info;
  std::string OutputBucket;
  int64_t TotalFrameCount = 0;
  int64_t SuccFrameCount = 0;
  int64_t FailFrameCount = 0;
  std::vector<SuccFrame> SuccFrameList;
  std::vector<FailFrame> FailFrameList;
  std::string PcmBucket;
  std::string PcmObject;
  // Read from a text such as "12" or from a bare 12, both giving v = 12.
  Int64Text PcmObjectSize;
  std::string PcmStatus;
};
// The Pcm members need explicit names because their JSON keys are lower-case and lack the Pcm
// part: PcmObjectSize is read from "object_size".
ZARN_RECORD(VideoMediaProcessOutput, ZARN_FIELD(OutputBucket), ZARN_FIELD(TotalFrameCount),
            ZARN_FIELD(SuccFrameCount), ZARN_FIELD(FailFrameCount), ZARN_FIELD(SuccFrameList),
            ZARN_FIELD(FailFrameList), ZARN_FIELD(PcmBucket, "bucket"), ZARN_FIELD(PcmObject, "object"),
            ZARN_FIELD(PcmObjectSize, "object_size"), ZARN_FIELD(PcmStatus, "status"));

// Checks both the bucket and the key before sending, and takes 204 as success.
Result<DeleteObjectV2Output> DeleteObjectV2(ClientV2& c, const Ctx& ctx, const DeleteObjectV2Input* in);
// The current face checks the bucket and refuses an empty list.
Result<DeleteMultiObjectsOutput> DeleteMultiObjects(ClientV2& c, const Ctx& ctx, const DeleteMultiObjectsInput* in);
// Like SetObjectExpires and SetObjectTime, checks the key as well as the bucket, and takes 200 as
// success.
Result<RequestInfo> SetObjectMeta(ClientV2& c, const Ctx& ctx, const SetObjectMetaInput* in);
Result<RequestInfo> SetObjectExpires(ClientV2& c, const Ctx& ctx, const SetObjectExpiresInput* in);
Result<RequestInfo> SetObjectTime(ClientV2& c, const Ctx& ctx, const SetObjectTimeInput* in);
// `options` are handed to the operation when it is built, before the input's own settings are
// applied.
Result<PutObjectTaggingOutput> PutObjectTagging(ClientV2& c, const Ctx& ctx, const PutObjectTaggingInput* in,
                                                const std::vector<BuilderOption>& options = {});
Result<GetObjectTaggingOutput> GetObjectTagging(ClientV2& c, const Ctx& ctx, const GetObjectTaggingInput* in,
                                                const std::vector<BuilderOption>& options = {});
// Success is 204 here, while writing or reading the tags answers 200.
Result<DeleteObjectTaggingOutput> DeleteObjectTagging(ClientV2& c, const Ctx& ctx, const DeleteObjectTaggingInput* in,
                                                      const std::vector<BuilderOption>& options = {});
// Answered 200 or 202; the output's status tells which.
Result<RequestInfo> RestoreObject(ClientV2& c, const Ctx& ctx, const RestoreObjectInput* in,
                                  const std::vector<BuilderOption>& options = {});
// Returns the version named by the answer's header.
Result<PutSymlinkOutput> PutSymlink(ClientV2& c, const Ctx& ctx, const PutSymlinkInput* in,
                                    const std::vector<BuilderOption>& options = {});
// Sends the bucket and key but no version, whatever the input holds.
Result<GetSymlinkOutput> GetSymlink(ClientV2& c, const Ctx& ctx, const GetSymlinkInput* in,
                                    const std::vector<BuilderOption>& options = {});
// Success is 204; any conflict with an existing name is governed by ForbidOverwrite, which is off
// by default.
Result<RequestInfo> RenameObject(ClientV2& c, const Ctx& ctx, const RenameObjectInput* in);
// Acts on the bucket as a whole, as do the two functions after it, so no object key is involved.
Result<RequestInfo> PutBucketRename(ClientV2& c, const Ctx& ctx, const PutBucketRenameInput* in);
Result<GetBucketRenameOutput> GetBucketRename(ClientV2& c, const Ctx& ctx, const BucketInput* in);
Result<RequestInfo> DeleteBucketRename(ClientV2& c, const Ctx& ctx, const BucketInput* in);
// A process text without the "x-obx-post-process=" lead is taken as a
// snapshot process.
Result<VideoMediaProcessOutput> VideoMediaProcess(ClientV2& c, const Ctx& ctx, const VideoMediaProcessInput* in);

// The older face's forms, for the handle's bucket.
Result<DeleteObjectOutput> DeleteObjectOf(ClientV2& c, const Ctx& ctx, const std::string& bucket,
                                          const std::string& key, const std::vector<BuilderOption>& options);
// Checks each key but neither the bucket name nor the length of the list.
Result<DeleteMultiObjectsOutput> DeleteMultiObjectsOf(ClientV2& c, const Ctx& ctx, const std::string& bucket,
                                                      const DeleteMultiObjectsInput& in,
                                                      const std::vector<BuilderOption>& options);
// Needs a key that is not empty.
Result<RequestInfo> SetObjectMetaOf(ClientV2& c, const Ctx& ctx, const std::string& bucket, const std::string& key,
                                    const std::vector<BuilderOption>& options);

}  // namespace zarn::obx
