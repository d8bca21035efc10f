// Shell marker and the bridge object. Runs first, before any script of the page.
(function () {
  'use strict';
  Object.defineProperty(window, '@kShellMarker@', {
    value: true,
    writable: false,
    enumerable: false,
    configurable: false,
  });
  if (!Object.prototype.hasOwnProperty.call(window, '@kBridgeObject@')) {
    Object.defineProperty(window, '@kBridgeObject@', {
      value: { plugins: {} },
      writable: false,
      enumerable: false,
      configurable: false,
    });
  }
})();
