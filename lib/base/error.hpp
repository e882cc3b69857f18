// Error values: returned, never thrown; compared by identity; wrapped for context.
//
// An empty Error means "no error". A non-empty one is a cheap shared handle on an immutable node,
// so copies compare equal by identity (Is). Sentinels are made once with NewError and kept in a
// global; Wrap adds context ("context: cause") and Is/As see through any depth of wrapping and
// through the members of a collection.
#pragma once

#include <any>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace ostrel {

class [[nodiscard]] Error {
public:
  Error() = default;

  explicit operator bool() const { return node_ != nullptr; }

  // The full text of the error; "" for no error.
  const std::string& Text() const;

  // What this error wraps (empty when it wraps nothing).
  Error Unwrap() const;

  // The members of a collection (empty for any other error).
  const std::vector<Error>& Members() const;

  friend Error NewError(std::string text);
  friend Error Wrap(std::string_view context, Error cause);
  friend Error WrapText(std::string text, Error cause);
  template <class T>
  friend Error NewTypedError(std::string text, T payload, Error cause);
  friend bool Is(const Error& e, const Error& target);
  template <class T>
  friend const T* As(const Error& e);
  friend class ErrorCollection;

private:
  struct Node;

  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

  const Node* node() const { return node_.get(); }

  std::shared_ptr<const Node> node_;
};

struct Error::Node {
  std::string text;
  Error cause;
  std::vector<Error> members;
  std::any payload;
};

// A new error with its own identity.
Error NewError(std::string text);

// "context: cause"; Is and As see the cause through it. An empty cause gives an empty error.
Error Wrap(std::string_view context, Error cause);

// An error with the given full text that still wraps cause (for texts where the cause's text
// does not come last). An empty cause gives a plain new error.
Error WrapText(std::string text, Error cause);

// An error carrying a typed payload that As<T> finds, wrapping cause.
template <class T>
Error NewTypedError(std::string text, T payload, Error cause) {
  return Error(std::make_shared<const Error::Node>(
      Error::Node{std::move(text), std::move(cause), {}, std::any(std::move(payload))}));
}

// An error carrying a typed payload that As<T> finds, wrapping nothing.
template <class T>
Error NewTypedError(std::string text, T payload) {
  return NewTypedError(std::move(text), std::move(payload), Error());
}

// True when e is target, or wraps it, or is a collection with a member that Is target.
// An empty target matches only an empty e.
bool Is(const Error& e, const Error& target);

// The first payload of type T found in e, its causes and its members; nullptr if none.
template <class T>
const T* As(const Error& e) {
  if (!e) {
    return nullptr;
  }
  if (const T* p = std::any_cast<T>(&e.node()->payload)) {
    return p;
  }
  if (const T* p = As<T>(e.node()->cause)) {
    return p;
  }
  for (const Error& m : e.node()->members) {
    if (const T* p = As<T>(m)) {
      return p;
    }
  }
  return nullptr;
}

// Several independent errors gathered into one. Add is safe from several threads; the joined
// text lists the members' texts in the order they were added, separated by "\n".
class ErrorCollection {
public:
  void Add(Error e);
  bool Empty() const;
  std::size_t Size() const;
  // No error when nothing was added; otherwise one error whose members are the added ones.
  Error ToError() const;

private:
  mutable std::mutex mu_;
  std::vector<Error> errs_; // guarded by mu_
};

// A failed operating-system call on a path, worded like the platform's conventional texts:
// "open /x: no such file or directory".
struct PathError {
  std::string op;
  std::string path;
  int err = 0; // errno
};

// The conventional lower-case text of an errno value ("no such file or directory").
std::string ErrnoText(int err);

// An error for a failed call "op" on "path" with errno err, carrying a PathError payload.
Error NewPathError(std::string_view op, std::string_view path, int err);

// An error for a failed call without a path ("op: text of err"), carrying the errno as int.
Error NewSysError(std::string_view op, int err);

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for returning an error from a function that returns Result<T>.
inline std::unexpected<Error> Fail(Error e) {
  return std::unexpected<Error>(std::move(e));
}

} // namespace ostrel
