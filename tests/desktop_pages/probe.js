// Shared by the test pages: calls through the page channel, and a log line to the test.
window.probe = {
  call: function (cmd, args) {
    return window.webkit.messageHandlers.vorna.postMessage({ cmd: cmd, args: args || {} }).then(function (r) {
      if (r && 'ok' in r) return r.ok;
      throw r ? r.error : 'no answer';
    });
  },
  log: function (line) {
    return probe.call('probe_log', { line: String(line) });
  },
  param: function (name) {
    return new URLSearchParams(location.search).get(name);
  },
};
