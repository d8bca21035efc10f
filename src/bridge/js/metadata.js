// Labels of the window and webview that load this page.
Object.defineProperty(window.@kBridgeObject@, 'metadata', {
  value: {
    currentWindow: { label: @@window_label@@ },
    currentWebview: { label: @@webview_label@@ },
  },
  writable: false,
  enumerable: false,
  configurable: false,
});
