// FastCGI responder on a Unix stream socket: a fixed pool of workers, each accepting and serving
// its own connections.
//
// Usage: auto l = Listen(path); ...; Error e = Serve(**l, handler, {}); and from another thread
// (*l)->Close() to stop. Serve then returns an error whose OpError has op "accept" and which Is
// ErrNetClosing, once the connections already waiting have been served and every worker has
// finished its connection. Connections idle between requests are dropped at Close; a request
// already being read or handled is served to the end.
//
// Replacing a live socket so that its path never leads nowhere:
//   auto next = ListenStaged(path, old.get()); // bound under a temporary name next to path
//   chown/chmod (*next)->FilePath();           // set up before anyone can connect
//   (*next)->Publish();                        // renamed over path in one step
//   old->Close();                              // serves what reached it before, then ends
#pragma once

#include "lib/base/error.hpp"
#include "lib/fcgi/session.hpp"

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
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
  // Connections served at once; while every worker is busy, new ones wait in the backlog.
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

  // Stops taking new connections: the socket file is removed (unless another socket has replaced
  // it), connections already queued on the socket are still accepted and served (one whose peer
  // has not written yet gets a second to do so), and Serve then returns. Safe from any thread
  // while Serve runs; a second call returns an error that Is ErrNetClosing.
  Error Close();

  // The path clients connect to.
  const std::string& Path() const { return path_; }

  // Where the socket file is now: a temporary name until Publish, Path() after it.
  std::string FilePath() const;

  // True while the file at Path() is this listener's socket.
  bool HoldsPath() const;

  // Renames a staged socket file over Path() in one step. Refuses, as Listen does with
  // "bind: address already in use", when Path() names a file other than the socket of the
  // predecessor given to ListenStaged. Publishing twice does nothing.
  Error Publish();

private:
  friend Result<std::unique_ptr<Listener>> Listen(const std::string& path);
  friend Result<std::unique_ptr<Listener>> ListenStaged(const std::string& path,
                                                        const Listener* predecessor);
  friend Error Serve(Listener& listener, Handler handler, const ServeOptions& options);

  struct fileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const fileId&) const = default;
  };

  Listener(std::string path, std::string file, int fd, int wakeFd, fileId id);

  const std::string path_;
  const int fd_;
  const int wakeFd_; // readable once Close ran; wakes idle workers
  const fileId id_;  // our socket file, wherever it is
  std::stop_source closed_;

  mutable std::mutex mu_;       // serialises Close and Publish; guards the fields below
  std::string file_;            // where our socket file is
  std::optional<fileId> prior_; // the file Publish may replace at path_ (a predecessor's socket)
};

// Listens on a new Unix stream socket file at path. The file's mode and owner are the caller's.
// Errors read "listen unix /x.sock: bind: address already in use" and carry an OpError.
Result<std::unique_ptr<Listener>> Listen(const std::string& path);

// Listens on a new Unix stream socket made under a temporary name in path's directory; nobody
// can connect through path until Publish. path may be free or name predecessor's socket file
// (predecessor may be null); any other file there fails as Listen fails.
Result<std::unique_ptr<Listener>> ListenStaged(const std::string& path,
                                               const Listener* predecessor);

// Accepts and serves connections until the listener is closed or accepting fails. Always returns
// an error; after Close it is "accept unix <path>: use of closed network connection".
Error Serve(Listener& listener, Handler handler, const ServeOptions& options);

} // namespace ostrel::fcgi
