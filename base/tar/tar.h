// A reader of tar archives (512-byte blocks) that reports every entry as it
// is stored, so that a caller can refuse what it does not want by name:
// links, devices and global extended headers come back with their own type
// flag instead of being folded away or taken for regular files.
//
// Understood: the ustar prefix field, per-file pax extended headers (type
// 'x': path, linkpath, size), GNU long names and long link names (types 'L'
// and 'K'), numbers in octal or base-256. The legacy type NUL is handed on as
// a regular file ('0'), or as a folder ('5') when the name ends in "/". A
// global extended header (type 'g') is an entry of its own.
//
// Names and link targets from pax records and long-name records are handed
// on whole, a NUL byte inside included (only the NULs that end a long-name
// record are dropped): a name must never be cut short silently, so the
// caller sees it and can refuse it. The fixed header fields end at their
// first NUL, as the format defines.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "base/core/error.h"

namespace zarn::tar {

inline constexpr char kTypeReg = '0';
inline constexpr char kTypeLink = '1';
inline constexpr char kTypeSymlink = '2';
inline constexpr char kTypeDir = '5';
inline constexpr char kTypeGlobalHeader = 'g';

struct Header {
  std::string name;  // as stored, after the long-name and pax records
  std::string linkname;
  char typeflag = kTypeReg;
  int64_t size = 0;  // bytes of content that Read hands out
  int64_t mode = 0;
};

// Fills up to buf.size() bytes; 0 means the end of the input.
using ByteSource = std::function<Result<size_t>(std::span<char>)>;

class Reader {
 public:
  explicit Reader(ByteSource source) : source_(std::move(source)) {}

  // The next entry, skipping what is left of the current one; nullopt at the
  // end of the archive (two zero blocks, or the input ending on a block
  // boundary). Errors: "tar: invalid header" for a block that is not a
  // header (bad checksum, bad number, bad pax record), "unexpected EOF" when
  // the input stops inside a block, and the source's own errors unchanged.
  // After an error every further call returns it again.
  Result<std::optional<Header>> Next();

  // Fills up to buf.size() bytes of the current entry's content; 0 at its end.
  Result<size_t> Read(std::span<char> buf);

 private:
  // Exactly buf.size() bytes, or false at a clean end before the first byte.
  Result<bool> ReadFull(std::span<char> buf);
  Error Skip(int64_t n);
  Result<std::string> ReadRecordData(int64_t size);
  Error Sticky(Error err);

  ByteSource source_;
  int64_t remaining_ = 0;  // content of the current entry not yet read
  int64_t padding_ = 0;    // bytes after it up to the block boundary
  bool ended_ = false;
  Error err_;
};

}  // namespace zarn::tar
