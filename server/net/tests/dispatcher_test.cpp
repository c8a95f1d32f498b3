/*
 * Checks the route table end to end: a request line is parsed by the real parser into a
 * CServerRequest, the dispatcher picks a handler for it, and the handler's Tag tells which route
 * answered. Handlers are never called here, only identified. Each dispatch is paired with a
 * HandlerDone, since the dispatcher counts handlers in flight and the last test reads that count
 * through WaitForHandlers.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>
#include <locale>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "server/net/dispatcher.h"
#include "server/net/message_parser.h"

using namespace q7::http;

namespace {

// A handler that says which route it came from.
struct Tag {
  int id;
  void operator()(CConnection&) const {}
};

// Gives 0 for no match, so the ids of routes start at 1. target<Tag>() is null for a callable of
// another type: add nothing but Tags in these tests.
int IdOf(const RouteHandler& h) { return h ? h.target<Tag>()->id : 0; }

void Parse(CServerRequest& request, const std::string& method, const std::string& target) {
  CParser parser(&request, CParser::Mode::request);
  const std::string raw = method + " " + target + " HTTP/1.0\r\n\r\n";
  // The blank line ends a message without Content-Length, so the parse completes in one call for
  // PUT and POST too. A failed ASSERT leaves only this helper, not the test; the target is cut to
  // 80 characters because some tests send tens of thousands.
  ASSERT_EQ(parser.Execute(raw.data(), raw.size()), ParseResult::complete) << target.substr(0, 80);
}

// Dispatches and ends the dispatch; gives the route's id and the captures.
int Route(CDispatcher& d, const std::string& method, const std::string& target,
          std::vector<std::string>* captures = nullptr) {
  CServerRequest request;
  Parse(request, method, target);
  RouteHandler h = d.Dispatch(request);
  // Told whether a route matched, because a dispatch without a match was not counted and must not
  // lower the count.
  d.HandlerDone(static_cast<bool>(h));
  if (captures) *captures = request.GetCaptures();
  return IdOf(h);
}

}  // namespace

TEST(Dispatcher, MatchesWholePathsOfTheRightMethod) {
  CDispatcher d;
  d.Add(eGet, "/ui/Items", Tag{1});
  d.Add(eGet, "/ui/Server", Tag{2});
  d.Add(eGet, "/js/(.*)", Tag{3});
  // The name is encoded in the pattern because paths are matched as they arrive, still encoded:
  // "car 1" is the route "car%201".
  d.Add(eGet, "/control/" + UrlEncode("car 1") + "/image/([0-9]+)/([0-9]+)", Tag{4});
  d.Add(eGet, "/control/metadata/([a-fA-F0-9]+)", Tag{5});
  d.Add(ePut, "/ui/Put", Tag{6});
  // A group that takes no part in the match still yields a capture, an empty one: "/opt" gives
  // {""}.
  d.Add(eGet, "/opt(/x)?", Tag{7});
  d.Add(eDelete, "/a|/b", Tag{8});
  d.Add(ePost, "/ui/Post", Tag{9});
  struct Case {
    const char* method;
    std::string path;
    int id;
    std::vector<std::string> captures;
  };
  const std::vector<Case> cases = {
      {"GET", "/ui/Items", 1, {}},
      {"GET", "/ui/Items?x=1", 1, {}},
      {"GET", "/ui/Items/", 0, {}},
      {"GET", "/ui/items", 0, {}},
      {"GET", "/ui/Server", 2, {}},
      {"GET", "/ui/Server/", 0, {}},
      {"GET", "/ui/Serverx", 0, {}},
      {"GET", "/x/ui/Server", 0, {}},
      {"GET", "/js/lib/require.js", 3, {"lib/require.js"}},
      {"GET", "/js", 0, {}},
      {"GET", "/a/js/x", 0, {}},
      {"GET", "/control/car%201/image/12/345", 4, {"12", "345"}},
      {"GET", "/control/car%201/image/12/", 0, {}},
      {"GET", "/control/metadata/0aF9", 5, {"0aF9"}},
      {"GET", "/ui/Put", 0, {}},
      {"PUT", "/ui/Put", 6, {}},
      {"PUT", "/ui/Items", 0, {}},
      {"POST", "/ui/Items", 0, {}},  // a POST meets POST routes only
      {"POST", "/ui/Post", 9, {}},
      {"GET", "/ui/Post", 0, {}},
      {"HEAD", "/ui/Items", 1, {}},  // a GET that is answered without its body
      {"OPTIONS", "/ui/Items", 0, {}},
      {"GET", "/opt", 7, {""}},
      {"GET", "/opt/x", 7, {"/x"}},
      {"DELETE", "/b", 8, {}},
      {"GET", "/b", 0, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> captures;
    EXPECT_EQ(Route(d, c.method, c.path, &captures), c.id) << c.method << " " << c.path;
    EXPECT_EQ(captures, c.captures) << c.method << " " << c.path;
  }
}

TEST(Dispatcher, EqualPatternsFirstAnswersRemoveDropsAll) {
  CDispatcher d;
  d.Add(eGet, "/same", Tag{1});
  d.Add(eGet, "/same", Tag{2});
  d.Add(ePut, "/same", Tag{3});
  EXPECT_EQ(Route(d, "GET", "/same"), 1);
  // One call drops both GET routes; had it dropped only the first, the next request would get 2.
  // The PUT route with the same pattern stays.
  d.Remove(eGet, "/same");
  EXPECT_EQ(Route(d, "GET", "/same"), 0);
  EXPECT_EQ(Route(d, "PUT", "/same"), 3);
  d.Remove(eGet, "/none");  // unknown: nothing happens
  EXPECT_EQ(Route(d, "PUT", "/same"), 3);
}

TEST(Dispatcher, RefusesBadPatternsAndMethods) {
  CDispatcher d;
  EXPECT_THROW(d.Add(eGet, "/bad(", Tag{1}), std::regex_error);
  EXPECT_THROW(d.Add(kMethodCount, "/x", Tag{1}), std::out_of_range);
  EXPECT_THROW(d.Add(-1, "/x", Tag{1}), std::out_of_range);
  EXPECT_THROW(d.Remove(kMethodCount, "/x"), std::out_of_range);
  // Compiling recurses per element of the pattern: one longer than any path we match is refused.
  EXPECT_THROW(d.Add(eGet, "/" + std::string(CDispatcher::kMaxPatternLength, 'n'), Tag{1}), std::length_error);
  d.Add(eGet, "/" + std::string(CDispatcher::kMaxPatternLength - 1, 'n'), Tag{3});
  EXPECT_EQ(Route(d, "GET", "/" + std::string(CDispatcher::kMaxPatternLength - 1, 'n')), 3);
  d.Add(eGet, "/(.*)", Tag{2});
  EXPECT_EQ(Route(d, "GET", "/bad("), 2);  // the failed Add left nothing before it
}

TEST(Dispatcher, LiteralPrefixes) {
  // The prefix is text that each match must start with. A character before a quantifier is left
  // out, as it may be absent: "/ab?" gives "/a". That holds for "+" too, where it could have
  // stayed. An escape ends the prefix, and a "|" anywhere empties it, even inside a group.
  for (const auto& [pattern, prefix] : std::vector<std::pair<std::string, std::string>>{
           {"/ui/Items", "/ui/Items"},
           {"/js/(.*)", "/js/"},
           {"/control/a/image/([0-9]+)/([0-9]+)", "/control/a/image/"},
           {"/ab*", "/a"},
           {"/ab+", "/a"},
           {"/ab?", "/a"},
           {"/ab{2}", "/a"},
           {"/a.b", "/a"},
           {"/a\\.b", "/a"},
           {"/a[bc]", "/a"},
           {"^/a", ""},
           {"*", ""},
           {"/a|/b", ""},
           {"/x(a|b)", ""},
       })
    EXPECT_EQ(CDispatcher::LiteralPrefix(pattern), prefix) << pattern;
}

TEST(Dispatcher, QuantifiedPrefixStillMatchesWithoutTheCharacter) {
  CDispatcher d;
  // With 'b' kept in the prefix, a comparison by prefix would turn "/ac" away before the pattern
  // was tried.
  d.Add(eGet, "/ab?c", Tag{1});
  EXPECT_EQ(Route(d, "GET", "/ac"), 1);
  EXPECT_EQ(Route(d, "GET", "/abc"), 1);
}

TEST(Dispatcher, ManyOutputRoutes) {
  // Each output stream adds five routes; 64 outputs give 320.
  CDispatcher d;
  int id = 0;
  for (int i = 0; i < 64; ++i) {
    const std::string name = UrlEncode(fmt::format("output {}", i));
    d.Add(eGet, fmt::format("/control/{}/info", name), Tag{++id});
    d.Add(eGet, fmt::format("/control/{}/metadata", name), Tag{++id});
    d.Add(eGet, fmt::format("/control/{}/image/([0-9]+)/([0-9]+)", name), Tag{++id});
    d.Add(eGet, fmt::format("/control/{}/live", name), Tag{++id});
    d.Add(eGet, fmt::format("/control/{}/state", name), Tag{++id});
  }
  std::vector<std::string> captures;
  // Output i has the ids 5i + 1 to 5i + 5 and its image route is the third, so output 63 answers
  // with 318. Output 64 is one past the last.
  EXPECT_EQ(Route(d, "GET", "/control/output%2063/image/1/2", &captures), 63 * 5 + 3);
  EXPECT_EQ(captures, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Route(d, "GET", "/control/output%200/info"), 1);
  EXPECT_EQ(Route(d, "GET", "/control/output%2064/info"), 0);
}

TEST(Dispatcher, RoutesAddedFromSeveralThreadsAtOnce) {
  // A locale made now has an empty character cache, as the program's has after it applies the user's;
  // under ThreadSanitizer, patterns compiled side by side into it race unless they take turns.
  const std::locale previous = std::locale::global(std::locale("C.UTF-8"));
  CDispatcher d;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&d, t] {
      // Thread 3, round 15 gives 3 * 16 + 15 + 1 = 64, the highest id; the + 1 keeps 0 for "no
      // match".
      for (int i = 0; i < 16; ++i)
        d.Add(eGet, fmt::format("/control/t{}r{}/image/([0-9]+)/([a-zA-Z_~!$&'*+,;=:@-]+)", t, i), Tag{t * 16 + i + 1});
    });
  for (auto& thread : threads) thread.join();
  std::locale::global(previous);
  EXPECT_EQ(Route(d, "GET", "/control/t3r15/image/1/x"), 64);
  EXPECT_EQ(Route(d, "GET", "/control/t0r0/image/1/x"), 1);
}

TEST(Dispatcher, LongPathsMatchNothingAndDoNotCrash) {
  CDispatcher d;
  d.Add(eGet, "/js/(.*)", Tag{1});
  d.Add(eGet, "/(a+)(b*)", Tag{2});
  std::vector<std::string> captures;
  // Four characters of "/js/" and the rest make a path of exactly the limit, which still matches.
  const std::string longest = "/js/" + std::string(CDispatcher::kMaxPathLength - 4, 'x');
  EXPECT_EQ(Route(d, "GET", longest, &captures), 1);
  ASSERT_EQ(captures.size(), 1u);
  EXPECT_EQ(captures[0].size(), CDispatcher::kMaxPathLength - 4);
  // Both patterns would match these paths by their text, so a 0 shows that length alone refused
  // them. The sizes stay below the parser's head limit of 81920, as Parse expects a complete
  // message.
  for (std::size_t size : {CDispatcher::kMaxPathLength + 1, std::size_t{30000}, std::size_t{40000}}) {
    EXPECT_EQ(Route(d, "GET", "/js/" + std::string(size, 'x')), 0) << size;
    EXPECT_EQ(Route(d, "GET", "/" + std::string(size, 'a')), 0) << size;
  }
}

TEST(Dispatcher, WaitsForHandlersInFlight) {
  CDispatcher d(50);  // a 50 ms bound in place of the minute
  d.Add(eGet, "/x", Tag{1});
  EXPECT_TRUE(d.WaitForHandlers());
  CServerRequest a, b, none;
  Parse(a, "GET", "/x");
  Parse(b, "GET", "/x");
  Parse(none, "GET", "/nothing");
  RouteHandler ha = d.Dispatch(a);
  RouteHandler hb = d.Dispatch(b);
  // The count is 2 here, so the wait runs into its bound and returns false. It stays 2 after the
  // unmatched dispatch, falls to 1 with the first HandlerDone and reaches 0 with the second; only
  // then does the wait succeed.
  EXPECT_FALSE(d.WaitForHandlers());
  // A dispatch that matched nothing leaves the two running ones counted.
  RouteHandler hn = d.Dispatch(none);
  d.HandlerDone(static_cast<bool>(hn));
  d.HandlerDone(static_cast<bool>(ha));
  EXPECT_FALSE(d.WaitForHandlers());
  d.HandlerDone(static_cast<bool>(hb));
  EXPECT_TRUE(d.WaitForHandlers());
}
