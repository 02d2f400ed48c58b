/*
 * Copies an object on the server part by part, with an optional checkpoint from which a later call
 * can go on. ResumableCopyObject asks for the source's metadata first; a symlink is then copied in
 * one request, and anything else becomes a CopyWork that RunMultipartCall drives. The HEAD answer
 * ties the steps together: it sizes the part plan, decides whether a loaded checkpoint still
 * holds, and supplies the ETag the part copies are bound to when the caller gave none. Progress
 * flows back through one lambda that turns session and part events into CopyEvents.
 */
#include "obx/resumable_copy.h"

#include <algorithm>
#include <optional>

#include "obx/client.h"
#include "obx/errors.h"
#include "obx/object.h"
#include "obx/resumable_session.h"

namespace zarn::obx {

namespace {

// Joins two sets of customer key fields: the CopySource ones, for reading the source, come from
// the input itself, and the plain ones, for the target, from its Create part.
CopySourceConditions SourceConditions(const ResumableCopyObjectInput& in) {
  CopySourceConditions c;
  c.CopySourceIfMatch = in.CopySourceIfMatch;
  c.CopySourceIfModifiedSince = in.CopySourceIfModifiedSince;
  c.CopySourceIfNoneMatch = in.CopySourceIfNoneMatch;
  c.CopySourceIfUnmodifiedSince = in.CopySourceIfUnmodifiedSince;
  c.CopySourceSSECAlgorithm = in.CopySourceSSECAlgorithm;
  c.CopySourceSSECKey = in.CopySourceSSECKey;
  c.CopySourceSSECKeyMD5 = in.CopySourceSSECKeyMD5;
  c.SSECAlgorithm = in.Create.SSECAlgorithm;
  c.SSECKey = in.Create.SSECKey;
  c.SSECKeyMD5 = in.Create.SSECKeyMD5;
  c.TrafficLimit = in.TrafficLimit;
  return c;
}

// A loaded checkpoint is used only if source, target, conditions and part size are those of this
// call. A source rewritten at the same length still fails on its ETag or time. An empty UploadID
// leaves nothing to resume, and the parts must tile the source's size. TaskNum is not compared, so
// it may differ between the two calls.
bool CopyValid(const CopyCheckpoint& cp, const ResumableCopyObjectInput& in, const HeadObjectV2Output& head) {
  const auto& o = cp.CopySourceObjectInfo;
  return o.ObjectSize == head.Meta.ContentLength && o.Etag == head.Meta.ETag &&
         o.LastModified == head.Meta.LastModified && o.HashCrc64Ecma == head.Meta.HashCrc64ecma &&
         cp.Bucket == in.Create.Bucket && cp.Key == in.Create.Key && cp.SrcBucket == in.SrcBucket &&
         cp.SrcKey == in.SrcKey && cp.SrcVersionID == in.SrcVersionID && cp.PartSize == in.PartSize &&
         cp.EncodingType == in.Create.EncodingType && cp.CopySourceIfMatch == in.CopySourceIfMatch &&
         cp.CopySourceIfModifiedSince == in.CopySourceIfModifiedSince &&
         cp.CopySourceIfNoneMatch == in.CopySourceIfNoneMatch &&
         cp.CopySourceIfUnmodifiedSince == in.CopySourceIfUnmodifiedSince &&
         cp.SSECAlgorithm == in.Create.SSECAlgorithm && cp.SSECKeyMD5 == in.Create.SSECKeyMD5 &&
         cp.CopySourceSSECAlgorithm == in.CopySourceSSECAlgorithm &&
         cp.CopySourceSSECKeyMD5 == in.CopySourceSSECKeyMD5 && !cp.UploadID.empty() &&
         PartsTile(cp.PartsInfo, o.ObjectSize);
}

// Fills the fields that CopyValid compares; one added to only one of the two would make good
// checkpoints fail or let stale ones pass. UploadID stays empty here, and until it is set
// CopyValid refuses the record.
Result<CopyCheckpoint> FreshCopyCheckpoint(const ResumableCopyObjectInput& in, const HeadObjectV2Output& head) {
  CopyCheckpoint cp;
  cp.Bucket = in.Create.Bucket;
  cp.Key = in.Create.Key;
  cp.SrcBucket = in.SrcBucket;
  cp.SrcKey = in.SrcKey;
  cp.SrcVersionID = in.SrcVersionID;
  cp.PartSize = in.PartSize;
  cp.CopySourceIfMatch = in.CopySourceIfMatch;
  cp.CopySourceIfModifiedSince = in.CopySourceIfModifiedSince;
  cp.CopySourceIfNoneMatch = in.CopySourceIfNoneMatch;
  cp.CopySourceIfUnmodifiedSince = in.CopySourceIfUnmodifiedSince;
  cp.CopySourceSSECAlgorithm = in.CopySourceSSECAlgorithm;
  cp.CopySourceSSECKeyMD5 = in.CopySourceSSECKeyMD5;
  cp.SSECAlgorithm = in.Create.SSECAlgorithm;
  cp.SSECKeyMD5 = in.Create.SSECKeyMD5;
  cp.EncodingType = in.Create.EncodingType;
  // Filled by position: ETag, CRC, modification time, size. Reordering the struct's members would
  // break this line.
  cp.CopySourceObjectInfo = {head.Meta.ETag, head.Meta.HashCrc64ecma, head.Meta.LastModified,
                             head.Meta.ContentLength};
  auto parts = PlanCopyParts(head.Meta.ContentLength, in.PartSize);
  if (!parts) return Fail(parts.error());
  cp.PartsInfo = std::move(*parts);
  cp.CheckpointPath = in.CheckpointFile;
  return cp;
}

// The copy's record and its part work: each part is a range of the source
// copied on the server into one part of the upload.
class CopyWork final : public MultipartRecordWork<CopyCheckpoint, CopyPartInfo> {
 public:
  CopyWork(ClientV2& c, const ResumableCopyObjectInput& in, const HeadObjectV2Output& head,
           std::function<void(const CopyPartInfo&)> part_event)
      : c_(c), in_(in), head_(head), part_event_(std::move(part_event)) {
    // Built once, as all part copies share them. An If-Match from the caller is kept; otherwise
    // the ETag of the HEAD is used, so a source replaced midway makes the remaining parts fail
    // instead of mixing two objects.
    conditions_ = SourceConditions(in);
    // Every part comes from the object the HEAD saw.
    if (conditions_.CopySourceIfMatch.empty()) conditions_.CopySourceIfMatch = head.Meta.ETag;
  }

  Error Fresh() override {
    auto fresh = FreshCopyCheckpoint(in_, head_);
    if (!fresh) return fresh.error();
    cp = std::move(*fresh);
    return {};
  }
  int64_t TotalBytes() const override { return cp.CopySourceObjectInfo.ObjectSize; }
  // Works on a copy of the pending part and stores it in slot i only after the server has
  // answered, so a failed part leaves its slot untouched and is not marked completed.
  Error RunPart(const Ctx& ctx, size_t i) override {
    const CopyPartInfo& part = pending_[i];
    CopyPartInfo r = part;
    r.IsCompleted = true;
    // An empty source has no byte range to copy, as both ends of a range are inclusive. An empty
    // body is uploaded as part 1 instead, with the target's key fields and without the source
    // conditions.
    if (part.IsZeroSize) {
      UploadPartV2Input up;
      up.Basic.Bucket = in_.Create.Bucket;
      up.Basic.Key = in_.Create.Key;
      up.Basic.UploadID = cp.UploadID;
      up.Basic.PartNumber = 1;
      up.Basic.SSECAlgorithm = in_.Create.SSECAlgorithm;
      up.Basic.SSECKey = in_.Create.SSECKey;
      up.Basic.SSECKeyMD5 = in_.Create.SSECKeyMD5;
      up.Content = std::make_shared<BytesReader>("");
      auto out = UploadPartV2(c_, ctx, &up);
      if (!out) return out.error();
      r.PartNumber = out->PartNumber;
      r.ETag = out->ETag;
    } else {
      UploadPartCopyV2Input copy;
      copy.Bucket = in_.Create.Bucket;
      copy.Key = in_.Create.Key;
      copy.UploadID = cp.UploadID;
      copy.PartNumber = part.PartNumber;
      copy.SrcBucket = in_.SrcBucket;
      copy.SrcKey = in_.SrcKey;
      copy.SrcVersionID = in_.SrcVersionID;
      copy.CopySourceRangeStart = part.CopySourceRangeStart;
      copy.CopySourceRangeEnd = part.CopySourceRangeEnd;
      copy.CopySourceRange = part.CopySourceRange;
      copy.Conditions = conditions_;
      auto out = UploadPartCopyV2(c_, ctx, &copy);
      if (!out) return out.error();
      r.PartNumber = out->PartNumber;
      r.ETag = out->ETag;
    }
    results_[i] = std::move(r);
    return {};
  }

 private:
  bool Holds(const CopyCheckpoint& loaded) const override { return CopyValid(loaded, in_, head_); }
  // CopyValid does not compare the path, so a checkpoint that was moved takes the path of this
  // call.
  void Adopted() override { cp.CheckpointPath = in_.CheckpointFile; }
  void PartRecorded(const CopyPartInfo& r) override { part_event_(r); }

  ClientV2& c_;
  // Borrowed, as is the HEAD answer: both are locals of ResumableCopyObject declared before the
  // work, and so outlive it.
  const ResumableCopyObjectInput& in_;
  const HeadObjectV2Output& head_;
  std::function<void(const CopyPartInfo&)> part_event_;
  CopySourceConditions conditions_;
};

// Makes no checkpoint, upload or event; the listener hears nothing of such a copy. The CRC in the
// result is the one the HEAD gave for the source.
Result<ResumableCopyObjectOutput> CopySymlink(ClientV2& c, const Ctx& ctx, const ResumableCopyObjectInput& in,
                                              const HeadObjectV2Output& head) {
  CopyObjectInput copy;
  copy.Bucket = in.Create.Bucket;
  copy.Key = in.Create.Key;
  copy.SrcBucket = in.SrcBucket;
  copy.SrcKey = in.SrcKey;
  copy.SrcVersionID = in.SrcVersionID;
  copy.Headers = in.Create.Headers;
  copy.Conditions = SourceConditions(in);
  copy.ServerSideEncryption = in.Create.ServerSideEncryption;
  copy.ServerSideEncryptionKeyID = in.Create.ServerSideEncryptionKeyID;
  copy.ForbidOverwrite = in.Create.ForbidOverwrite;
  copy.Tagging = in.Create.Tagging;
  copy.ObjectExpires = in.Create.ObjectExpires;
  copy.Generic = in.Create.Generic;
  auto out = CopyObject(c, ctx, &copy);
  if (!out) return Fail(out.error());
  ResumableCopyObjectOutput r;
  r.Info = out->Info;
  r.Bucket = in.Create.Bucket;
  r.Key = in.Create.Key;
  r.Etag = out->ETag;
  r.VersionID = out->VersionID;
  r.SSECAlgorithm = out->SSECAlgorithm;
  r.SSECKeyMD5 = out->SSECKeyMD5;
  r.HashCrc64ecma = head.Meta.HashCrc64ecma;
  return r;
}

}  // namespace

Result<ResumableCopyObjectOutput> ResumableCopyObject(ClientV2& c, const Ctx& ctx,
                                                      const ResumableCopyObjectInput& input) {
  ResumableCopyObjectInput in = input;
  if (in.PartSize == 0) in.PartSize = kDefaultTransferPartSize;
  if (in.PartSize < 0) return Fail(errs::InvalidPartSize());
  // A count of 0 or less becomes 1, and 5000 becomes 1000.
  in.TaskNum = std::clamp<int64_t>(in.TaskNum, 1, 1000);

  HeadObjectV2Input head_in;
  head_in.Bucket = in.SrcBucket;
  head_in.Key = in.SrcKey;
  head_in.VersionID = in.SrcVersionID;
  head_in.Conditions = {in.CopySourceIfMatch,       in.CopySourceIfModifiedSince, in.CopySourceIfNoneMatch,
                        in.CopySourceIfUnmodifiedSince, in.CopySourceSSECAlgorithm, in.CopySourceSSECKey,
                        in.CopySourceSSECKeyMD5};
  head_in.Generic = in.Create.Generic;
  auto head = HeadObjectV2(c, ctx, &head_in);
  if (!head) return Fail(head.error());
  if (head->Meta.ObjectType == "Symlink") return CopySymlink(c, ctx, in, *head);

  if (in.EnableCheckpoint) {
    auto path = CopyCheckpointFilePath(in.CheckpointFile, in.SrcBucket, in.SrcKey, in.SrcVersionID, in.Create.Bucket,
                                       in.Create.Key);
    if (!path) return Fail(path.error());
    in.CheckpointFile = *path;
  }
  // Declared ahead of the lambda that reads it, and empty until the session asks for the work; an
  // event posted before then carries no UploadID.
  std::optional<CopyWork> work;
  auto post = [&](CopyEventType type, const Error& err, std::optional<CopyPartInfo> part) {
    if (!in.CopyEventListener) return;
    CopyEvent e;
    e.Type = type;
    e.Err = err;
    e.Bucket = in.Create.Bucket;
    e.Key = in.Create.Key;
    if (work && !work->cp.UploadID.empty()) e.UploadID = work->cp.UploadID;
    e.SrcBucket = in.SrcBucket;
    e.SrcKey = in.SrcKey;
    e.SrcVersionID = in.SrcVersionID;
    if (!in.CheckpointFile.empty()) e.CheckpointFile = in.CheckpointFile;
    e.CopyPartInfo = std::move(part);
    in.CopyEventListener->EventChange(e);
  };
  SessionSetup setup{in.EnableCheckpoint, in.CheckpointFile, in.TaskNum, in.CancelHook.get(), nullptr,
                     [&](SessionEvent kind, const Error& err) {
                       // The cast needs both enums to give the same number to the same event, so a
                       // change to one must be made in the other.
                       post(static_cast<CopyEventType>(kind), err, std::nullopt);
                     }};
  MultipartSteps steps;
  steps.create = &in.Create;
  steps.generic = &in.Create.Generic;
  steps.some_failed = "obx: some tasks copy failed.";
  // The work is built inside the optional and the session gets only a reference, which is why its
  // checkpoint can still be read below to fill the output.
  auto ended = RunMultipartCall(c, ctx, setup, steps, [&]() -> MultipartWork& {
    return work.emplace(c, in, *head, [&](const CopyPartInfo& r) { post(CopyEventType::kUploadPartCopySucceed, {}, r); });
  });
  if (!ended) return Fail(ended.error());
  ResumableCopyObjectOutput out;
  FillMultipartOutput(out, *ended, work->cp);
  out.Etag = ended->ETag;
  return out;
}

}  // namespace zarn::obx
