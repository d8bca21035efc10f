// The relay: runs in the bridge's own script world, in the top frame only, and is the one script
// that can reach the engine's message handler. Page code, and every frame, have no handler at all.
// The transport hands it a DOM node that only the two of them hold; what is dispatched on that node
// as a post event goes to the native side. Both run before any script of the page, in either order:
// whichever comes second completes the hand-over. WebView2 has neither script worlds nor this
// handler: there the transport posts through the host's port itself and this script does nothing.
(function () {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers ? handlers.@kMessageHandler@ : undefined;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  let port = null;

  function offered(event) {
    if (port || !event.relatedTarget) return;
    port = event.relatedTarget;
    window.removeEventListener('@kRelayOffer@', offered, true);
    port.addEventListener('@kRelayPost@', (e) => {
      if (typeof e.detail === 'string') post(e.detail);
    });
    port.dispatchEvent(new Event('@kRelayAccept@'));
  }
  window.addEventListener('@kRelayOffer@', offered, true);
  window.dispatchEvent(new Event('@kRelayReady@'));
})();
