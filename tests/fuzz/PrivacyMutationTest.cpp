// Bounded random mutation of real inputs through the privacy tools' fuzz
// targets, under the address and undefined-behaviour checkers (see
// MutationTest.cpp).
#include <gtest/gtest.h>

#include <string>

#include "tests/fuzz/SuiteFuzzTargets.h"
#include "tests/support/include/MutationRounds.h"

namespace {

using mutation::Bytes;
using mutation::RunMutations;

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(SuiteFuzzMutationTest, CookiesTxtFiles) {
  const std::string file =
      "# Netscape HTTP Cookie File\r\n# This is a generated file!  Do not edit.\r\n\r\n"
      ".example.org\tTRUE\t/\tFALSE\t2145916800\tsession\tabc123\r\n"
      "#HttpOnly_www.example.net\tFALSE\t/app\tTRUE\t0\tid\t\"q=1; r\"\r\n"
      "not a cookie line\n\t\t\n"
      "host\tFALSE\t/\tFALSE\t1\tname\n";
  RunMutations(
      {BytesOf(file), BytesOf("a\tb\tc\td\te\tf\tg")}, 200,
      [](const Bytes& b) { return FuzzCookiesTxt(b.data(), b.size()); }, "suite_cookies_txt_fuzzer");
}

}  // namespace
