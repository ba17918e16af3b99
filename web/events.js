'use strict';
// Shell events for the page's scripts: a handler that throws, or a shell that cannot listen,
// is logged and never stops the page.
(function () {
  function listen(name, handler) {
    try {
      window.zelko.listen(name, (payload) => {
        try { handler(payload); } catch (e) { console.error('handler for ' + name + ' failed', e); }
      });
    } catch (e) {
      console.error('could not listen to ' + name, e);
    }
  }
  window.ZelkoEvents = { listen };
})();
