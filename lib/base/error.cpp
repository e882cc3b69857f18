/*
 * Implements the Error handle's accessors, the ways to build errors (plain, wrapped, typed), the
 * identity search Is, a mutex-guarded collection and errno texts. An empty Error has no node, so
 * the accessors fall back to static empty values. Wrap and WrapText store the cause inside the new
 * node so Is and As can walk down the chain. ToError copies the collected errors into a node's
 * members so both searches reach each one.
 */
#include "lib/base/error.hpp"

#include <cctype>
#include <cstring>

namespace ostrel {

namespace {
// Static empties let Text and Members return references that outlive the call even for an empty
// Error.
const std::string kEmpty;
const std::vector<Error> kNoMembers;
} // namespace

const std::string& Error::Text() const {
  return node_ ? node_->text : kEmpty;
}

Error Error::Unwrap() const {
  return node_ ? node_->cause : Error();
}

const std::vector<Error>& Error::Members() const {
  return node_ ? node_->members : kNoMembers;
}

Error NewError(std::string text) {
  return Error(std::make_shared<const Error::Node>(Error::Node{std::move(text), {}, {}, {}}));
}

Error Wrap(std::string_view context, Error cause) {
  // Wrapping the result of a call that succeeded stays a success instead of becoming an error with
  // the text "context: ".
  if (!cause) {
    return {};
  }
  std::string text(context);
  text += ": ";
  text += cause.Text();
  return Error(
      std::make_shared<const Error::Node>(Error::Node{std::move(text), std::move(cause), {}, {}}));
}

Error WrapText(std::string text, Error cause) {
  return Error(
      std::make_shared<const Error::Node>(Error::Node{std::move(text), std::move(cause), {}, {}}));
}

// Identity is the node pointer, so two NewError calls with the same text never match each other;
// the search goes depth first through the cause chain before the members.
bool Is(const Error& e, const Error& target) {
  if (!target) {
    return !e;
  }
  if (!e) {
    return false;
  }
  if (e.node_ == target.node_) {
    return true;
  }
  if (Is(e.node_->cause, target)) {
    return true;
  }
  // Only errors built by ErrorCollection::ToError have members.
  for (const Error& m : e.node_->members) {
    if (Is(m, target)) {
      return true;
    }
  }
  return false;
}

void ErrorCollection::Add(Error e) {
  if (!e) {
    return;
  }
  std::lock_guard lock(mu_);
  errs_.push_back(std::move(e));
}

bool ErrorCollection::Empty() const {
  std::lock_guard lock(mu_);
  return errs_.empty();
}

std::size_t ErrorCollection::Size() const {
  std::lock_guard lock(mu_);
  return errs_.size();
}

Error ErrorCollection::ToError() const {
  std::lock_guard lock(mu_);
  if (errs_.empty()) {
    return {};
  }
  std::string text;
  for (std::size_t i = 0; i < errs_.size(); ++i) {
    if (i > 0) {
      text += '\n';
    }
    text += errs_[i].Text();
  }
  // errs_ is copied under the lock, so later Adds do not change the returned error; two added
  // errors "a" and "b" give the text "a\nb".
  return Error(std::make_shared<const Error::Node>(Error::Node{std::move(text), {}, errs_, {}}));
}

std::string ErrnoText(int err) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be buf.
  std::string text = strerror_r(err, buf, sizeof buf);
  // Only the first letter is lowered, and not when the second is also a capital, so a message that
  // opens with an acronym keeps it.
  if (!text.empty() && std::isupper(static_cast<unsigned char>(text[0]))
      && !(text.size() > 1 && std::isupper(static_cast<unsigned char>(text[1])))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Error NewPathError(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += ErrnoText(err);
  // The payload keeps op, path and errno apart so callers can read them back with As<PathError>.
  return NewTypedError(std::move(text), PathError{std::string(op), std::string(path), err});
}

Error NewSysError(std::string_view op, int err) {
  std::string text(op);
  text += ": ";
  text += ErrnoText(err);
  // The errno is stored as a plain int payload, found with As<int>.
  return NewTypedError(std::move(text), err);
}

} // namespace ostrel
