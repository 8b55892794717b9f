/*
 * Exercises the cookie and base64 helpers that the HTTP processor builds on. The cookie record's
 * bounded setters, the linked cookie list that add_cookie grows and free_cookie_list releases, the
 * processor's splitting of a Cookie header value, its writing of Set-Cookie lines, and the base64
 * appender on a bounded ovix_fixed_string are each checked here. Each test builds its own objects.
 * A log_capture scoped to the test collects what the code logs, so the exact text, class bits and
 * module of an error can be compared.
 */
#include "ovix/http_cookie.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "log_capture.h"
#include "ovix/base64.h"
#include "ovix/http_data_processor.h"

namespace {

// Flattens a cookie list into a key-to-value map so that tests can compare contents without caring
// about list order. A later record with the same key overwrites the earlier one in the map.
std::map<std::string, std::string> cookie_map(const ovix_http_cookie* list) {
  std::map<std::string, std::string> cookies;
  for (; list; list = list->next) cookies[list->key] = list->value;
  return cookies;
}

// capacity is the field's size including its terminator. For set_key with 64, a text of 63 'k' is
// stored, and a text of 64 'x' is refused with 0.
TEST(HttpCookie, SettersRefuseTextsAsLongAsTheirField) {
  struct field_case {
    const char* name;
    // The setter is reached through a pointer to member and the field through a lambda, so one
    // loop body checks all three setters.
    int (ovix_http_cookie::*set)(const char*);
    char* (*field)(ovix_http_cookie&);
    int capacity;
  };
  const field_case cases[] = {
      {"set_key", &ovix_http_cookie::set_key, [](ovix_http_cookie& c) { return c.key; }, 64},
      {"set_domain", &ovix_http_cookie::set_domain, [](ovix_http_cookie& c) { return c.domain; }, 64},
      {"set_value", &ovix_http_cookie::set_value, [](ovix_http_cookie& c) { return c.value; }, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_capture log;
    ovix_http_cookie cookie;
    const std::string longest(static_cast<size_t>(c.capacity - 1), 'k');
    const std::string too_long(static_cast<size_t>(c.capacity), 'x');
    EXPECT_EQ((cookie.*c.set)(longest.c_str()), 1);
    EXPECT_EQ(c.field(cookie), longest);
    EXPECT_EQ((cookie.*c.set)(too_long.c_str()), 0);
    // A refused text must not leave a partial copy behind: the field still holds the longest text
    // stored just before.
    EXPECT_EQ(c.field(cookie), longest) << "a refused text leaves the field unchanged";
    // Exactly one message is expected, from the refused text only. The stored texts and the null
    // text log nothing. Class bits 2 and module 3 are the values this code logs for the error.
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0].text,
              std::string("Error in ovix_http_cookie::") + c.name + "() - incoming string '" + too_long + "' too long.");
    EXPECT_EQ(log.messages()[0].class_bits, 2u);
    EXPECT_EQ(log.messages()[0].module, 3);
    // A null text is accepted and empties the field rather than being refused.
    EXPECT_EQ((cookie.*c.set)(nullptr), 1);
    EXPECT_STREQ(c.field(cookie), "");
  }
}

// add_cookie matches keys without regard to case. "SESSION" therefore updates the "Session" record
// in place and keeps its first spelling, while taking the new value, domain, max age and secure
// flag. The list ends with two records, not three.
TEST(HttpCookie, AddCookieUpdatesTheRecordWhoseKeyDiffersOnlyInCase) {
  ovix_http_cookie* list = nullptr;
  add_cookie(&list, "Session", "1", "a.example", 60, 0);
  add_cookie(&list, "other", "2", nullptr, 0, 0);
  add_cookie(&list, "SESSION", "3", "b.example", 120, 1);
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->key, "other") << "new records go to the front";
  const ovix_http_cookie* session = list->next;
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->next, nullptr);
  EXPECT_STREQ(session->key, "Session");
  EXPECT_STREQ(session->value, "3");
  EXPECT_STREQ(session->domain, "b.example");
  EXPECT_EQ(session->max_age, 120);
  EXPECT_EQ(session->secure, 1);
  // free_cookie_list releases every record and also sets the head pointer to null.
  free_cookie_list(&list);
  EXPECT_EQ(list, nullptr);
}

TEST(HttpCookie, CookieHeaderValuesAreSplitIntoPairs) {
  struct header_case {
    const char* prefix;
    const char* value;
    int stored;
    std::map<std::string, std::string> cookies;
  };
  // Only the first '=' splits a pair, so "b=x=y" gives b = "x=y". Empty segments between
  // semicolons are skipped, and a name with no '=' is stored with an empty value. "A=1; a=2"
  // stores 2 but leaves one record "A" = "2" through the case-blind update. With a prefix, only
  // names that start with it, in any case, are kept, and the prefix is cut off. So "app" and
  // "other" are dropped, and "APP_user" becomes "user".
  const header_case cases[] = {
      {"", "a=1; b=x=y", 2, {{"a", "1"}, {"b", "x=y"}}},
      {"", "a=1;b=2;;  c", 3, {{"a", "1"}, {"b", "2"}, {"c", ""}}},
      {"", "A=1; a=2", 2, {{"A", "2"}}},
      {"", "lone=", 1, {{"lone", ""}}},
      {"app_", "app_id=7; other=1", 1, {{"id", "7"}}},
      {"app_", "APP_user=x; app=no", 1, {{"user", "x"}}},
      {"", "", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ovix_http_data_processor_oline processor;
    // Written with snprintf so that the prefix always fits the fixed field and ends with a
    // terminator.
    std::snprintf(processor.cookie_prefix, sizeof processor.cookie_prefix, "%s", c.prefix);
    EXPECT_EQ(processor.parse_cookie_header(c.value), c.stored);
    EXPECT_EQ(cookie_map(processor.received_cookies), c.cookies);
    // Cookies parsed from a header carry no attributes: max age 0, not secure, empty domain.
    for (const ovix_http_cookie* k = processor.received_cookies; k; k = k->next) {
      EXPECT_EQ(k->max_age, 0);
      EXPECT_EQ(k->secure, 0);
      EXPECT_STREQ(k->domain, "");
    }
  }
}

TEST(HttpCookie, SetCookieLinesCarryEveryAttribute) {
  ovix_http_data_processor_oline processor;
  // Records are pushed at the front, so "k", added last, is written first. Secure appears only on
  // its line, and Max-Age is written even when it is 0.
  add_cookie(&processor.cookies_to_send, "plain", "v2", "d2", 0, 0);
  add_cookie(&processor.cookies_to_send, "k", "v", "d", 300, 1);
  ovix_fixed_string text;
  processor.add_set_cookie_lines(text);
  EXPECT_STREQ(text.text,
               "Set-Cookie: k=v; Domain=d; Path=/; Max-Age=300; HttpOnly; Secure\r\n"
               "Set-Cookie: plain=v2; Domain=d2; Path=/; Max-Age=0; HttpOnly\r\n");

  // On output the prefix is put before each key, the reverse of parse_cookie_header cutting it
  // off. rfind(..., 0) == 0 is a starts-with test.
  std::snprintf(processor.cookie_prefix, sizeof processor.cookie_prefix, "app_");
  text.clear();
  processor.add_set_cookie_lines(text);
  EXPECT_EQ(std::string(text.text).rfind("Set-Cookie: app_k=v;", 0), 0u);
}

// The text starts as "Basic " to show that the encoding is appended after existing content rather
// than replacing it. The last input holds a NUL byte, so it goes through the overload that takes a
// length.
TEST(Base64, EncodesRfc4648Vectors) {
  const std::pair<std::string, const char*> cases[] = {
      {"", ""},         {"a", "YQ=="},        {"ab", "YWI="},         {"abc", "YWJj"},
      {"f", "Zg=="},    {"fo", "Zm8="},       {"foo", "Zm9v"},        {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"user:pass", "dXNlcjpwYXNz"},
      {std::string("\xff\xfe\x00\x80", 4), "//4AgA=="},
  };
  for (const auto& [input, expected] : cases) {
    ovix_fixed_string text("Basic ");
    EXPECT_EQ(ovix_base64_append(text, reinterpret_cast<const unsigned char*>(input.data()),
                                 static_cast<int>(input.size())),
              1);
    EXPECT_EQ(std::string(text.text), std::string("Basic ") + expected);
  }
  ovix_fixed_string text;
  EXPECT_EQ(ovix_base64_append(text, "abc"), 1);
  EXPECT_STREQ(text.text, "YWJj");
}

// Both overloads refuse a null input with 0 and append nothing. The fixed text holds 5999
// characters. After 5996 filler characters, "a" needs "YQ==" but only "YQ=" fits, and that part
// stays with a result of 0. After 5990 characters, four more fit, and the length becomes 5994.
TEST(Base64, StopsAtTheBoundedTextsEndAndRefusesNull) {
  ovix_fixed_string text;
  EXPECT_EQ(ovix_base64_append(text, static_cast<const char*>(nullptr)), 0);
  EXPECT_EQ(ovix_base64_append(text, nullptr, 3), 0);
  EXPECT_EQ(text.length, 0);

  const std::string filler(5996, '.');
  text.append(filler.c_str());
  EXPECT_EQ(ovix_base64_append(text, "a"), 0) << "only three of four characters fit";
  EXPECT_EQ(text.length, 5999);
  EXPECT_EQ(std::string(text.text).substr(5996), "YQ=");

  ovix_fixed_string roomy;
  roomy.append(std::string(5990, '.').c_str());
  EXPECT_EQ(ovix_base64_append(roomy, "abc"), 1);
  EXPECT_EQ(roomy.length, 5994);
}

}  // namespace
