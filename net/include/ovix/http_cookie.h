// A cookie record and the list operations that the HTTP message processor uses
// for received Cookie headers and for the Set-Cookie lines it writes.
#pragma once

struct ovix_http_cookie {
  static constexpr int key_capacity = 64;
  static constexpr int domain_capacity = 64;
  static constexpr int value_capacity = 256;

  ovix_http_cookie* next = nullptr;
  int secure = 1;     // write "; Secure" in its Set-Cookie line
  int max_age = 300;  // seconds
  char key[key_capacity] = {};
  char domain[domain_capacity] = {};
  char value[value_capacity] = {};

  // 1 when stored (null stores the empty text); 0, with a message, when the
  // text has as many characters as the field or more. A refused text leaves
  // the field unchanged.
  int set_key(const char* text);
  int set_domain(const char* text);
  int set_value(const char* text);
};

// Makes the list hold a cookie of that key (matched ignoring ASCII case; a new
// record goes to the front) with the given value, domain, max age and flag.
void add_cookie(ovix_http_cookie** list, const char* key, const char* value, const char* domain, int max_age,
                int secure);

// Frees every record of the list and leaves it empty.
void free_cookie_list(ovix_http_cookie** list);
