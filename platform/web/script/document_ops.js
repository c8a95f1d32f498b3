// Find and highlight over a page's body text for the HTML view. Injected into every document; the view
// calls window.__vrnHtml. Text is the body's text nodes (script and style skipped) joined, compared without
// case; a match may cross elements. The bookmark is the last match, kept as a saved range of text offsets.
(function () {
  'use strict';
  if (window.__vrnHtml) return;
  var HILITE_ID = 'vrn_html_hilite';
  var HILITE_STYLE = 'color:black; background-color:yellow';
  var bookmark = null;  // {start, length} in the body's text

  function textNodes() {
    var nodes = [];
    if (!document.body) return nodes;
    var walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT, {
      acceptNode: function (node) {
        for (var p = node.parentNode; p && p !== document.body; p = p.parentNode) {
          var tag = p.nodeName.toUpperCase();
          if (tag === 'SCRIPT' || tag === 'STYLE') return NodeFilter.FILTER_REJECT;
        }
        return NodeFilter.FILTER_ACCEPT;
      }
    });
    for (var n = walker.nextNode(); n; n = walker.nextNode()) nodes.push(n);
    return nodes;
  }

  function bodyText(nodes) {
    var text = '', starts = [];
    for (var i = 0; i < nodes.length; i++) {
      starts.push(text.length);
      text += nodes[i].nodeValue;
    }
    return {text: text.toLowerCase(), starts: starts};
  }

  // The node and offset of a text position (an end position stays in the node it ends).
  function locate(nodes, starts, pos, isEnd) {
    for (var i = nodes.length - 1; i >= 0; i--) {
      if (starts[i] < pos || (starts[i] === pos && !isEnd)) return {node: nodes[i], offset: pos - starts[i]};
    }
    return nodes.length ? {node: nodes[0], offset: 0} : null;
  }

  function matches(text, needle, from) {
    var found = [];
    if (!needle.length) return found;
    for (var at = text.indexOf(needle, from); at >= 0; at = text.indexOf(needle, at + needle.length)) found.push(at);
    return found;
  }

  // Selects the next match (dir > 0) or the previous one, after or before the bookmark when useBookmark.
  function find(needle, dir, useBookmark) {
    needle = String(needle).toLowerCase();
    var nodes = textNodes(), body = bodyText(nodes), text = body.text;
    if (!needle.length || !nodes.length) return false;
    var at = -1;
    var mark = useBookmark ? bookmark : null;
    if (mark && mark.start + mark.length > text.length) mark = null;  // not in this document: the whole text
    if (dir > 0) {
      at = text.indexOf(needle, mark ? mark.start + 1 : 0);
    } else {
      var limit = mark ? mark.start + mark.length - needle.length : text.length;
      at = limit < 0 ? -1 : text.lastIndexOf(needle, limit - 1);
      if (mark && at >= mark.start) at = -1;
    }
    if (at < 0) return false;
    var start = locate(nodes, body.starts, at, false), end = locate(nodes, body.starts, at + needle.length, true);
    var range = document.createRange();
    range.setStart(start.node, start.offset);
    range.setEnd(end.node, end.offset);
    var selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
    var element = start.node.parentNode;
    if (element && element.scrollIntoView) element.scrollIntoView(dir > 0);
    bookmark = {start: at, length: needle.length};
    return true;
  }

  function clear() {
    var spans = document.querySelectorAll('[id="' + HILITE_ID + '"]');
    for (var i = 0; i < spans.length; i++) {
      var span = spans[i];
      if (span.tagName.toUpperCase() !== 'SPAN' || !span.parentNode) continue;
      var parent = span.parentNode;
      while (span.firstChild) parent.insertBefore(span.firstChild, span);
      parent.removeChild(span);
      parent.normalize();
    }
  }

  // Wraps [from, to) of the body text, one span per text node it touches.
  function wrap(nodes, starts, from, to) {
    for (var i = nodes.length - 1; i >= 0; i--) {
      var node = nodes[i], s = starts[i], e = s + node.nodeValue.length;
      if (e <= from || s >= to) continue;
      var a = Math.max(from, s) - s, b = Math.min(to, e) - s;
      var part = node;
      if (b < node.nodeValue.length) part.splitText(b);
      if (a > 0) part = part.splitText(a);
      var span = document.createElement('span');
      span.setAttribute('id', HILITE_ID);
      span.setAttribute('style', HILITE_STYLE);
      part.parentNode.insertBefore(span, part);
      span.appendChild(part);
    }
  }

  // From the selection's start to the end of the body: every match in its own highlight span(s).
  function highlight(needle) {
    clear();
    needle = String(needle).toLowerCase();
    var nodes = textNodes(), body = bodyText(nodes);
    var from = 0, selection = window.getSelection();
    if (selection && selection.rangeCount) {
      var r = selection.getRangeAt(0);
      var i = nodes.indexOf(r.startContainer);
      if (i >= 0) from = body.starts[i] + r.startOffset;
    }
    var found = matches(body.text, needle, from);
    // Last first: splitting a text node keeps the earlier positions where they were.
    for (var k = found.length - 1; k >= 0; k--) wrap(nodes, body.starts, found[k], found[k] + needle.length);
    return found.length;
  }

  window.__vrnHtml = {
    find: find,
    highlight: highlight,
    clear: clear,
    dropBookmark: function () { bookmark = null; return true; }
  };
})();
