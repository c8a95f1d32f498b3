// The route table of the HTTP server: per method an ordered list of regular expressions over
// the request path, each with its handler. The first full match answers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "platform/base/sync.h"
#include "server/net/http_message.h"

namespace q7::http {

class CConnection;
// A route handler or a write continuation; empty stands for none.
using RouteHandler = std::function<void(CConnection&)>;

class CDispatcher {
 public:
  // Longer paths match no route: the regex matcher recurses per character and would run out
  // of stack on a path of a few ten thousand bytes.
  static constexpr std::size_t kMaxPathLength = 4096;

  // `handlerWaitMs` bounds WaitForHandlers.
  explicit CDispatcher(std::uint32_t handlerWaitMs = 60000);
  CDispatcher(const CDispatcher&) = delete;
  CDispatcher& operator=(const CDispatcher&) = delete;

  // Patterns are held to the same bound: compiling recurses per element too. No longer pattern
  // could match a path of at most kMaxPathLength but one of repeats, which routes never use.
  static constexpr std::size_t kMaxPatternLength = kMaxPathLength;

  // Compiles the pattern (ECMAScript, case-sensitive) and appends the route. Throws
  // std::regex_error for a bad pattern, std::length_error for one above kMaxPatternLength
  // and std::out_of_range for a method outside 0-2; nothing is added then.
  void Add(std::int32_t method, const std::string& pattern, RouteHandler handler);
  // Drops every route of the method whose pattern text equals this one; other methods stay.
  void Remove(std::int32_t method, const std::string& pattern);
  // The handler of the first route matching the whole path, its groups stored in the request
  // as captures; empty when none matches. Every call is followed by HandlerDone, told whether it gave
  // a handler, once the caller's copy of it is gone (what the handler holds is let go before a waiter
  // hears that no handler runs).
  RouteHandler Dispatch(CServerRequest& request);
  void HandlerDone(bool dispatched);
  // Counts work a handler handed off as a running handler, until its HandlerDone(true).
  void HandlerBusy();
  // True once no handler (nor work one handed off) is running, false after the wait bound.
  bool WaitForHandlers();

  // The literal text every path a pattern can match starts with (empty when it cannot tell).
  static std::string LiteralPrefix(const std::string& pattern);

 private:
  struct Route {
    RouteHandler handler;
    std::regex pattern;
    std::string text;
    std::string prefix;
  };

  std::vector<Route> m_routes[kMethodCount];
  std::mutex m_lock;
  std::atomic<std::int32_t> m_inFlight{0};
  plat::Event m_idle{true, true};
  const std::uint32_t m_handlerWaitMs;
};

}  // namespace q7::http
