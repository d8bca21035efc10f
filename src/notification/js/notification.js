// The page's Notification interface, as a thin layer over the notification service's commands.
(function () {
  'use strict';
  // The Windows build never asks the native side for the initial permission; the other builds
  // keep that behaviour, so that pages see the same on every build.
  const windows = @@windows@@;
  let permission = 'default';

  function invoke(command, args) {
    return window.@kBridgeObject@.invoke('plugin:notification|' + command, args);
  }

  function show(title, options) {
    // The caller's object itself carries the title, and is frozen on the way.
    const record = options !== null && typeof options === 'object' ? options : {};
    record.title = title;
    invoke('notify', { options: Object.freeze(record) });
  }

  async function requestPermission() {
    const answer = await invoke('request_permission');
    permission = answer === 'prompt' || answer === 'prompt-with-rationale' ? 'default' : answer;
    return answer;
  }

  const Notification = function Notification(title, options) {
    show(title, options);
  };
  Notification.requestPermission = requestPermission;
  Object.defineProperty(Notification, 'permission', {
    enumerable: true,
    configurable: false,
    get: () => permission,
    set: () => {
      throw new Error('Readonly property');
    },
  });
  window.Notification = Notification;

  if (windows) {
    permission = permission === 'granted' ? 'granted' : 'denied';
  } else {
    invoke('is_permission_granted').then((granted) => {
      permission = granted ? 'granted' : 'denied';
    });
  }
})();
