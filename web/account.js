'use strict';
// Account: sign-in state, sign in / sign out and the unread count, all through the shell's API bridge.
(function () {
  const host = window.zelko;
  const JSON_HEADERS = { accept: 'application/json' };
  const MESSAGES = {
    emptyEmail: 'Enter your email address.',
    emptyPassword: 'Enter your password.',
    wrongCredentials: 'That email and password don’t match. Check them and try again.',
    signInFailed: 'Zelko couldn’t sign you in right now. Try again in a moment.',
    signOutFailed: 'Zelko couldn’t sign you out right now. Try again in a moment.',
    checkFailed: 'Zelko couldn’t check your account right now.'
  };

  let state = 'unknown';
  // Bumped on every account change so answers to requests made before it are ignored.
  let epoch = 0;
  let feedRunning = false;
  let feedAgain = false;
  let sentBadge; // undefined until the first send, so the first value always goes out
  let checking = false;

  const $ = (id) => document.getElementById(id);

  function api(path, method, body) {
    const headers = Object.assign({}, JSON_HEADERS);
    const request = { path: '/api/zelko/' + path, method: method || 'GET', headers };
    if (body !== undefined) {
      headers['content-type'] = 'application/json';
      request.body = JSON.stringify(body);
    }
    return host.invoke('api_request', { request });
  }

  function parse(reply) {
    try { return JSON.parse(reply.body); } catch (e) { return null; }
  }

  // A failed bridge call gives its reason as text; the page's own failures are Errors.
  function errorText(e, fallback) {
    if (typeof e === 'string') return e || fallback;
    return (e && typeof e.message === 'string' && e.message) || fallback;
  }

  function showError(el, text) {
    el.textContent = text || '';
    el.hidden = !text;
  }

  function setBadge(count) {
    const rooms = count > 0 ? count : null;
    if (rooms === sentBadge) return;
    sentBadge = rooms;
    Promise.resolve()
      .then(() => host.invoke('set_unread_badge', { rooms }))
      .catch((e) => {
        sentBadge = undefined; // try again with the next value
        console.warn('unread badge not set', e);
      });
  }

  function showUnread(count) {
    const el = $('unread-count');
    // The button's name is its visible text, "Inbox 3", with a hidden " unread" after it.
    if (count > 0) {
      el.textContent = count > 999 ? '999+' : String(count);
      el.hidden = false;
    } else {
      el.textContent = '';
      el.hidden = true;
    }
    $('unread-label').hidden = el.hidden;
    setBadge(count);
  }

  function setState(next, user) {
    const was = state;
    state = next;
    epoch += 1;
    document.body.dataset.account = next;
    $('account').hidden = false;
    $('account-user').hidden = next !== 'signed-in';
    $('account-signed-out').hidden = next !== 'signed-out';
    $('account-problem').hidden = next !== 'unknown';
    $('signin-card').hidden = next !== 'signed-out';
    showError($('signout-error'), '');
    if (next === 'signed-in') {
      // Navigation kept for this account can be shown now.
      document.dispatchEvent(new CustomEvent('zelko:signed-in'));
      $('account-name').textContent = (user && user.name) || '';
      $('account-email').textContent = (user && user.email) || '';
      $('signin-password').value = '';
      showError($('signin-error'), '');
      refreshFeed();
    } else {
      // What was shown for the account (recovery codes among it) goes with it.
      if (was === 'signed-in') document.dispatchEvent(new CustomEvent('zelko:signed-out'));
      $('account-name').textContent = '';
      $('account-email').textContent = '';
      showUnread(0);
      setBusy(false);
    }
  }

  function setBusy(busy) {
    const button = $('signin-submit');
    button.disabled = busy;
    button.textContent = busy ? 'Signing in…' : 'Sign in';
    $('signin-form').setAttribute('aria-busy', busy ? 'true' : 'false');
  }

  function check() {
    if (checking) return Promise.resolve();
    checking = true;
    $('account-retry').disabled = true;
    return Promise.resolve()
      .then(() => api('me'))
      .then((reply) => {
        const data = parse(reply);
        if (reply.status === 200 && data && data.user) setState('signed-in', data.user);
        else if (reply.status === 401) setState('signed-out');
        else throw new Error(MESSAGES.checkFailed);
      })
      .catch((e) => {
        setState('unknown');
        showError($('account-error'), errorText(e, MESSAGES.checkFailed));
      })
      .finally(() => {
        checking = false;
        $('account-retry').disabled = false;
      });
  }

  function refreshFeed() {
    if (state !== 'signed-in') return;
    // Focus and refresh events can come in bursts: run one at a time, then once more if asked.
    if (feedRunning) { feedAgain = true; return; }
    feedRunning = true;
    const asked = epoch;
    Promise.resolve()
      .then(() => api('notifications/feed'))
      .then((reply) => {
        if (asked !== epoch) return;
        const data = parse(reply);
        if (reply.status === 401) { setState('signed-out'); return; }
        if (reply.status === 200 && data && Number.isFinite(data.unreadCount)) showUnread(Math.max(0, data.unreadCount));
        else console.warn('notification feed answered ' + reply.status);
        // The notifications view shows the same answer rather than asking again.
        feedOutcome(reply.status === 200 ? { ok: true, data } : { ok: false });
      })
      .catch((e) => {
        console.warn('notification feed not loaded', e); // keep the last count
        if (asked === epoch) feedOutcome({ ok: false, reason: errorText(e, '') });
      })
      .finally(() => {
        feedRunning = false;
        if (feedAgain) { feedAgain = false; refreshFeed(); }
      });
  }

  function feedOutcome(detail) {
    document.dispatchEvent(new CustomEvent('zelko:feed', { detail }));
  }

  function signIn(event) {
    event.preventDefault();
    if ($('signin-submit').disabled) return;
    const emailField = $('signin-email');
    const passwordField = $('signin-password');
    const email = emailField.value.trim();
    const password = passwordField.value;
    emailField.removeAttribute('aria-invalid');
    passwordField.removeAttribute('aria-invalid');
    if (!email || !password) {
      const field = email ? passwordField : emailField;
      field.setAttribute('aria-invalid', 'true');
      showError($('signin-error'), email ? MESSAGES.emptyPassword : MESSAGES.emptyEmail);
      field.focus();
      return;
    }
    showError($('signin-error'), '');
    setBusy(true);
    const asked = epoch;
    Promise.resolve()
      .then(() => api('session', 'POST', { email, password }))
      .then((reply) => {
        if (asked !== epoch) return;
        const data = parse(reply);
        if (reply.status === 200 && data && data.user) {
          setState('signed-in', data.user);
          $('signout').focus();
        } else if (reply.status === 401 || reply.status === 400) {
          passwordField.value = '';
          passwordField.setAttribute('aria-invalid', 'true');
          showError($('signin-error'), MESSAGES.wrongCredentials);
          passwordField.focus();
        } else {
          showError($('signin-error'), MESSAGES.signInFailed);
        }
      })
      .catch((e) => {
        if (asked === epoch) showError($('signin-error'), errorText(e, MESSAGES.signInFailed));
      })
      .finally(() => { if (asked === epoch) setBusy(false); });
  }

  function signOut() {
    const button = $('signout');
    if (button.disabled) return;
    button.disabled = true;
    showError($('signout-error'), '');
    Promise.resolve()
      .then(() => api('session', 'DELETE'))
      .then((reply) => {
        // 401: the session had already ended, which is what was asked for.
        if ((reply.status >= 200 && reply.status < 300) || reply.status === 401) {
          setState('signed-out');
          $('signin-email').focus();
        } else {
          showError($('signout-error'), MESSAGES.signOutFailed);
        }
      })
      .catch((e) => showError($('signout-error'), errorText(e, MESSAGES.signOutFailed)))
      .finally(() => { button.disabled = false; });
  }

  // Called on load and whenever the shell says the page should catch up.
  function refresh() {
    if (!host) return Promise.resolve();
    if (state === 'signed-in') refreshFeed();
    else if (state === 'unknown') return check();
    return Promise.resolve();
  }

  function start() {
    if (!host) return; // a plain browser has no API bridge
    $('signin-form').addEventListener('submit', signIn);
    $('signout').addEventListener('click', signOut);
    $('account-retry').addEventListener('click', check);
    check();
  }

  // A sign-in made elsewhere (a passkey in the browser): read the account as on load.
  function reload() {
    if (!host) return Promise.resolve();
    return check();
  }

  // The shell ended the session (the service said it is over): back to the sign-in view,
  // forgetting who was signed in. Already signed out, nothing changes, so the answer of a
  // sign-in that was refused still shows.
  function ended() {
    if (host && state !== 'signed-out') setState('signed-out');
  }

  window.ZelkoAccount = { start, refresh, reload, ended, api, parse, errorText };
})();
