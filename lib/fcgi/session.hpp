// One FastCGI connection as a pure state machine: bytes in, requests to a handler, bytes out.
//
// The socket code feeds whatever it reads to Session::Feed and writes the answer through a Sink;
// tests and the fuzzer drive the same object with hand-built bytes. One request at a time: a
// FastCGI responder may refuse multiplexing, and answering each request in full before reading
// the next keeps a connection's memory bounded by the limits below.
#pragma once

#include "lib/base/error.hpp"
#include "lib/fcgi/record.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::fcgi {

// Receives bytes for the peer; an error (peer gone) ends the connection.
using Sink = std::function<Error(std::string_view bytes)>;

// A complete request: its parameters in arrival order and its whole body (FCGI_STDIN).
struct Request {
  std::uint16_t id = 0;
  bool keepConn = false;
  std::vector<Pair> params;
  std::string body;

  // The value of a parameter; when a name is repeated the last one wins.
  std::optional<std::string_view> Lookup(std::string_view name) const;
};

// The handler's output, sent as FCGI_STDOUT records of at most 65535 bytes each. Writes are
// buffered until a full record is ready or the handler returns.
class ResponseStream {
public:
  ResponseStream(std::uint16_t requestId, Sink sink);

  // Appends bytes; the first failure to send is returned now and by every later call.
  Error Write(std::string_view bytes);

  // Sends what is buffered.
  Error Flush();

  // Sends what is buffered, the end of the stdout stream and FCGI_END_REQUEST (request complete,
  // appStatus 0) in one piece.
  Error End();

private:
  Error emit(std::string_view content);

  std::uint16_t id_;
  Sink sink_;
  std::string buf_;
  Error err_;
};

// The request is the session's to drop once the handler returns: a handler may move its strings
// out instead of copying them. Handlers taking a const Request& fit as well.
using Handler = std::function<void(Request&, ResponseStream&)>;

struct Limits {
  // Raw FCGI_PARAMS bytes of one request; above it the request is answered with 431.
  std::size_t maxParamBytes = 64 * 1024;
  // FCGI_STDIN bytes of one request; above it the request is answered with 413.
  std::size_t maxBodyBytes = 1024 * 1024;
};

struct SessionOptions {
  Limits limits;
  // Reported to FCGI_GET_VALUES as FCGI_MAX_CONNS and FCGI_MAX_REQS.
  std::size_t maxConns = 16;
  std::size_t maxReqs = 16;
};

enum class ConnStatus { Open, Close };

class Session {
public:
  Session(Handler handler, SessionOptions options, Sink sink);

  // Takes the next bytes from the peer, answering every record they complete. Close: the
  // connection should end now (a request without keep-conn was answered or aborted). An error
  // (ErrMalformed, a failed send, a handler that threw) also ends the connection.
  Result<ConnStatus> Feed(std::string_view bytes);

  // Forgets the connection: the session is then as new, ready for another connection. Lets a
  // worker keep one session (and its buffers) for every connection it serves.
  void Reset();

  // True between requests with no partial record held: the connection can be dropped without
  // losing anything the peer sent.
  bool Idle() const { return state_ == State::Idle && reader_.Empty(); }

private:
  enum class State { Idle, Params, Stdin, Discarding };

  Result<ConnStatus> handle(const Record& r);
  Error management(const Record& r);
  Result<ConnStatus> beginRequest(const Record& r);
  Result<ConnStatus> runHandler();
  Error reject(std::string_view status);
  ConnStatus afterRequest();

  Handler handler_;
  SessionOptions options_;
  Sink sink_;
  RecordReader reader_;
  State state_ = State::Idle;
  std::uint16_t id_ = 0;
  bool keepConn_ = false;
  std::string paramBytes_;
  Request req_;
};

} // namespace ostrel::fcgi
