// Drag regions: elements carrying the drag-region attribute act as the window's title bar. A
// single press asks to move the window, a double press toggles its maximization.
(function () {
  'use strict';
  const bridge = window.@kBridgeObject@;
  document.addEventListener('mousedown', (event) => {
    const target = event.target;
    if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) return;
    if (!(target instanceof Element) || !target.hasAttribute('@kDragRegionAttribute@')) return;
    if (target.getAttribute('@kDragRegionAttribute@') === 'false') return;
    event.preventDefault();
    event.stopImmediatePropagation();
    const command = event.detail === 2 ? 'internal_toggle_maximize' : 'start_dragging';
    bridge.invoke('plugin:window|' + command);
  });
})();
