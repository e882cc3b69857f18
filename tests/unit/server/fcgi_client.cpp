/*
 * Builds one FastCGI responder request with request id 1 (a begin record, a parameter stream and a
 * stdin stream, each stream closed by an empty record of its type), sends it in a single send on a
 * new Unix stream connection, and reads records until the end-request record arrives. Stdout
 * record contents are joined and then split by parseCgi into status, headers and body. Every
 * failure is returned in FcgiAnswer::err, and the descriptor is closed on each path out.
 */
#include "tests/unit/server/fcgi_client.hpp"

#include "lib/fcgi/record.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace ostrel::testing {
namespace {

// Splits CGI output at the first blank line, e.g. "Status: 404\r\nX: y\r\n\r\nhi" gives status
// 404, headers Status and X, and body "hi".
Error parseCgi(std::string_view out, FcgiAnswer& a) {
  const std::size_t end = out.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    return NewError("no end of headers in: " + std::string(out));
  }
  a.body = std::string(out.substr(end + 4));
  // Keeping the CRLF before the blank line makes every line in head end with "\r\n", so find never
  // returns npos here and remove_prefix consumes exactly one line per pass.
  std::string_view head = out.substr(0, end + 2);
  while (!head.empty()) {
    const std::size_t eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    head.remove_prefix(eol + 2);
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos) {
      return NewError("bad header line: " + std::string(line));
    }
    std::string name(line.substr(0, colon));
    std::string value(line.substr(colon + 2));
    if (name == "Status") {
      // std::stoi reads only the leading digits, so "404 Not Found" yields 404.
      a.status = std::stoi(value);
    }
    // emplace leaves an existing key untouched, so a repeated header keeps its first value.
    a.headers.emplace(std::move(name), std::move(value));
  }
  return Error();
}

} // namespace

FcgiAnswer FcgiRequest(const std::string& socketPath,
                       const std::string& method,
                       const std::string& requestUri,
                       const std::string& body,
                       const std::vector<std::pair<std::string, std::string>>& extra) {
  FcgiAnswer a;
  std::string req;
  // The begin-request body: the role as a two-byte big-endian number whose high byte is zero, then
  // a zero flags byte and five zero reserved bytes.
  const char begin[8] = {0, static_cast<char>(fcgi::kRoleResponder), 0, 0, 0, 0, 0, 0};
  fcgi::AppendRecord(req, fcgi::kBeginRequest, 1, std::string_view(begin, sizeof begin));
  std::string params;
  fcgi::AppendPair(params, "REQUEST_METHOD", method);
  fcgi::AppendPair(params, "SERVER_PROTOCOL", "HTTP/1.1");
  fcgi::AppendPair(params, "REQUEST_URI", requestUri);
  fcgi::AppendPair(params, "HTTP_HOST", "api.test");
  fcgi::AppendPair(params, "REMOTE_ADDR", "192.0.2.7");
  fcgi::AppendPair(params, "REMOTE_PORT", "4711");
  fcgi::AppendPair(params, "CONTENT_LENGTH", std::to_string(body.size()));
  for (const auto& [name, value] : extra) {
    fcgi::AppendPair(params, name, value);
  }
  fcgi::AppendStream(req, fcgi::kParams, 1, params);
  // An empty record of the same type ends a FastCGI stream; without it the application keeps
  // waiting for more parameters.
  fcgi::AppendRecord(req, fcgi::kParams, 1, "");
  fcgi::AppendStream(req, fcgi::kStdin, 1, body);
  fcgi::AppendRecord(req, fcgi::kStdin, 1, "");

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::copy(socketPath.begin(), socketPath.end(), addr.sun_path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    a.err = NewPathError("connect", socketPath, errno);
    ::close(fd);
    return a;
  }
  // MSG_NOSIGNAL turns writing to a closed peer into an error return instead of a SIGPIPE that
  // would end the test process.
  if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
    a.err = NewPathError("send", socketPath, errno);
    ::close(fd);
    return a;
  }

  fcgi::RecordReader reader;
  std::string out;
  bool ended = false;
  char buf[4096];
  while (!ended) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Peer close (0) or a receive error stops reading; the check after the loop reports it unless
    // the end-request record was already seen.
    if (n <= 0) {
      break;
    }
    // The reader buffers partial records across recv calls; the inner loop drains every complete
    // record before the next recv.
    reader.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
    while (true) {
      auto rec = reader.Next();
      if (!rec) {
        a.err = rec.error();
        ::close(fd);
        return a;
      }
      if (!*rec) {
        break;
      }
      // Record types other than stdout and end-request, such as stderr, are dropped.
      if ((*rec)->type == fcgi::kStdout) {
        out += (*rec)->content;
      } else if ((*rec)->type == fcgi::kEndRequest) {
        ended = true;
      }
    }
  }
  ::close(fd);
  if (!ended) {
    a.err = NewError("connection ended before FCGI_END_REQUEST");
    return a;
  }
  a.err = parseCgi(out, a);
  return a;
}

} // namespace ostrel::testing
