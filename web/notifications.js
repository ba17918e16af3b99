'use strict';
// Notifications: the feed as a list (read by account.js, handed over as "zelko:feed"), a count
// of the shell's refresh events, and the settings view's notification buttons.
(function () {
  const host = window.zelko;
  // The feed comes from the network: show a bounded part of it, and bounded texts.
  const MAX_ITEMS = 200;
  const MAX_TEXT = 500;
  const MESSAGES = {
    loadFailed: 'Zelko couldn’t load your notifications right now.',
    unreadable: 'Zelko couldn’t read your notifications.',
    noShell: 'Not running inside Zelko Desktop',
    testFailed: 'The test notification could not be sent.',
    settingsFailed: 'The notification settings could not be opened.'
  };

  let heard = 0;

  const $ = (id) => document.getElementById(id);

  function showText(el, text) {
    el.textContent = text || '';
    el.hidden = !text;
  }

  function clip(text) {
    return text.length > MAX_TEXT ? text.slice(0, MAX_TEXT) + '…' : text;
  }

  function isText(value) { return typeof value === 'string'; }

  function itemView(item) {
    const li = document.createElement('li');
    const screen = item.onALockScreen && typeof item.onALockScreen === 'object' ? item.onALockScreen : null;
    const seen = item.seenAt !== null && item.seenAt !== undefined;
    li.className = 'notification-item';
    li.dataset.id = item.id;
    li.dataset.seen = seen ? 'true' : 'false';
    const title = document.createElement('p');
    title.className = 'notification-title';
    const hasTitle = screen && isText(screen.title);
    title.textContent = hasTitle ? clip(screen.title) : 'No preview';
    if (!hasTitle) title.classList.add('muted');
    li.append(title);
    if (screen && isText(screen.body) && screen.body) {
      const body = document.createElement('p');
      body.className = 'notification-body';
      body.textContent = clip(screen.body);
      li.append(body);
    }
    const meta = document.createElement('p');
    meta.className = 'notification-meta muted';
    const kind = isText(item.event) ? clip(item.event) : '';
    meta.textContent = [kind, seen ? 'Seen' : 'New'].filter(Boolean).join(' · ');
    li.append(meta);
    return li;
  }

  function showFeed(data) {
    const items = data && typeof data === 'object' && Array.isArray(data.items) ? data.items : null;
    if (!items) {
      showText($('notifications-error'), MESSAGES.unreadable);
      return;
    }
    // Only what can be shown safely: an object with a text id.
    const usable = items.filter((item) => item && typeof item === 'object' && isText(item.id));
    const list = $('notifications-list');
    list.replaceChildren(...usable.slice(0, MAX_ITEMS).map(itemView));
    showText($('notifications-error'), '');
    $('notifications-empty').hidden = usable.length > 0;
    const more = usable.length - MAX_ITEMS;
    showText($('notifications-more'), more > 0 ? 'And ' + more + ' more' : '');
  }

  function clear() {
    $('notifications-list').replaceChildren();
    $('notifications-empty').hidden = false;
    showText($('notifications-more'), '');
    showText($('notifications-error'), '');
  }

  function onFeed(event) {
    const detail = event.detail || {};
    if (detail.ok) showFeed(detail.data);
    else showText($('notifications-error'), detail.reason || MESSAGES.loadFailed); // keep the last list
  }

  // Called for each "native-notifications-refreshed" the page hears.
  function refreshed() {
    heard += 1;
    $('notifications-refreshes').textContent = String(heard);
  }

  function errorText(e, fallback) {
    if (typeof e === 'string') return e || fallback;
    return (e && typeof e.message === 'string' && e.message) || fallback;
  }

  function runTool(button, command, done, failed) {
    if (button.disabled) return;
    showText($('notification-tools-status'), '');
    showText($('notification-tools-error'), '');
    if (!host) {
      showText($('notification-tools-error'), MESSAGES.noShell);
      return;
    }
    button.disabled = true;
    Promise.resolve()
      .then(() => host.invoke(command))
      .then(() => showText($('notification-tools-status'), done))
      .catch((e) => showText($('notification-tools-error'), errorText(e, failed)))
      .finally(() => { button.disabled = false; });
  }

  function start() {
    document.addEventListener('zelko:feed', onFeed);
    document.addEventListener('zelko:signed-out', clear);
    $('notification-test').addEventListener('click', (event) =>
      runTool(event.currentTarget, 'test_desktop_notification',
              'Test notification sent. It shows while you are signed in.', MESSAGES.testFailed));
    $('notification-settings').addEventListener('click', (event) =>
      runTool(event.currentTarget, 'open_notification_settings', '', MESSAGES.settingsFailed));
  }

  start();
  window.ZelkoNotifications = { refreshed, showFeed, clear, MESSAGES };
})();
