// Script errors anywhere on the page end up in the console, never in a dialog.
window.onerror = function (message, url, line, column, error) {
  var text = 'Error: ' + message + '\nurl: ' + url + '\nline: ' + line;
  if (column !== undefined && column !== null) text += '\ncolumn: ' + column;
  if (error) text += '\nerror: ' + error;
  if (window.console) window.console.log(text);
  return true;
};

// Calls a method of the host object (window.external in the program's own view). A browser without
// such a host, or a host that refuses the call, leaves the page as it is; no call gives a result.
window.q7CallHost = function (method) {
  var args = Array.prototype.slice.call(arguments, 1);
  try {
    var host = window.external;
    host[method].apply(host, args);
  } catch (e) {
    // no host here
  }
};
