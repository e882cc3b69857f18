// FastCGI responder on a Unix stream socket: one accept loop feeding a bounded pool of workers.
//
// Usage: auto l = Listen(path); ...; Error e = Serve(**l, handler, {}); and from another thread
// (*l)->Close() to stop. Serve then returns an error whose OpError has op "accept" and which Is
// ErrNetClosing, once every worker has finished its connection. Connections idle between requests
// are dropped at Close; a request already being read or handled is served to the end.
#pragma once

#include "lib/base/error.hpp"
#include "lib/fcgi/session.hpp"

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

namespace ostrel::fcgi {

// A failed network operation, worded as "accept unix /x.sock: use of closed network connection".
struct OpError {
  std::string op;  // "listen", "accept"
  std::string net; // "unix"
  std::string addr;
};

// The cause of the error Serve returns after Listener::Close.
extern const Error ErrNetClosing;

struct ServeOptions {
  // Connections served at once; when all workers are busy, the accept loop waits.
  std::size_t workers = 16;
  Limits limits;
  // Told about every connection that ended on an error (malformed stream, peer gone); optional.
  // Called from worker threads.
  std::function<void(const Error&)> onConnError;
};

class Listener {
public:
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  // Stops accepting and removes the socket file (unless another socket has replaced it). Safe
  // from any thread while Serve runs; a second call returns an error that Is ErrNetClosing.
  Error Close();

  const std::string& Path() const { return path_; }

private:
  friend Result<std::unique_ptr<Listener>> Listen(const std::string& path);
  friend Error Serve(Listener& listener, Handler handler, const ServeOptions& options);

  Listener(std::string path, int fd, int wakeFd, dev_t dev, ino_t ino);

  std::string path_;
  int fd_;
  int wakeFd_; // readable once Close ran; wakes the accept loop and idle workers
  dev_t dev_;
  ino_t ino_;
  std::stop_source closed_;
  std::mutex mu_; // serialises Close
};

// Listens on a new Unix stream socket file at path. The file's mode and owner are the caller's.
// Errors read "listen unix /x.sock: bind: address already in use" and carry an OpError.
Result<std::unique_ptr<Listener>> Listen(const std::string& path);

// Accepts and serves connections until the listener is closed or accepting fails. Always returns
// an error; after Close it is "accept unix <path>: use of closed network connection".
Error Serve(Listener& listener, Handler handler, const ServeOptions& options);

} // namespace ostrel::fcgi
