#include "obx/resumable_copy.h"

#include <algorithm>

#include "obx/client.h"
#include "obx/errors.h"
#include "obx/object.h"
#include "obx/upload_file.h"

namespace zarn::obx {

namespace {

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
  cp.CopySourceObjectInfo = {head.Meta.ETag, head.Meta.HashCrc64ecma, head.Meta.LastModified,
                             head.Meta.ContentLength};
  auto parts = PlanCopyParts(head.Meta.ContentLength, in.PartSize);
  if (!parts) return Fail(parts.error());
  cp.PartsInfo = std::move(*parts);
  cp.CheckpointPath = in.CheckpointFile;
  return cp;
}

Result<CopyCheckpoint> GetCopyCheckpoint(ClientV2& c, const Ctx& ctx, ResumableCopyObjectInput& in,
                                         const HeadObjectV2Output& head) {
  if (!in.EnableCheckpoint) return FreshCopyCheckpoint(in, head);
  auto path = CopyCheckpointFilePath(in.CheckpointFile, in.SrcBucket, in.SrcKey, in.SrcVersionID, in.Create.Bucket,
                                     in.Create.Key);
  if (!path) return Fail(path.error());
  in.CheckpointFile = *path;
  CopyCheckpoint loaded;
  bool decoded = false;
  if (auto text = ReadCheckpointFile(in.CheckpointFile)) decoded = DecodeCheckpoint(*text, loaded);
  loaded.CheckpointPath = in.CheckpointFile;
  if (decoded && CopyValid(loaded, in, head)) return loaded;
  if (!loaded.UploadID.empty() && loaded.Bucket == in.Create.Bucket && loaded.Key == in.Create.Key) {
    AbortLeftUpload(c, ctx, loaded.Bucket, loaded.Key, loaded.UploadID, in.Create.Generic);
  }
  if (Error err = CheckAndCreateDir(in.CheckpointFile)) return Fail(NewClientError("invalid checkpoint file path", err));
  auto fresh = FreshCopyCheckpoint(in, head);
  if (!fresh) return fresh;
  if (Error err = WriteCheckpointFile(fresh->CheckpointPath, EncodeCheckpoint(*fresh))) {
    return Fail(NewClientError("obx: create checkpoint file failed", err));
  }
  return fresh;
}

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

  auto got = GetCopyCheckpoint(c, ctx, in, *head);
  if (!got) return Fail(got.error());
  CopyCheckpoint& cp = *got;

  auto post = [&](CopyEventType type, Error err = {}, std::optional<CopyPartInfo> part = std::nullopt) {
    if (!in.CopyEventListener) return;
    CopyEvent e;
    e.Type = type;
    e.Err = std::move(err);
    e.Bucket = in.Create.Bucket;
    e.Key = in.Create.Key;
    if (!cp.UploadID.empty()) e.UploadID = cp.UploadID;
    e.SrcBucket = in.SrcBucket;
    e.SrcKey = in.SrcKey;
    e.SrcVersionID = in.SrcVersionID;
    if (!in.CheckpointFile.empty()) e.CheckpointFile = in.CheckpointFile;
    e.CopyPartInfo = std::move(part);
    in.CopyEventListener->EventChange(e);
  };
  auto remove_checkpoint = [&] {
    if (in.EnableCheckpoint) RemoveCheckpointFile(cp.CheckpointPath);
  };

  if (cp.UploadID.empty()) {
    auto created = CreateMultipartUploadV2(c, ctx, &in.Create);
    if (!created) {
      post(CopyEventType::kCreateMultipartUploadFailed, created.error());
      return Fail(created.error());
    }
    cp.UploadID = created->UploadID;
    post(CopyEventType::kCreateMultipartUploadSucceed);
  }

  std::vector<CopyPartInfo> pending;
  for (const auto& p : cp.PartsInfo) {
    if (!p.IsCompleted) pending.push_back(p);
  }
  std::vector<CopyPartInfo> results(pending.size());
  const CopySourceConditions conditions = [&] {
    CopySourceConditions s = SourceConditions(in);
    // Every part comes from the object the HEAD saw.
    if (s.CopySourceIfMatch.empty()) s.CopySourceIfMatch = head->Meta.ETag;
    return s;
  }();

  TaskGroupPlan plan;
  plan.tasks = pending.size();
  plan.workers = in.TaskNum;
  plan.run = [&](const Ctx& part_ctx, size_t i) -> Error {
    const CopyPartInfo& part = pending[i];
    CopyPartInfo r = part;
    r.IsCompleted = true;
    if (part.IsZeroSize) {
      UploadPartV2Input up;
      up.Basic.Bucket = in.Create.Bucket;
      up.Basic.Key = in.Create.Key;
      up.Basic.UploadID = cp.UploadID;
      up.Basic.PartNumber = 1;
      up.Basic.SSECAlgorithm = in.Create.SSECAlgorithm;
      up.Basic.SSECKey = in.Create.SSECKey;
      up.Basic.SSECKeyMD5 = in.Create.SSECKeyMD5;
      up.Content = std::make_shared<BytesReader>("");
      auto out = UploadPartV2(c, part_ctx, &up);
      if (!out) return out.error();
      r.PartNumber = out->PartNumber;
      r.ETag = out->ETag;
    } else {
      UploadPartCopyV2Input copy;
      copy.Bucket = in.Create.Bucket;
      copy.Key = in.Create.Key;
      copy.UploadID = cp.UploadID;
      copy.PartNumber = part.PartNumber;
      copy.SrcBucket = in.SrcBucket;
      copy.SrcKey = in.SrcKey;
      copy.SrcVersionID = in.SrcVersionID;
      copy.CopySourceRangeStart = part.CopySourceRangeStart;
      copy.CopySourceRangeEnd = part.CopySourceRangeEnd;
      copy.CopySourceRange = part.CopySourceRange;
      copy.Conditions = conditions;
      auto out = UploadPartCopyV2(c, part_ctx, &copy);
      if (!out) return out.error();
      r.PartNumber = out->PartNumber;
      r.ETag = out->ETag;
    }
    results[i] = std::move(r);
    return {};
  };
  plan.succeeded = [&](size_t i) {
    const CopyPartInfo& r = results[i];
    cp.PartsInfo[static_cast<size_t>(r.PartNumber - 1)] = r;
    post(CopyEventType::kUploadPartCopySucceed, {}, r);
  };
  plan.failed = [&](const Error& err) { post(CopyEventType::kUploadPartCopyFailed, err); };
  plan.aborted = [&](const Error& err) { post(CopyEventType::kUploadPartCopyAborted, err); };
  if (in.EnableCheckpoint) {
    plan.write_checkpoint = [&] { (void)WriteCheckpointFile(cp.CheckpointPath, EncodeCheckpoint(cp)); };
    plan.remove_checkpoint = remove_checkpoint;
    plan.last_write_to_caller = true;
  }

  TaskGroupEnd end = RunTaskGroup(ctx, in.CancelHook.get(), plan);
  if (end.fatal || (in.CancelHook && in.CancelHook->GivenUp())) {
    end.unwritten = false;
    Error aborted = AbortUpload(c, ctx, in.Create.Bucket, in.Create.Key, cp.UploadID, in.Create.Generic);
    remove_checkpoint();
    if (aborted) return Fail(aborted);
    if (end.fatal) return Fail(end.fatal);
  }
  if (end.succeeded < static_cast<int64_t>(pending.size())) {
    return Fail(NewClientError("obx: some tasks copy failed."));
  }

  CompleteMultipartUploadV2Input complete;
  complete.Bucket = in.Create.Bucket;
  complete.Key = in.Create.Key;
  complete.UploadID = cp.UploadID;
  for (const auto& p : cp.PartsInfo) complete.Parts.push_back({p.PartNumber, p.ETag, {}, 0});
  auto done = CompleteMultipartUploadV2(c, ctx, &complete);
  if (!done) {
    if (CompletionGone(done.error())) {
      remove_checkpoint();
    } else {
      WriteLeftRecord(end, plan);
    }
    post(CopyEventType::kCompleteMultipartUploadFailed, done.error());
    return Fail(done.error());
  }
  post(CopyEventType::kCompleteMultipartUploadSucceed);
  remove_checkpoint();

  ResumableCopyObjectOutput out;
  out.Info = done->Info;
  out.Bucket = done->Bucket;
  out.Key = done->Key;
  out.UploadID = cp.UploadID;
  out.Etag = done->ETag;
  out.Location = done->Location;
  out.VersionID = done->VersionID;
  out.HashCrc64ecma = done->HashCrc64ecma;
  out.SSECAlgorithm = cp.SSECAlgorithm;
  out.SSECKeyMD5 = cp.SSECKeyMD5;
  out.EncodingType = cp.EncodingType;
  return out;
}

}  // namespace zarn::obx
