/*
 * Checks ReadFile against files written into a fresh temporary directory for each test. Contents
 * must come back byte for byte, and failures must name the failing call and path in the platform's
 * wording.
 */
#include "lib/base/file.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace ostrel {
namespace {

class ReadFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place with a unique suffix and creates the directory, so tmpl
    // holds the new path afterwards.
    char tmpl[] = "/tmp/ostrel-file-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }

  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string write(const std::string& name, const std::string& content) {
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::string dir;
};

TEST_F(ReadFileTest, ReturnsEveryByte) {
  // Longer than one read, with NUL and non-UTF-8 bytes that a text reader might drop.
  std::string big;
  for (int i = 0; big.size() < 200000; ++i) {
    big += static_cast<char>(i % 256);
  }
  // The six-byte case is built with an explicit length because its embedded NUL would otherwise
  // end the literal after one byte.
  const std::string cases[] = {"", std::string("a\0b\r\n\xff", 6), big};
  for (const std::string& content : cases) {
    SCOPED_TRACE(content.size());
    auto got = ReadFile(write("f", content));
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, content);
  }
}

TEST_F(ReadFileTest, ErrorsNameTheOperationAndPath) {
  auto missing = ReadFile(dir + "/missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open " + dir + "/missing: no such file or directory");

  // A directory opens but cannot be read.
  auto directory = ReadFile(dir);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().Text(), "read " + dir + ": is a directory");
}

} // namespace
} // namespace ostrel
