// The dispatcher of the "brownfield" pattern: messages go straight to the transport.
(function () {
  'use strict';
  const bridge = window.@kBridgeObject@;
  Object.defineProperty(bridge, 'ipc', {
    value: Object.freeze(function ipc(message) {
      bridge.postMessage(message);
    }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
