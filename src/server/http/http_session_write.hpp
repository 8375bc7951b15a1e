#pragma once
// The writing half of THttpSession: the handler's answer made into a page, a document
// (as planned from one look at its file, compressed on a worker when asked) or a
// folder listing; each is a header made here, then the body from memory or from a
// file. Plain HTTP writes both with one sendmsg (header and small body), or the header
// with MSG_MORE followed by sendfile, so they leave in full packets; TLS writes through
// the stream, a file read piece by piece. Then the lingering close of a request that
// was not read to its end.

#include "server/http/http_session.hpp"

namespace tessaly::http_session_detail {

template <class Derived>
inline bool THttpSession<Derived>::KeepAlive() const {
  return conn_.keep_alive && requests_ < st_->settings.max_requests && st_->alive && !conn_.closing;
}

template <class Derived>
inline void THttpSession<Derived>::Respond(TAnswer& answer) {
  switch (answer.kind) {
    case TAnswer::Kind::Deferred:
      waiting_ = true;
      // The handler has its own time limits; the client's wait is not one of ours.
      NoDeadline();
      return WatchClient();
    case TAnswer::Kind::Close:
      return DoClose();
    case TAnswer::Kind::Text:
      if (answer.body_file) return SendSpooled(answer);
      return SendText(answer.status, answer.content_type.empty() ? "text/html" : answer.content_type,
                       answer.headers, std::move(answer.body), answer.reason);
    case TAnswer::Kind::NotFound:
      return SendText(404, "text/html", {}, ErrorPage(404));
    case TAnswer::Kind::Forbidden:
      return SendText(403, "text/html", {}, ErrorPage(403));
    case TAnswer::Kind::ListFolder:
      return ListFolder(answer);
    case TAnswer::Kind::SendDocument:
      return SendFile(answer);
    case TAnswer::Kind::AcceptBody:
      break;
  }
  SendText(500, "text/html", {}, ErrorPage(500, "Unexpected answer."));
}

template <class Derived>
inline void THttpSession<Derived>::NotFound() {
  TAnswer missing = TAnswer::Of(TAnswer::Kind::NotFound);
  Respond(missing);
}

template <class Derived>
inline void THttpSession<Derived>::Refuse(int status) {
  if (st_->alive) st_->handler->OnRefused(conn_, status);
  conn_.keep_alive = false;
  linger_ = true;
  body_parser_.reset();
  body_file_.reset();
  ReleaseSpool();
  std::string().swap(body_);
  std::vector<char>().swap(chunk_);
  SendText(status, "text/html", {}, ErrorPage(status));
}

template <class Derived>
inline void THttpSession<Derived>::SendText(int status, std::string_view content_type, const HeaderList& headers,
                                             std::string body, std::string_view reason) {
  const bool no_body = status == 304 || status == 204 || (status >= 100 && status < 200);
  Encoding enc = Encoding::Identity;
  if (!no_body && st_->settings.compress && body.size() >= st_->settings.compress_min &&
      body.size() <= st_->settings.compress_max && IsCompressible(content_type)) {
    if (const std::string* accept = conn_.request.Header("Accept-Encoding")) enc = ChooseEncoding(*accept);
  }
  if (enc != Encoding::Identity && body.size() > kCompressOnLoop) {
    // A large page (a program's answer) is compressed on a worker; the loop goes on.
    auto packed = std::make_shared<std::string>(std::move(body));
    const bool queued = st_->loop->RunOffLoop(
        [packed, enc] { *packed = Compress(*packed, enc); },
        [self = Self().shared_from_this(), status, type = std::string(content_type), headers, packed,
         reason = std::string(reason), enc] { self->WriteText(status, type, headers, std::move(*packed), reason, enc); });
    if (queued) return;
    body = std::move(*packed);  // the workers are full: it goes out as it is
    enc = Encoding::Identity;
  } else if (enc != Encoding::Identity) {
    body = Compress(body, enc);
  }
  WriteText(status, content_type, headers, std::move(body), reason, enc);
}

template <class Derived>
inline void THttpSession<Derived>::SendSpooled(TAnswer& answer) {
  auto file = std::move(answer.body_file);
  const std::string type = answer.content_type.empty() ? "text/html" : answer.content_type;
  const bool no_body = answer.status == 304 || answer.status == 204 || (answer.status >= 100 && answer.status < 200);
  if (no_body) return WriteText(answer.status, type, answer.headers, {}, answer.reason, Encoding::Identity);
  Encoding enc = Encoding::Identity;
  if (st_->settings.compress && file->Size() >= st_->settings.compress_min &&
      file->Size() <= st_->settings.compress_max && IsCompressible(type)) {
    if (const std::string* accept = conn_.request.Header("Accept-Encoding")) enc = ChooseEncoding(*accept);
  }
  if (enc != Encoding::Identity) {
    auto packed = std::make_shared<std::optional<std::string>>();
    const bool queued = st_->loop->RunOffLoop(
        [packed, file, enc] {
          try {
            *packed = Compress(file->View(), enc);
          } catch (const std::exception&) {
            // Not mapped: it goes out from the file as it is.
          }
        },
        [self = Self().shared_from_this(), answer, type, packed, file, enc]() mutable {
          if (*packed) return self->WriteText(answer.status, type, answer.headers, std::move(**packed), answer.reason, enc);
          self->WriteFileBody(answer, type, *file);
        });
    if (queued) return;
  }
  WriteFileBody(answer, type, *file);
}

template <class Derived>
inline void THttpSession<Derived>::WriteFileBody(const TAnswer& answer, const std::string& type, const TBodyFile& file) {
  HeadFields f;
  f.status = answer.status;
  f.reason = answer.reason;
  f.content_type = type;
  f.extra = &answer.headers;
  f.length = file.Size();
  const int fd = head_ ? -1 : ::fcntl(file.Fd(), F_DUPFD_CLOEXEC, 0);
  if (!head_ && fd < 0) {
    conn_.keep_alive = false;
    return SendText(500, "text/html", {}, ErrorPage(500));
  }
  StartReply(f);
  if (fd >= 0) {
    out_.fd = fd;
    out_.file_offset = 0;
    out_.file_left = file.Size();
  }
  SendReply();
}

template <class Derived>
inline void THttpSession<Derived>::WriteText(int status, std::string_view content_type, const HeaderList& headers,
                                              std::string body, std::string_view reason, Encoding enc) {
  HeadFields f;
  f.status = status;
  f.reason = reason;
  f.content_type = content_type;
  f.extra = &headers;
  if (enc != Encoding::Identity) f.encoding = EncodingName(enc);
  const bool no_body = status == 304 || status == 204 || (status >= 100 && status < 200);
  f.has_length = !no_body;
  f.length = body.size();
  StartReply(f);
  if (!head_ && !no_body) {
    out_.owned = std::move(body);
    out_.data = out_.owned.data();
    out_.size = out_.owned.size();
  }
  SendReply();
}

template <class Derived>
inline void THttpSession<Derived>::SendFile(const TAnswer& answer, bool may_compress) {
  DocumentPlan plan = PlanDocument(*st_, conn_.request, answer, may_compress);
  switch (plan.what) {
    case DocumentPlan::Step::Missing:
      return NotFound();
    case DocumentPlan::Step::Unsatisfiable:
      return SendText(416, "text/html", {{"Content-Range", plan.content_range}},
                       ErrorPage(416));
    case DocumentPlan::Step::CompressFirst:
      if (CompressLater(answer, plan)) return;
      return SendFile(answer, false);
    case DocumentPlan::Step::Send:
      break;
  }
  // The kernel copies a file to a plain socket; memory is used for what is cached and
  // small, or compressed.
  const bool from_file =
      !plan.data || (!Derived::kTls && plan.encoding == Encoding::Identity && plan.count >= kSendfileMin);
  int fd = -1;
  if (from_file && !head_) {
    fd = ::open(answer.document.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return NotFound();
  }
  StartReply(plan.Fields(answer));
  if (head_) return SendReply();
  if (from_file) {
    out_.fd = fd;
    out_.file_offset = static_cast<off_t>(plan.first);
    out_.file_left = plan.count;
  } else {
    out_.data = plan.data->data() + plan.first;
    out_.size = static_cast<std::size_t>(plan.count);
    out_.shared = std::move(plan.data);
  }
  SendReply();
}

template <class Derived>
inline bool THttpSession<Derived>::CompressLater(const TAnswer& answer, const DocumentPlan& plan) {
  std::string key = CompressionKey(answer.document, plan.encoding);
  st_->compressing.insert(key);
  auto packed = std::make_shared<std::shared_ptr<const std::string>>();
  const bool queued = st_->loop->RunOffLoop(
      [packed, file = answer.document, content = plan.data, size = plan.size, enc = plan.encoding] {
        *packed = CompressDocument(file, content, size, enc);
      },
      [self = Self().shared_from_this(), packed, answer, key, size = plan.size, mtime = plan.mtime,
       enc = plan.encoding] {
        TListenerState& st = *self->st_;
        st.compressing.erase(key);
        if (*packed) st.cache.KeepEncoded(answer.document.native(), size, mtime, enc, std::move(*packed));
        self->SendFile(answer, false);
      });
  if (!queued) st_->compressing.erase(key);
  return queued;
}

template <class Derived>
inline void THttpSession<Derived>::ListFolder(const TAnswer& answer) {
  auto page = std::make_shared<std::string>();
  const bool queued = st_->loop->RunOffLoop(
      [page, folder = answer.document, url = conn_.Path] {
        try {
          *page = FolderListing(folder, url);
        } catch (const std::exception&) {
          page->clear();
        }
      },
      [self = Self().shared_from_this(), page, headers = answer.headers] {
        if (page->empty())
          return self->SendText(500, "text/html", {}, ErrorPage(500, "The folder cannot be listed."));
        self->SendText(200, "text/html", headers, std::move(*page));
      });
  if (!queued) {
    conn_.keep_alive = false;
    SendText(503, "text/html", {}, ErrorPage(503, "The server is busy; try again."));
  }
}

template <class Derived>
void THttpSession<Derived>::StartReply(const HeadFields& f) {
  out_.keep = KeepAlive();
  BuildHead(out_.head, f, version_, st_->stamp, out_.keep);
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
void THttpSession<Derived>::SendReply() {
  writing_ = true;
  wrote_ = false;
  queued_mark_ = QueuedBytes();
  ExpireAfter(st_->settings.request_timeout);
  if constexpr (Derived::kTls) {
    TlsWriteMemory();
  } else {
    Pump();
  }
}

template <class Derived>
void THttpSession<Derived>::Pump() {
  const int socket = Sock().native_handle();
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
      return ReplyDone();
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      Sock().async_wait(tcp::socket::wait_write, [self = Self().shared_from_this()](beast::error_code e) {
        if (e) return self->ReplyFailed();
        self->Pump();
      });
      return;
    }
    if (n < 0 && errno == EINTR) continue;
    return ReplyFailed();
  }
}

template <class Derived>
void THttpSession<Derived>::TlsWriteMemory() {
  // In pieces, so that each one that leaves shows the client is still taking them.
  const std::size_t piece = std::min(out_.size - out_.sent, kTlsPiece);
  const std::size_t head_left = out_.head.size() - out_.head_sent;
  const std::array<asio::const_buffer, 2> buffers{asio::const_buffer(out_.head.data() + out_.head_sent, head_left),
                                                  asio::const_buffer(out_.data + out_.sent, piece)};
  asio::async_write(Self().Stream(), buffers,
                    [self = Self().shared_from_this(), piece](beast::error_code ec, std::size_t) {
                      if (ec) return self->ReplyFailed();
                      self->out_.head_sent = self->out_.head.size();
                      self->out_.sent += piece;
                      self->wrote_ = true;
                      if (self->out_.sent < self->out_.size) return self->TlsWriteMemory();
                      self->TlsWriteFile();
                    });
}

template <class Derived>
void THttpSession<Derived>::TlsWriteFile() {
  if (out_.file_left == 0) return ReplyDone();
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out_.file_left, 64u << 10));
  out_.owned.resize(want);
  ssize_t n;
  do {
    n = ::pread(out_.fd, out_.owned.data(), want, out_.file_offset);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return ReplyFailed();
  out_.file_offset += n;
  out_.file_left -= static_cast<std::uint64_t>(n);
  asio::async_write(Self().Stream(), asio::buffer(out_.owned.data(), static_cast<std::size_t>(n)),
                    [self = Self().shared_from_this()](beast::error_code ec, std::size_t) {
                      if (ec) return self->ReplyFailed();
                      self->wrote_ = true;
                      self->TlsWriteFile();
                    });
}

template <class Derived>
void THttpSession<Derived>::ReleaseReply() {
  writing_ = false;
  if (out_.fd >= 0) ::close(out_.fd);
  out_.fd = -1;
  out_.shared.reset();
  if (out_.owned.capacity() > kKeptBuffer) std::string().swap(out_.owned);
}

template <class Derived>
void THttpSession<Derived>::ReplyDone() {
  ReleaseReply();
  if (!out_.keep) return linger_ ? Linger() : DoClose();
  DoRead();
}

// --- lingering close -------------------------------------------------------------------
// A client still sending a body the server did not read would get a reset if the
// socket closed now, and a reset may destroy the answer before the client reads it
// (RFC 9112, section 9.6). So the sending side is shut, and what still comes is read
// and dropped until the client closes, linger_time passes or kLingerBytes came.

template <class Derived>
void THttpSession<Derived>::Linger() {
  beast::error_code ec;
  Sock().shutdown(tcp::socket::shutdown_send, ec);
  if (ec) return Self().Close();
  lingered_ = 0;
  ExpireAfter(st_->settings.linger_time);
  Drain();
}

template <class Derived>
void THttpSession<Derived>::Drain() {
  Sock().async_wait(tcp::socket::wait_read, [self = Self().shared_from_this()](beast::error_code ec) {
    if (ec) return self->Self().Close();
    static char scratch[64 * 1024];  // the loop thread's own: its content is never used
    while (true) {
      const ssize_t n = ::recv(self->Sock().native_handle(), scratch, sizeof scratch, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) return self->Self().Close();
      self->lingered_ += static_cast<std::uint64_t>(n);
      if (self->lingered_ > kLingerBytes) return self->Self().Close();
    }
    self->Drain();
  });
}

template <class Derived>
void THttpSession<Derived>::ReplyFailed() {
  ReleaseReply();
  DoClose();
}

}  // namespace tessaly::http_session_detail
