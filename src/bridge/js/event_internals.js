// The event internals object: the page removes its own side of a listener (its table entry and
// callback); the native record goes with the unlisten command.
(function () {
  'use strict';
  const bridge = window.@kBridgeObject@;
  const own = (object, key) => Object.prototype.hasOwnProperty.call(object, key);
  function unregisterListener(event, eventId) {
    const table = window['@kEventListeners@'];
    if (!table || !own(table, event) || !own(table[event], eventId)) return;
    const entry = table[event][eventId];
    delete table[event][eventId];
    bridge.unregisterCallback(entry.handlerId);
  }
  Object.defineProperty(window, '@kEventInternals@', {
    value: Object.freeze({ unregisterListener }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
