/*
 * Fetches one request and follows HTTP redirects up to tvu_most_redirects, returning the last
 * response's headers with a failure kind and a one-line cause. Each hop resolves its host through
 * a per-fetch name cache and uses the caller's downloader while it stays on the starting server
 * with that connection free, otherwise a second downloader with the same settings. A redirect is
 * refused when tvu_resolve_redirect rejects it, when it drops from https to http, or when it
 * returns to an address already asked. tvu_fetch_failure_of and tvu_decide_fetch_retry turn a
 * response into a failure kind and a retry decision.
 */
#include "talvex/redirecting_fetch.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "ovix/log.h"
#include "talvex/redirect_target.h"

namespace {

// Folds ASCII case only and walks two NUL-terminated strings; true only when both end at the same
// place.
bool equal_nocase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
    if (!x) return true;
  }
}

// The host names of one fetch and their addresses, each looked up once.
class name_lookups {
 public:
  // Seeds the cache with an address the caller already holds, so that host is not looked up again.
  void add(const char* host_name, const ovix_ipv4_address& address) { known_.push_back({host_name, address, 1}); }
  // 1 with the address; 0 when the name did not resolve (now or before).
  int resolve(const char* host_name, ovix_ipv4_address* address) {
    for (const entry& e : known_) {
      // Names match without case, and a failed lookup is cached too, so a name that did not
      // resolve is not tried again in the same fetch.
      if (equal_nocase(e.host_name.c_str(), host_name)) {
        *address = e.address;
        return e.resolved;
      }
    }
    entry fresh{host_name, ovix_ipv4_address{}, 0};
    fresh.resolved = ovix_resolve_ipv4_address(host_name, &fresh.address) ? 1 : 0;
    known_.push_back(fresh);
    *address = fresh.address;
    return fresh.resolved;
  }

 private:
  struct entry {
    std::string host_name;
    ovix_ipv4_address address;
    int resolved;
  };
  std::vector<entry> known_;
};

// A second downloader with the first one's settings, for hops to another server.
void copy_settings(const ovix_http_downloader& from, ovix_http_downloader& to) {
  // Copies callbacks, limits, observers and request headers but no connection, which
  // set_connection gives each hop before it downloads.
  to.download_data_callback = from.download_data_callback;
  to.download_progress_callback = from.download_progress_callback;
  to.callback_user_data = from.callback_user_data;
  to.low_speed_limit_bytes = from.low_speed_limit_bytes;
  to.low_speed_window_ms = from.low_speed_window_ms;
  to.maximum_body_length = from.maximum_body_length;
  to.body_observer = from.body_observer;
  to.body_observer_user_data = from.body_observer_user_data;
  to.head_observer = from.head_observer;
  to.head_observer_user_data = from.head_observer_user_data;
  to.extra_header_lines = from.extra_header_lines;
  to.partial_content_wanted = from.partial_content_wanted;
}

// Text a server sent, fit for one line: printable ASCII, at most limit bytes.
std::string printable(const char* text, size_t limit) {
  std::string result;
  // Bytes outside printable ASCII become '?'; with a limit of 3, "ab\ncd" gives "ab?...".
  for (const char* p = text; *p && result.size() < limit; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    result += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  if (std::strlen(text) > limit) result += "...";
  return result;
}

std::string without_final_period(const char* text) {
  // Trailing periods and blanks are stripped so " for ..." can follow without doubled punctuation.
  std::string result = text;
  while (!result.empty() && (result.back() == '.' || result.back() == ' ')) result.pop_back();
  return result;
}

// What the last response or its failure says, without the address.
std::string describe_response(const ovix_http_response& response) {
  std::string what;
  if (response.outcome == ovix_http_outcome::failed) {
    switch (response.failure) {
      case ovix_http_failure::low_speed:
        what = "too slow: " + without_final_period(response.reason);
        {
          // Only the part of the reason before ", giving up" is kept.
          const size_t giving_up = what.find(", giving up");
          if (giving_up != std::string::npos) what.erase(giving_up);
        }
        break;
      case ovix_http_failure::connection_closed:
        what = "the server closed the connection before the response was complete";
        break;
      case ovix_http_failure::connection_reset:
        what = "the connection was reset before the response was complete";
        break;
      case ovix_http_failure::protocol:
        what = "the response broke the protocol";
        break;
      default:
        // Other failures keep the downloader's reason, with a fixed text when it is empty.
        what = without_final_period(response.reason);
        if (what.empty()) what = "the download failed";
        break;
    }
  } else {
    char status[16];
    std::snprintf(status, sizeof status, "%d", response.status_code);
    what = std::string("the server answered ") + status;
    // The reason phrase comes from the server, so it is cut to 64 printable bytes.
    if (response.reason_phrase[0]) what += " " + printable(response.reason_phrase, 64);
  }
  // The bytes were taken as sent; a label the server put on them may explain
  // what went wrong.
  const char* encoding = response.content_encoding;
  // An empty or "identity" encoding adds nothing to the text.
  if (encoding[0] && !equal_nocase(encoding, "identity")) {
    what += " (sent with Content-Encoding: " + printable(encoding, 40) + ")";
  }
  return what;
}

const char* redirect_refusal_text(int refusal) {
  switch (refusal) {
    case tvu_redirect_other_scheme:
      return "a redirect to a scheme other than http and https";
    case tvu_redirect_bad_authority:
      return "a redirect to a server address the updater cannot use";
    default:
      return "a redirect without a usable Location";
  }
}

}  // namespace

tvu_fetch_result tvu_fetch_following_redirects(ovix_http_downloader& downloader, const tvu_fetch_request& request) {
  tvu_fetch_result result;
  name_lookups names;
  // The caller's address serves the starting host; every other host is resolved on first use.
  if (request.resolved) names.add(request.server->host_name, *request.resolved);
  std::unique_ptr<ovix_http_downloader> away;  // hops to another server
  std::vector<tvu_request_address> asked;
  tvu_request_address address{*request.server, request.target};
  // Headers and the partial-content choice are set on the starting downloader before any hop, so
  // copy_settings passes them to the second downloader too.
  downloader.extra_header_lines = request.extra_header_lines;
  downloader.partial_content_wanted = request.partial_content_wanted;
  for (;;) {
    asked.push_back(address);
    // Messages name the first target alone, or the current URL together with the first target it
    // came from.
    const std::string where = asked.size() == 1 ? address.target
                                                : tvu_describe_request_address(address) + " (redirected from " +
                                                      asked.front().target + ")";
    const char* host = address.server.host_name;
    ovix_ipv4_address resolved{};
    if (!names.resolve(host, &resolved)) {
      result.cause = std::string("the name ") + host + " could not be resolved for " + where;
      result.failure = tvu_fetch_failure::name_lookup;
      return result;
    }
    ovix_http_downloader* hop = &downloader;
    // The next fetch's request, sent ahead on the starting connection, keeps
    // it busy until that fetch reads its answer: later hops go elsewhere.
    const bool starting_connection_busy = request.target_ahead && asked.size() > 1;
    if (starting_connection_busy || !tvu_same_server(address.server, *request.server)) {
      // The second downloader is created once and reused for every later hop that cannot use the
      // starting connection.
      if (!away) {
        away.reset(new ovix_http_downloader);
        copy_settings(downloader, *away);
      }
      hop = away.get();
    }
    hop->set_connection(resolved, address.server.port, address.server.use_tls);
    // Only the first request goes to the server the next fetch starts at.
    hop->path_ahead = asked.size() == 1 && hop == &downloader ? request.target_ahead : nullptr;
    const int complete = request.destination_file
                             ? hop->download(host, address.target.c_str(), request.destination_file)
                             : hop->download(host, address.target.c_str());
    const ovix_http_response& response = hop->last_response();
    // Headers are copied after every hop, so the result always describes the last response, a
    // redirect included.
    result.status_code = response.status_code;
    result.announced_bytes = response.content_length;
    result.received_bytes = response.received_bytes;
    result.etag = response.etag;
    result.last_modified = response.last_modified;
    result.date = response.date;
    result.retry_after = response.retry_after;
    result.content_range = response.content_range;
    if (complete) {
      result.complete = 1;
      return result;
    }
    // Anything other than a complete download or a redirect ends the fetch with the mapped
    // failure.
    if (response.outcome != ovix_http_outcome::redirected) {
      result.cause = describe_response(response) + " for " + where;
      result.failure = tvu_fetch_failure_of(response);
      return result;
    }
    result.redirected = 1;
    // A redirect that cannot be followed is the server's lasting answer.
    result.failure = tvu_fetch_failure::protocol;
    // asked includes the hop just made, so exactly tvu_most_redirects redirects are followed; with
    // a limit of 5, the sixth redirect response ends the fetch.
    if (asked.size() > static_cast<size_t>(tvu_most_redirects)) {
      result.failure = tvu_fetch_failure::too_many_redirects;
      char text[64];
      std::snprintf(text, sizeof text, "more than %d redirects", tvu_most_redirects);
      result.cause = std::string(text) + " for " + where;
      return result;
    }
    tvu_request_address next;
    const int refusal = tvu_resolve_redirect(address, response.location, &next);
    if (refusal != tvu_redirect_accepted) {
      result.cause = redirect_refusal_text(refusal);
      // The raw Location is quoted, cut to 200 printable bytes, whenever one was sent.
      if (response.location[0]) result.cause += " (" + printable(response.location, 200) + ")";
      result.cause += " for " + where;
      return result;
    }
    // TLS vouched for the answer so far; plain HTTP could be anybody's.
    if (address.server.use_tls && !next.server.use_tls) {
      result.cause = "a redirect from https to http (" + printable(tvu_describe_request_address(next).c_str(), 200) +
                     ") for " + where;
      return result;
    }
    // Comparing with every earlier address, the first included, catches loops of any length, not
    // only a redirect to itself.
    for (const tvu_request_address& earlier : asked) {
      if (tvu_same_request_address(earlier, next)) {
        result.cause = "a redirect loop (back to " + printable(tvu_describe_request_address(next).c_str(), 200) +
                       ") for " + where;
        return result;
      }
    }
    // The downloader has just logged the redirect as a failed download: say
    // that it is followed.
    char status[16];
    std::snprintf(status, sizeof status, "%d", response.status_code);
    const std::string followed = std::string("Following the redirect (") + status + ") to " +
                                 printable(tvu_describe_request_address(next).c_str(), 300) + ".";
    ovix_log_message(followed.c_str(), ovix_log_operation, ovix_module_downloader);
    // The loop continues with the resolved address; result.redirected stays set for the rest of
    // the fetch.
    address = next;
  }
}

// A response that arrived but was neither complete nor followed counts as a server status; a none
// or protocol failure maps to protocol.
tvu_fetch_failure tvu_fetch_failure_of(const ovix_http_response& response) {
  if (response.outcome != ovix_http_outcome::failed) return tvu_fetch_failure::server_status;
  switch (response.failure) {
    case ovix_http_failure::connect_timed_out:
      return tvu_fetch_failure::connect_timed_out;
    case ovix_http_failure::connect_failed:
      return tvu_fetch_failure::connect_failed;
    case ovix_http_failure::tls_verification:
      return tvu_fetch_failure::tls_verification;
    case ovix_http_failure::tls_failed:
      return tvu_fetch_failure::tls_failed;
    case ovix_http_failure::send_timed_out:
      return tvu_fetch_failure::send_timed_out;
    case ovix_http_failure::send_failed:
      return tvu_fetch_failure::send_failed;
    case ovix_http_failure::connection_closed:
      return tvu_fetch_failure::connection_closed;
    case ovix_http_failure::connection_reset:
      return tvu_fetch_failure::connection_reset;
    case ovix_http_failure::low_speed:
      return tvu_fetch_failure::low_speed;
    case ovix_http_failure::out_of_memory:
      return tvu_fetch_failure::out_of_memory;
    case ovix_http_failure::body_too_long:
      // A body_too_long failure is reported as a size mismatch.
      return tvu_fetch_failure::size_mismatch;
    case ovix_http_failure::sink_refused:
    case ovix_http_failure::file_failed:
      return tvu_fetch_failure::write_failed;
    case ovix_http_failure::misuse:
      return tvu_fetch_failure::misuse;
    case ovix_http_failure::none:
    case ovix_http_failure::protocol:
      break;
  }
  return tvu_fetch_failure::protocol;
}

tvu_retry_decision tvu_decide_fetch_retry(const tvu_fetch_result& result, int retries_done, int64_t now_seconds) {
  tvu_failed_fetch failed;
  failed.failure = result.failure;
  failed.status_code = result.status_code;
  // Empty header strings are passed on as null pointers, not as empty text.
  failed.retry_after = result.retry_after.empty() ? nullptr : result.retry_after.c_str();
  failed.date = result.date.empty() ? nullptr : result.date.c_str();
  failed.now_seconds = now_seconds;
  return tvu_decide_retry(failed, retries_done);
}

// Builds the same wording the fetch loop uses when a name does not resolve for a first hop.
std::string tvu_unresolved_cause(const char* host_name, const char* target) {
  return std::string("the name ") + host_name + " could not be resolved for " + target;
}
