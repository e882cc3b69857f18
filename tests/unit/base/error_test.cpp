/*
 * Checks Error values. An empty Error means success. Is matches by identity, through Wrap layers
 * and collections, not by text. As finds a typed payload through wraps. Path and system errors
 * print the platform's errno message. ErrorCollection joins its members with newlines and accepts
 * concurrent adds.
 */
#include "lib/base/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace ostrel {
namespace {

// Made once so the tests compare against this exact instance; a second NewError with the same text
// is a different error.
const Error ErrSentinel = NewError("sentinel");

TEST(Error, EmptyMeansNoError) {
  Error e;
  EXPECT_FALSE(e);
  EXPECT_EQ(e.Text(), "");
  EXPECT_TRUE(Is(e, Error()));
  EXPECT_FALSE(Is(e, ErrSentinel));
  // Wrapping an empty Error gives an empty Error, not one that carries only "ctx".
  EXPECT_FALSE(Wrap("ctx", Error()));
}

TEST(Error, IdentityIsSeenThroughWrapsNotThroughEqualText) {
  Error wrapped = Wrap("outer", Wrap("inner", ErrSentinel));
  EXPECT_EQ(wrapped.Text(), "outer: inner: sentinel");
  EXPECT_TRUE(Is(wrapped, ErrSentinel));
  EXPECT_TRUE(Is(ErrSentinel, ErrSentinel));
  EXPECT_FALSE(Is(NewError("sentinel"), ErrSentinel));
  EXPECT_FALSE(Is(ErrSentinel, wrapped));
  // WrapText replaces the whole text, yet Is still finds the wrapped error.
  Error custom = WrapText("a sentinel inside", ErrSentinel);
  EXPECT_EQ(custom.Text(), "a sentinel inside");
  EXPECT_TRUE(Is(custom, ErrSentinel));
}

struct Payload {
  int code;
};

TEST(Error, TypedPayloadFoundThroughWrapsAndCollections) {
  Error typed = NewTypedError("typed", Payload{7});
  ASSERT_NE(As<Payload>(Wrap("ctx", typed)), nullptr);
  EXPECT_EQ(As<Payload>(Wrap("ctx", typed))->code, 7);
  EXPECT_EQ(As<Payload>(ErrSentinel), nullptr);
  EXPECT_EQ(As<int>(typed), nullptr);
  ErrorCollection c;
  c.Add(ErrSentinel);
  c.Add(typed);
  EXPECT_EQ(As<Payload>(c.ToError())->code, 7);
}

TEST(Error, PathErrorsReadLikeThePlatform) {
  Error e = NewPathError("open", "/x", ENOENT);
  EXPECT_EQ(e.Text(), "open /x: no such file or directory");
  ASSERT_NE(As<PathError>(e), nullptr);
  EXPECT_EQ(As<PathError>(e)->err, ENOENT);
  EXPECT_EQ(NewPathError("chown", "/run/ostrel", EPERM).Text(),
            "chown /run/ostrel: operation not permitted");
  EXPECT_EQ(NewSysError("bind", EADDRINUSE).Text(), "bind: address already in use");
}

TEST(ErrorCollection, JoinsInOrderAndIsSafeAcrossThreads) {
  ErrorCollection empty;
  EXPECT_FALSE(empty.ToError());
  empty.Add(Error());
  EXPECT_TRUE(empty.Empty());

  ErrorCollection c;
  c.Add(NewError("a"));
  c.Add(ErrSentinel);
  EXPECT_EQ(c.ToError().Text(), "a\nsentinel");
  EXPECT_TRUE(Is(c.ToError(), ErrSentinel));

  ErrorCollection many;
  // Eight threads each add 100 errors at once. Clearing the vector destroys the jthreads, which
  // joins them, so Size is read only after all 800 adds are done.
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        many.Add(NewError("x"));
      }
    });
  }
  threads.clear();
  EXPECT_EQ(many.Size(), 800u);
}

} // namespace
} // namespace ostrel
