#include "server/net/dispatcher.h"

#include <mutex>
#include <regex>
#include <stdexcept>
#include <string_view>

namespace q7::http {

namespace {

void CheckMethod(std::int32_t method) {
  if (method < 0 || method >= kMethodCount) throw std::out_of_range("HTTP method index " + std::to_string(method));
}

// Compiling a pattern fills the global locale's character cache, which the standard library leaves
// unsynchronised: servers and outputs register routes from several threads, so one compiles at a time.
std::regex CompilePattern(const std::string& pattern) {
  static std::mutex compiling;
  std::lock_guard lock(compiling);
  return std::regex(pattern, std::regex::ECMAScript);
}

}  // namespace

CDispatcher::CDispatcher(std::uint32_t handlerWaitMs) : m_handlerWaitMs(handlerWaitMs) {}

std::string CDispatcher::LiteralPrefix(const std::string& pattern) {
  // An alternative may start anywhere, so a pattern with "|" has no common prefix.
  if (pattern.find('|') != std::string::npos) return {};
  constexpr std::string_view kMeta = "^$\\.*+?()[]{}";
  constexpr std::string_view kQuantifiers = "*+?{";
  const std::size_t end = pattern.find_first_of(kMeta);
  if (end == std::string::npos) return pattern;
  std::size_t size = end;
  // A quantifier applies to the character before it, which may then be absent.
  if (kQuantifiers.find(pattern[end]) != std::string_view::npos && size > 0) --size;
  return pattern.substr(0, size);
}

void CDispatcher::Add(std::int32_t method, const std::string& pattern, RouteHandler handler) {
  CheckMethod(method);
  if (pattern.size() > kMaxPatternLength)
    throw std::length_error("route pattern of " + std::to_string(pattern.size()) + " bytes");
  Route route{std::move(handler), CompilePattern(pattern), pattern, LiteralPrefix(pattern)};
  std::lock_guard lock(m_lock);
  m_routes[method].push_back(std::move(route));
}

void CDispatcher::Remove(std::int32_t method, const std::string& pattern) {
  CheckMethod(method);
  std::lock_guard lock(m_lock);
  std::erase_if(m_routes[method], [&](const Route& r) { return r.text == pattern; });
}

RouteHandler CDispatcher::Dispatch(CServerRequest& request) {
  m_idle.Reset();
  const std::int32_t method = request.GetMethod();
  if (method < 0 || method >= kMethodCount) return {};
  const std::string& full = request.GetPath();
  const std::string path = full.substr(0, full.find('\0'));
  if (path.size() > kMaxPathLength) return {};
  std::smatch match;
  std::lock_guard lock(m_lock);
  for (const Route& route : m_routes[method]) {
    if (!path.starts_with(route.prefix)) continue;
    if (!std::regex_match(path, match, route.pattern)) continue;
    m_inFlight.fetch_add(1);
    for (std::size_t i = 1; i < match.size(); ++i) request.AddCapture(match[i].matched ? match[i].str() : std::string());
    return route.handler;
  }
  return {};
}

void CDispatcher::HandlerDone(bool dispatched) {
  std::int32_t left = m_inFlight.load();
  if (dispatched) left = m_inFlight.fetch_sub(1) - 1;
  if (left == 0) m_idle.Set();
}

void CDispatcher::HandlerBusy() {
  m_idle.Reset();
  m_inFlight.fetch_add(1);
}

bool CDispatcher::WaitForHandlers() { return m_idle.Wait(m_handlerWaitMs); }

}  // namespace q7::http
