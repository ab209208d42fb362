/*
 * Tarnwick Passwords strength script.
 * Built from the npm packages @zxcvbn-ts/core 3.0.4, @zxcvbn-ts/language-common 3.0.4 and
 * @zxcvbn-ts/language-en 3.0.2 (MIT licence), lowered to ES2016 for Qt's script engine.
 */

// Qt 6.4's engine lacks String.prototype.matchAll, which the separator matcher uses.
if (typeof String.prototype.matchAll !== 'function') {
  Object.defineProperty(String.prototype, 'matchAll', {
    configurable: true,
    writable: true,
    value: function matchAll(regexp) {
      if (!(regexp instanceof RegExp) || !regexp.global) {
        throw new TypeError('matchAll needs a global RegExp');
      }
      var text = String(this);
      var copy = new RegExp(regexp.source, regexp.flags);
      copy.lastIndex = regexp.lastIndex;
      var finished = false;
      var iterator = {
        next: function () {
          var match = finished ? null : copy.exec(text);
          if (match === null) {
            finished = true;
            return { value: undefined, done: true };
          }
          // An empty match would otherwise be found again at the same place forever.
          if (match[0] === '') {
            copy.lastIndex += 1;
          }
          return { value: match, done: false };
        },
      };
      iterator[Symbol.iterator] = function () {
        return this;
      };
      return iterator;
    },
  });
}
