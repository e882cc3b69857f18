/*
 * Turns records pulled from a RecordReader into at most one active request at a time, answering
 * through the Sink as each record arrives. Feed hands every complete record to handle, which sends
 * management records (id 0) to management and BEGIN to beginRequest. It then moves state_ from
 * Params to Stdin and on to runHandler, or to Discarding through reject. ResponseStream batches
 * handler output into FCGI_STDOUT records and keeps the first send error, so every later call
 * returns that same error.
 */
#include "lib/fcgi/session.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace ostrel::fcgi {

namespace {

// Reads a big-endian 16-bit value: bytes 0x00 0x01 give 1. The caller must make sure at + 1 is in
// range; beginRequest checks for 8 bytes first.
std::uint16_t be16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(b[at]) << 8)
                                    | static_cast<unsigned char>(b[at + 1]));
}

Error malformed(std::string text) {
  return WrapText(std::move(text), ErrMalformed);
}

} // namespace

std::optional<std::string_view> Request::Lookup(std::string_view name) const {
  // Walks backwards so the last of any repeated names is found first.
  for (auto it = params.rbegin(); it != params.rend(); ++it) {
    if (it->name == name) {
      return it->value;
    }
  }
  return std::nullopt;
}

ResponseStream::ResponseStream(std::uint16_t requestId, Sink sink)
    : id_(requestId), sink_(std::move(sink)) {}

Error ResponseStream::emit(std::string_view content) {
  // Once a send has failed, err_ stays set and nothing more reaches the sink.
  if (err_) {
    return err_;
  }
  std::string out;
  AppendStream(out, kStdout, id_, content);
  err_ = sink_(out);
  return err_;
}

Error ResponseStream::Write(std::string_view bytes) {
  if (err_) {
    return err_;
  }
  buf_.append(bytes);
  // Below one full record, nothing is sent; End or Flush sends it later.
  if (buf_.size() < kMaxContentLen) {
    return Error();
  }
  // Send whole records now and keep the tail, so a large body never sits in memory twice.
  const std::size_t whole = buf_.size() - buf_.size() % kMaxContentLen;
  Error e = emit(std::string_view(buf_).substr(0, whole));
  buf_.erase(0, whole);
  return e;
}

Error ResponseStream::Flush() {
  // With nothing buffered, this returns err_, which is empty unless an earlier send failed.
  if (buf_.empty() || err_) {
    return err_;
  }
  Error e = emit(buf_);
  buf_.clear();
  return e;
}

Error ResponseStream::End() {
  if (err_) {
    return err_;
  }
  // What is buffered, the end of the stream and the end of the request leave together: a short
  // answer costs one system call here and one read at the web server.
  std::string out;
  out.reserve(buf_.size() + 4 * kHeaderLen + 8);
  AppendStream(out, kStdout, id_, buf_);
  buf_.clear();
  AppendRecord(out, kStdout, id_, "");
  AppendEndRequest(out, id_, 0, kRequestComplete);
  err_ = sink_(out);
  return err_;
}

Session::Session(Handler handler, SessionOptions options, Sink sink)
    : handler_(std::move(handler)), options_(options), sink_(std::move(sink)) {}

void Session::Reset() {
  reader_.Reset();
  state_ = State::Idle;
  id_ = 0;
  keepConn_ = false;
  paramBytes_ = std::string();
  req_ = Request{};
}

Result<ConnStatus> Session::Feed(std::string_view bytes) {
  // Stops at the first error, or when the reader has no complete record left (an empty optional),
  // or after a record that closes the connection. In that last case later records already fed are
  // not handled.
  reader_.Feed(bytes);
  while (true) {
    auto next = reader_.Next();
    if (!next) {
      return Fail(next.error());
    }
    if (!*next) {
      return ConnStatus::Open;
    }
    auto status = handle(**next);
    if (!status || *status == ConnStatus::Close) {
      return status;
    }
  }
}

Result<ConnStatus> Session::handle(const Record& r) {
  if (r.requestId == 0) {
    // A failed management answer or an undecodable FCGI_GET_VALUES ends the connection.
    if (Error e = management(r)) {
      return Fail(e);
    }
    return ConnStatus::Open;
  }
  if (r.type == kBeginRequest) {
    return beginRequest(r);
  }
  // Records of requests that are not active (finished, refused, or never begun) are ignored, as
  // are record types a responder never receives (FCGI_DATA, our own output types).
  if (state_ == State::Idle || r.requestId != id_) {
    return ConnStatus::Open;
  }
  switch (r.type) {
  case kAbortRequest:
    // A request in Discarding already got its END_REQUEST from reject, so a second one is not
    // sent.
    if (state_ != State::Discarding) {
      std::string out;
      AppendEndRequest(out, id_, 0, kRequestComplete);
      if (Error e = sink_(out)) {
        return Fail(e);
      }
    }
    return afterRequest();
  case kParams:
    if (state_ == State::Discarding) {
      return ConnStatus::Open;
    }
    if (state_ != State::Params) {
      return Fail(malformed("fcgi: FCGI_PARAMS after the end of the parameter stream"));
    }
    // An empty record closes the parameter stream; the pairs are decoded only then, all at once.
    if (r.content.empty()) {
      auto pairs = DecodePairs(paramBytes_);
      if (!pairs) {
        return Fail(pairs.error());
      }
      req_.params = std::move(*pairs);
      paramBytes_ = std::string();
      state_ = State::Stdin;
      return ConnStatus::Open;
    }
    // paramBytes_ never exceeds maxParamBytes, because bytes are only appended when they fit, so
    // this subtraction cannot wrap. With a limit of 65536 and 65000 held, a 600-byte record is
    // over the 536 left and is rejected.
    if (r.content.size() > options_.limits.maxParamBytes - paramBytes_.size()) {
      if (Error e = reject("431 Request Header Fields Too Large")) {
        return Fail(e);
      }
      return ConnStatus::Open;
    }
    paramBytes_.append(r.content);
    return ConnStatus::Open;
  case kStdin:
    // In Stdin or Discarding the parameter stream is already over, so stdin may follow.
    if (state_ == State::Params) {
      return Fail(malformed("fcgi: FCGI_STDIN before the end of the parameter stream"));
    }
    if (r.content.empty()) {
      if (state_ == State::Discarding) {
        return afterRequest();
      }
      return runHandler();
    }
    if (state_ == State::Discarding) {
      return ConnStatus::Open;
    }
    // Same overflow-free form as the parameter check, since req_.body only grows while it fits.
    if (r.content.size() > options_.limits.maxBodyBytes - req_.body.size()) {
      if (Error e = reject("413 Request Entity Too Large")) {
        return Fail(e);
      }
      return ConnStatus::Open;
    }
    req_.body.append(r.content);
    return ConnStatus::Open;
  default:
    return ConnStatus::Open;
  }
}

Error Session::management(const Record& r) {
  std::string out;
  if (r.type != kGetValues) {
    // The FCGI_UNKNOWN_TYPE body is 8 bytes: the unknown type in the first byte, then zero
    // padding.
    std::string body(8, '\0');
    body[0] = static_cast<char>(r.type);
    AppendRecord(out, kUnknownType, 0, body);
    return sink_(out);
  }
  auto asked = DecodePairs(r.content);
  if (!asked) {
    return asked.error();
  }
  std::string answer;
  // Names this responder does not know are left out of the answer, not answered empty.
  for (const Pair& p : *asked) {
    if (p.name == "FCGI_MAX_CONNS") {
      AppendPair(answer, p.name, fmt::format("{}", options_.maxConns));
    } else if (p.name == "FCGI_MAX_REQS") {
      AppendPair(answer, p.name, fmt::format("{}", options_.maxReqs));
    } else if (p.name == "FCGI_MPXS_CONNS") {
      // "0" matches the session's rule of one request per connection.
      AppendPair(answer, p.name, "0");
    }
  }
  // Only three short values can be answered, so the result always fits one record.
  AppendRecord(out, kGetValuesResult, 0, answer.substr(0, kMaxContentLen));
  return sink_(out);
}

Result<ConnStatus> Session::beginRequest(const Record& r) {
  if (r.content.size() < 8) {
    return Fail(malformed(
        fmt::format("fcgi: FCGI_BEGIN_REQUEST body of {} bytes, want 8", r.content.size())));
  }
  const std::uint16_t role = be16(r.content, 0);
  const bool keepConn = (static_cast<unsigned char>(r.content[2]) & kFlagKeepConn) != 0;
  // A request is still being read. A repeat of its id is a protocol error; a different id is
  // refused with CANT_MPX_CONN while the current request carries on.
  if (state_ == State::Params || state_ == State::Stdin) {
    if (r.requestId == id_) {
      return Fail(malformed(fmt::format("fcgi: request {} begun twice", id_)));
    }
    std::string out;
    AppendEndRequest(out, r.requestId, 0, kCantMpxConn);
    if (Error e = sink_(out)) {
      return Fail(e);
    }
    return ConnStatus::Open;
  }
  // A request refused over a limit is finished for us; a new BEGIN means the peer moved on.
  req_ = Request{};
  paramBytes_.clear();
  // keepConn_ stays unchanged here; only the refused request's own flag decides whether the
  // connection closes.
  if (role != kRoleResponder) {
    state_ = State::Idle;
    std::string out;
    AppendEndRequest(out, r.requestId, 0, kUnknownRole);
    if (Error e = sink_(out)) {
      return Fail(e);
    }
    return keepConn ? ConnStatus::Open : ConnStatus::Close;
  }
  state_ = State::Params;
  id_ = r.requestId;
  keepConn_ = keepConn;
  req_.id = id_;
  req_.keepConn = keepConn;
  return ConnStatus::Open;
}

Result<ConnStatus> Session::runHandler() {
  ResponseStream out(id_, sink_);
  try {
    // The handler may move strings out of req_; afterRequest replaces the request anyway.
    handler_(req_, out);
  } catch (const std::exception& e) {
    return Fail(NewError(fmt::format("fcgi: handler failed: {}", e.what())));
  } catch (...) {
    return Fail(NewError("fcgi: handler failed"));
  }
  if (Error e = out.End()) {
    return Fail(e);
  }
  return afterRequest();
}

Error Session::reject(std::string_view status) {
  // Answered without the handler: the request never reaches it, and its remaining records are
  // read and dropped so the connection stays in step with the peer.
  state_ = State::Discarding;
  req_.body = std::string();
  req_.params.clear();
  paramBytes_ = std::string();
  ResponseStream out(id_, sink_);
  (void)out.Write(fmt::format(
      "Status: {}\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n{}\n", status, status));
  return out.End();
}

ConnStatus Session::afterRequest() {
  state_ = State::Idle;
  req_ = Request{};
  paramBytes_ = std::string();
  // keepConn_ is the flag of the request just finished, copied in beginRequest.
  return keepConn_ ? ConnStatus::Open : ConnStatus::Close;
}

} // namespace ostrel::fcgi
