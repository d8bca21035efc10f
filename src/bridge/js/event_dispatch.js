// The event-dispatch function: hands an emitted event to those of the page's listeners whose ids
// the native side names. The listener table has no prototype, so any event name is a plain key.
(function () {
  'use strict';
  const bridge = window.@kBridgeObject@;
  const own = (object, key) => Object.prototype.hasOwnProperty.call(object, key);
  function dispatch(eventData, ids) {
    const table = window['@kEventListeners@'];
    if (!table || !own(table, eventData.event)) return;
    const listeners = table[eventData.event];
    for (const id of ids) {
      if (!own(listeners, id)) continue;
      eventData.id = id;
      try {
        bridge.runCallback(listeners[id].handlerId, eventData);
      } catch (error) {
        // One failing listener does not keep the event from the others.
        console.error(error);
      }
    }
  }
  Object.defineProperty(window, '@kEventDispatch@', {
    value: dispatch,
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
