// Change detection between two JSON documents: reports what was added, updated or removed, with the
// dotted path of the object in which it happened ("" for the top level).
define([], function () {
  function isObject(value) {
    return value !== null && typeof value === 'object';
  }
  function has(object, property) {
    return Object.prototype.hasOwnProperty.call(object, property);
  }

  // report(action, path, property, value): value is left out for "remove". A changed object reports
  // its own "update" before the changes inside it; an added object arrives whole in one "add".
  function diff(oldValue, newValue, path, report) {
    var rest = isObject(oldValue) ? JSON.parse(JSON.stringify(oldValue)) : {};
    if (isObject(newValue)) {
      Object.keys(newValue).forEach(function (property) {
        var value = newValue[property];
        if (!has(rest, property)) {
          report('add', path, property, value);
          return;
        }
        var old = rest[property];
        delete rest[property];
        if (isObject(old) || isObject(value)) {
          if (JSON.stringify(old) !== JSON.stringify(value)) report('update', path, property, value);
          diff(old, value, path ? path + '.' + property : property, report);
        } else if (old !== value) {
          report('update', path, property, value);
        }
      });
    }
    Object.keys(rest).forEach(function (property) {
      report('remove', path, property);
    });
  }

  return { diff: diff };
});
