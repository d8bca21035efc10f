// The isolation pattern in use, deep-frozen so that the page cannot alter it.
(function () {
  'use strict';
  function deepFreeze(value) {
    if (value !== null && typeof value === 'object' && !Object.isFrozen(value)) {
      for (const name of Object.getOwnPropertyNames(value)) deepFreeze(value[name]);
      Object.freeze(value);
    }
    return value;
  }
  Object.defineProperty(window, '@kPatternProperty@', {
    value: deepFreeze({ pattern: @@pattern@@ }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
