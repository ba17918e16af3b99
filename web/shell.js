'use strict';
// Fallback shell: shows why the product window could not open.
(function () {
  const host = window.zelko;
  const heading = document.getElementById('shell-heading');
  const errorText = document.getElementById('shell-error');

  function messageOf(payload) {
    if (typeof payload === 'string') return payload;
    if (payload && typeof payload === 'object') {
      if (typeof payload.message === 'string') return payload.message;
      try { return JSON.stringify(payload); } catch (e) { /* fall through */ }
    }
    return payload === undefined || payload === null ? '' : String(payload);
  }

  function showError(payload) {
    const text = messageOf(payload).trim();
    heading.textContent = 'Zelko couldn\'t open its window';
    heading.classList.remove('visually-hidden');
    errorText.textContent = text || 'Something went wrong while starting.';
    document.body.dataset.state = 'error';
  }

  if (host && typeof host.listen === 'function') {
    try {
      host.listen('native-shell-error', showError);
    } catch (e) {
      console.error('could not listen to native-shell-error', e);
    }
  } else {
    const status = document.getElementById('app-status');
    status.dataset.state = 'browser';
    status.textContent = 'Not running inside Zelko Desktop';
  }

  document.body.dataset.ready = '1';
})();
