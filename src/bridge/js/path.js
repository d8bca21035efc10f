// The path style of this build, for the page's path helpers.
(function () {
  'use strict';
  Object.defineProperty(window.@kBridgeObject@.plugins, 'path', {
    value: Object.freeze({ sep: @@sep@@, delimiter: @@delimiter@@ }),
    writable: false,
    enumerable: true,
    configurable: false,
  });
})();
