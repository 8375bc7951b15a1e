#pragma once
// The header of every answer the listeners send, written by hand in the order and form
// Beast's serializer gives (tests pin the two together), because it is made for every
// answer and Beast's fields cost an allocation per line.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "server/http/connection.hpp"

namespace tessaly {

/** Everything an answer's header is made of. The views must outlive the call that
 *  writes the header. */
struct HeadFields {
  int status = 200;
  std::string_view reason;          ///< empty: the usual text of the status
  std::string_view content_type;    ///< empty: no Content-Type line
  std::string_view last_modified;   ///< empty: no Last-Modified and no Accept-Ranges line
  const HeaderList* extra = nullptr;
  std::string_view content_range;   ///< empty: none
  std::string_view encoding;        ///< empty: none (else Content-Encoding and Vary)
  bool has_length = true;
  std::uint64_t length = 0;
};

/** The Server and Date lines every answer starts with; the date is made once a second. */
class TServerStamp {
 public:
  using clock_fn = std::chrono::system_clock::time_point (*)();
  explicit TServerStamp(clock_fn now = &std::chrono::system_clock::now) : now_(now) {}

  void SetServer(std::string line);
  const std::string& Server() const noexcept { return server_; }
  /** The Date value for now. */
  const std::string& Date();
  /** "Server: ...\r\nDate: ...\r\n" for now. */
  const std::string& Lines();

 private:
  clock_fn now_;
  std::string server_;
  std::string date_;
  std::string lines_;
  std::time_t second_ = -1;
};

/** Writes the answer's header into out: status line, Server, Date, Content-Type,
 *  Last-Modified, Accept-Ranges, the extra lines in their order (Content-Length and
 *  Transfer-Encoding among them dropped), Content-Range, Content-Encoding, Vary,
 *  Content-Length, Connection as version and keep ask. */
void BuildHead(std::string& out, const HeadFields& f, unsigned version, TServerStamp& stamp, bool keep);

/** The same header made by Beast's own fields and serializer. build_head uses it for
 *  the rare extra lines that Beast merges with its own (Connection, or a field it sets
 *  itself). */
std::string BeastHead(const HeadFields& f, unsigned version, const std::string& server, const std::string& date,
                       bool keep);

}  // namespace tessaly
