/*
 * Keeps cookies as a singly linked list of fixed-size records and writes them out as Set-Cookie
 * header lines. Each text field is set through a bounded copy that refuses and logs any string
 * that does not fit with its terminator, leaving the field unchanged. add_cookie updates the entry
 * whose key matches case-insensitively, or pushes a new one at the head; free_cookie_list deletes
 * every node and leaves the list pointer null.
 */
#include "ovix/http_cookie.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "ovix/fixed_string.h"
#include "ovix/http_data_processor.h"
#include "ovix/log.h"
#include "ovix/words.h"

namespace {

// Returns 1 after copying, or 0 when strlen(text) >= capacity; for example, a capacity of 8 takes
// at most 7 characters.
int set_bounded(char* field, int capacity, const char* text, const char* operation) {
  if (!text) text = "";
  if (std::strlen(text) >= static_cast<size_t>(capacity)) {
    ovix_fixed_string message("Error in ovix_http_cookie::");
    message.append(operation).append("() - incoming string '").append(text).append("' too long.");
    ovix_log_message(message.text, ovix_log_operation, ovix_module_http);
    return 0;
  }
  std::strcpy(field, text);
  return 1;
}

}  // namespace

int ovix_http_cookie::set_key(const char* text) { return set_bounded(key, key_capacity, text, "set_key"); }

int ovix_http_cookie::set_domain(const char* text) {
  return set_bounded(domain, domain_capacity, text, "set_domain");
}

int ovix_http_cookie::set_value(const char* text) { return set_bounded(value, value_capacity, text, "set_value"); }

void add_cookie(ovix_http_cookie** list, const char* key, const char* value, const char* domain, int max_age,
                int secure) {
  ovix_http_cookie* cookie = *list;
  while (cookie && !words_equal_nocase(cookie->key, key ? key : "")) cookie = cookie->next;
  // A new cookie is linked in before its key is set, so a key refused by set_key still leaves the
  // node in the list.
  if (!cookie) {
    cookie = new (std::nothrow) ovix_http_cookie;
    if (!cookie) return;
    cookie->next = *list;
    *list = cookie;
    cookie->set_key(key);
  }
  cookie->set_value(value);
  cookie->set_domain(domain);
  cookie->secure = secure;
  cookie->max_age = max_age;
}

void free_cookie_list(ovix_http_cookie** list) {
  while (*list) {
    ovix_http_cookie* cookie = *list;
    *list = cookie->next;
    delete cookie;
  }
}

void ovix_http_data_processor_oline::add_set_cookie_lines(ovix_fixed_string& text) {
  for (const ovix_http_cookie* cookie = cookies_to_send; cookie; cookie = cookie->next) {
    char max_age[32];
    std::snprintf(max_age, sizeof max_age, " Max-Age=%d;", cookie->max_age);
    // Every line gets Path=/ and HttpOnly, with cookie_prefix placed before the key; Secure is
    // added only when the cookie's flag is set.
    ovix_fixed_string line("Set-Cookie: ");
    line.append(cookie_prefix).append(cookie->key).append("=").append(cookie->value).append(";");
    line.append(" Domain=").append(cookie->domain).append(";").append(" Path=/;").append(max_age);
    line.append(" HttpOnly");
    if (cookie->secure) line.append("; Secure");
    line.append("\r\n");
    text.append(line.text);
  }
}
