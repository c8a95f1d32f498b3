#!/usr/bin/env python3
"""The HTML view's find script (document_ops.js) in headless Chromium, on small fixture pages.

    document_script.py SCRIPT_JS WORK_DIR

Prints each check; a failed check raises and exits 1 saying which.
"""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests"))
import chromium  # noqa: E402

SPAN_OPEN = '<span id="vrn_html_hilite" style="color:black; background-color:yellow">'


def check(what, got, want):
    if got != want:
        raise AssertionError("%s: got %r, want %r" % (what, got, want))
    print("ok", what)


def main():
    script_path, work = sys.argv[1], sys.argv[2]
    with open(script_path, encoding="utf-8") as f:
        script = f.read()
    pages = {
        "abc.htm": "<html><body><p>ABC x abc</p></body></html>",
        "split.htm": "<html><body><p><b>a</b>bc and ABC</p></body></html>",
    }
    for name, text in pages.items():
        with open(os.path.join(work, name), "w", encoding="utf-8") as f:
            f.write(text)
    with chromium.Browser(work) as browser:
        page = browser.new_page(init_script=script)

        def load(name):
            page.navigate("file://" + os.path.join(work, name))
            page.wait_for("!!window.__vrnHtml && !!document.body")

        def call(fn, *args):
            return page.evaluate("window.__vrnHtml.%s(%s)" % (fn, ",".join(json.dumps(a) for a in args)))

        # Where the selection starts in the body's text, and what it holds.
        selection = ("(function(){var s=getSelection(); if(!s.rangeCount) return null; var r=s.getRangeAt(0);"
                     "var pre=document.createRange(); pre.setStart(document.body,0); pre.setEnd(r.startContainer,"
                     "r.startOffset); return [pre.toString().length, s.toString()];})()")
        body = "document.body.innerHTML"
        spans = "Array.from(document.querySelectorAll('span')).map(function(e){return e.outerHTML;})"

        load("abc.htm")
        before = page.evaluate(body)
        check("highlight counts both matches without case", call("highlight", "abc"), 2)
        check("two spans with the exact id and style", page.evaluate(spans),
              [SPAN_OPEN + "ABC</span>", SPAN_OPEN + "abc</span>"])
        call("highlight", "abc")
        check("highlighting again never nests", page.evaluate("document.querySelectorAll('span span').length"), 0)
        check("... and keeps two spans", len(page.evaluate(spans)), 2)

        check("forward without a bookmark finds the first", call("find", "abc", 1, False), True)
        check("the first match selected", page.evaluate(selection), [0, "ABC"])
        check("forward from the bookmark finds the second", call("find", "abc", 1, True), True)
        check("the second match selected", page.evaluate(selection), [6, "abc"])
        check("forward at the last finds nothing", call("find", "abc", 1, True), False)
        check("... the selection stays", page.evaluate(selection), [6, "abc"])
        check("backward from the last finds the first", call("find", "abc", -1, True), True)
        check("the first again", page.evaluate(selection), [0, "ABC"])
        check("backward at the first finds nothing", call("find", "abc", -1, True), False)
        check("backward without a bookmark (the wrap) finds the last", call("find", "abc", -1, False), True)
        check("the last selected", page.evaluate(selection), [6, "abc"])

        call("clear")
        check("clearing removes every span", page.evaluate("document.querySelectorAll('span').length"), 0)
        check("... and the body reads as before", page.evaluate(body), before)
        check("nothing to find for a missing text", call("find", "zzz", 1, False), False)

        load("split.htm")
        before = page.evaluate(body)
        check("a match across elements is found", call("find", "abc", 1, False), True)
        check("... and selected whole", page.evaluate(selection), [0, "abc"])
        check("the match across elements and the other", call("highlight", "abc"), 2)
        check("one span per text part", page.evaluate(spans),
              [SPAN_OPEN + "a</span>", SPAN_OPEN + "bc</span>", SPAN_OPEN + "ABC</span>"])
        check("the bold part keeps its element", page.evaluate("document.querySelector('b').innerHTML"),
              SPAN_OPEN + "a</span>")
        call("clear")
        check("cleared, the split page reads as before", page.evaluate(body), before)
        call("dropBookmark")
        check("after dropping the bookmark forward starts at the top", call("find", "abc", 1, True), True)
        check("... the first", page.evaluate(selection), [0, "abc"])
    print("all checks passed")


if __name__ == "__main__":
    main()
