/*
 * Measures, rewinds and closes streams whose abilities vary, and provides a sleep that a context
 * can interrupt. ReaderSeekerCloser claims every ability and answers with harmless defaults where
 * its inner reader lacks one. The free functions therefore look for that wrapper first and ask it
 * about the inner reader.
 */
#include "sdk/halvex/types.h"

namespace halvex {
namespace {

// Seeks to the end and back, so the position is restored. At position 4 of 10 bytes the result is
// 10 - 4 = 6.
zarn::Result<int64_t> SeekLength(nethttp::Reader& s) {
  auto cur = s.Seek(0, nethttp::kSeekCurrent);
  if (!cur) return zarn::Fail(cur.error());
  auto end = s.Seek(0, nethttp::kSeekEnd);
  if (!end) return zarn::Fail(end.error());
  auto back = s.Seek(*cur, nethttp::kSeekStart);
  if (!back) return zarn::Fail(back.error());
  return *end - *cur;
}

}  // namespace

zarn::Result<size_t> ReaderSeekerCloser::Read(char* buf, size_t n) {
  // A null inner reader reads as an empty stream.
  if (!r_) return 0;
  return r_->Read(buf, n);
}

zarn::Result<int64_t> ReaderSeekerCloser::Seek(int64_t offset, int whence) {
  if (!IsSeeker()) return 0;
  return r_->Seek(offset, whence);
}

zarn::Error ReaderSeekerCloser::Close() {
  if (r_ && r_->CanClose()) return r_->Close();
  return {};
}

std::pair<int64_t, bool> ReaderSeekerCloser::HasLen() const {
  if (r_) {
    if (auto l = r_->Len()) return {*l, true};
  }
  return {0, false};
}

zarn::Result<int64_t> ReaderSeekerCloser::GetLen() {
  if (auto [l, ok] = HasLen(); ok) return l;
  if (IsSeeker()) return SeekLength(*r_);
  return -1;
}

nethttp::ReaderPtr ReadSeekCloser(nethttp::ReaderPtr r) { return std::make_shared<ReaderSeekerCloser>(std::move(r)); }

zarn::Result<int64_t> SeekerLen(nethttp::Reader& s) {
  // SeekLength on a wrapper that cannot seek would see position 0 three times and report 0; GetLen
  // reports -1 for an unknown length.
  if (auto* rsc = dynamic_cast<ReaderSeekerCloser*>(&s)) return rsc->GetLen();
  return SeekLength(s);
}

bool IsReaderSeekable(const nethttp::Reader& r) {
  // The wrapper's CanSeek is true even around a reader that cannot seek, so IsSeeker has to
  // decide.
  if (const auto* rsc = dynamic_cast<const ReaderSeekerCloser*>(&r)) return rsc->IsSeeker();
  return r.CanSeek();
}

zarn::Error SleepWithContext(const zarn::Ctx& ctx, std::chrono::nanoseconds d) {
  if (ctx.SleepFor(d)) return {};
  return ctx.Err();
}

}  // namespace halvex
