#pragma once
// The writing half of http_session (included by http_session.hpp only): an answer is a
// header made there, then the body from memory or from a file. Plain HTTP writes both
// with one sendmsg (header and small body), or the header with MSG_MORE followed by
// sendfile, so they leave in full packets; TLS writes through the stream, a file read
// piece by piece. Then the lingering close of a request that was not read to its end.

#include "server/http/http_session.hpp"

namespace tessaly::http_session_detail {

template <class Derived>
void http_session<Derived>::start_reply(const head_fields& f) {
  out_.keep = keep_alive();
  build_head(out_.head, f, version_, st_->stamp, out_.keep);
  out_.head_sent = 0;
  out_.data = nullptr;
  out_.size = 0;
  out_.sent = 0;
  out_.fd = -1;
  out_.file_offset = 0;
  out_.file_left = 0;
  out_.owned.clear();
  out_.shared.reset();
}

// A client that reads its answer, however slowly, gets all of it; one that takes no
// byte for request_timeout is closed (on_deadline), as a client that sends nothing is:
// a client that never reads holds no memory, file or place for longer.
template <class Derived>
void http_session<Derived>::send_reply() {
  writing_ = true;
  wrote_ = false;
  queued_mark_ = queued_bytes();
  expire_after(st_->settings.request_timeout);
  if constexpr (Derived::kTls) {
    tls_write_memory();
  } else {
    pump();
  }
}

template <class Derived>
void http_session<Derived>::pump() {
  const int socket = sock().native_handle();
  while (true) {
    ssize_t n;
    const std::size_t head_left = out_.head.size() - out_.head_sent;
    const std::size_t data_left = out_.size - out_.sent;
    if (head_left + data_left > 0) {
      iovec iov[2];
      int count = 0;
      if (head_left > 0) iov[count++] = {out_.head.data() + out_.head_sent, head_left};
      if (data_left > 0) iov[count++] = {const_cast<char*>(out_.data) + out_.sent, data_left};
      msghdr msg{};
      msg.msg_iov = iov;
      msg.msg_iovlen = static_cast<std::size_t>(count);
      n = ::sendmsg(socket, &msg, MSG_NOSIGNAL | (out_.file_left > 0 ? MSG_MORE : 0));
      if (n > 0) {
        wrote_ = true;
        std::size_t done = static_cast<std::size_t>(n);
        const std::size_t from_head = std::min(done, head_left);
        out_.head_sent += from_head;
        out_.sent += done - from_head;
        continue;
      }
    } else if (out_.file_left > 0) {
      n = ::sendfile(socket, out_.fd, &out_.file_offset,
                     static_cast<std::size_t>(std::min<std::uint64_t>(out_.file_left, 4u << 20)));
      if (n > 0) {
        wrote_ = true;
        out_.file_left -= static_cast<std::uint64_t>(n);
        continue;
      }
    } else {
      return reply_done();
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      sock().async_wait(tcp::socket::wait_write, [self = derived().shared_from_this()](beast::error_code e) {
        if (e) return self->reply_failed();
        self->pump();
      });
      return;
    }
    if (n < 0 && errno == EINTR) continue;
    return reply_failed();
  }
}

template <class Derived>
void http_session<Derived>::tls_write_memory() {
  // In pieces, so that each one that leaves shows the client is still taking them.
  const std::size_t piece = std::min(out_.size - out_.sent, kTlsPiece);
  const std::size_t head_left = out_.head.size() - out_.head_sent;
  const std::array<asio::const_buffer, 2> buffers{asio::const_buffer(out_.head.data() + out_.head_sent, head_left),
                                                  asio::const_buffer(out_.data + out_.sent, piece)};
  asio::async_write(derived().stream(), buffers,
                    [self = derived().shared_from_this(), piece](beast::error_code ec, std::size_t) {
                      if (ec) return self->reply_failed();
                      self->out_.head_sent = self->out_.head.size();
                      self->out_.sent += piece;
                      self->wrote_ = true;
                      if (self->out_.sent < self->out_.size) return self->tls_write_memory();
                      self->tls_write_file();
                    });
}

template <class Derived>
void http_session<Derived>::tls_write_file() {
  if (out_.file_left == 0) return reply_done();
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out_.file_left, 64u << 10));
  out_.owned.resize(want);
  ssize_t n;
  do {
    n = ::pread(out_.fd, out_.owned.data(), want, out_.file_offset);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return reply_failed();
  out_.file_offset += n;
  out_.file_left -= static_cast<std::uint64_t>(n);
  asio::async_write(derived().stream(), asio::buffer(out_.owned.data(), static_cast<std::size_t>(n)),
                    [self = derived().shared_from_this()](beast::error_code ec, std::size_t) {
                      if (ec) return self->reply_failed();
                      self->wrote_ = true;
                      self->tls_write_file();
                    });
}

template <class Derived>
void http_session<Derived>::release_reply() {
  writing_ = false;
  if (out_.fd >= 0) ::close(out_.fd);
  out_.fd = -1;
  out_.shared.reset();
  if (out_.owned.capacity() > kKeptBuffer) std::string().swap(out_.owned);
}

template <class Derived>
void http_session<Derived>::reply_done() {
  release_reply();
  if (!out_.keep) return linger_ ? linger() : do_close();
  do_read();
}

// --- lingering close -------------------------------------------------------------------
// A client still sending a body the server did not read would get a reset if the
// socket closed now, and a reset may destroy the answer before the client reads it
// (RFC 9112, section 9.6). So the sending side is shut, and what still comes is read
// and dropped until the client closes, linger_time passes or kLingerBytes came.

template <class Derived>
void http_session<Derived>::linger() {
  beast::error_code ec;
  sock().shutdown(tcp::socket::shutdown_send, ec);
  if (ec) return derived().close();
  lingered_ = 0;
  expire_after(st_->settings.linger_time);
  drain();
}

template <class Derived>
void http_session<Derived>::drain() {
  sock().async_wait(tcp::socket::wait_read, [self = derived().shared_from_this()](beast::error_code ec) {
    if (ec) return self->derived().close();
    static char scratch[64 * 1024];  // the loop thread's own: its content is never used
    while (true) {
      const ssize_t n = ::recv(self->sock().native_handle(), scratch, sizeof scratch, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) return self->derived().close();
      self->lingered_ += static_cast<std::uint64_t>(n);
      if (self->lingered_ > kLingerBytes) return self->derived().close();
    }
    self->drain();
  });
}

template <class Derived>
void http_session<Derived>::reply_failed() {
  release_reply();
  do_close();
}

}  // namespace tessaly::http_session_detail
