#pragma once
// libjpeg's error handling, set up one way for every encoder and decoder. libjpeg
// reports an error by calling error_exit, which must not return: it jumps back to the
// caller's setjmp with the message kept. Messages never reach standard error, and a
// file that ends too soon (only a warning to libjpeg, which would decode it to grey) is
// an error too.
//
// Use: TJpegError err; cinfo.err = UseJpegError(err); then setjmp(err.jump) in a frame
// that holds only plain C data (a longjmp skips destructors).
// Header-only: included by code that links libjpeg.

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

namespace tessaly {

struct TJpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

namespace jpeg_detail {

[[noreturn]] inline void error_exit(j_common_ptr info) {
  auto* err = reinterpret_cast<TJpegError*>(info->err);
  (*info->err->format_message)(info, err->message);
  std::longjmp(err->jump, 1);
}

inline void emit_message(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) error_exit(info);
}

}  // namespace jpeg_detail

/** Makes err libjpeg's error manager; the result goes into cinfo.err. */
inline jpeg_error_mgr* UseJpegError(TJpegError& err) noexcept {
  jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_detail::error_exit;
  err.mgr.emit_message = jpeg_detail::emit_message;
  err.message[0] = '\0';
  return &err.mgr;
}

}  // namespace tessaly
