'use strict';
// Product page: navigation, native event wiring, the account flow's hooks and a small activity log.
(function () {
  const host = window.zelko;
  const TITLES = { inbox: 'Inbox', rooms: 'Rooms', settings: 'Settings' };
  const MAX_ACTIVITY = 20;
  let current = 'inbox';
  let lastNonSettings = 'inbox';

  const $ = (id) => document.getElementById(id);

  function showView(name) {
    if (!TITLES[name]) return;
    const previous = current;
    current = name;
    for (const view of document.querySelectorAll('.view')) view.hidden = view.dataset.view !== name;
    for (const item of document.querySelectorAll('.nav-item')) {
      if (item.dataset.view === name) item.setAttribute('aria-current', 'page');
      else item.removeAttribute('aria-current');
    }
    $('view-title').textContent = TITLES[name];
    document.body.dataset.view = name;
    if (name === 'settings' && previous !== 'settings') {
      lastNonSettings = previous;
      window.ZelkoSettings.load();
    }
  }

  function openSettings() { showView('settings'); }
  function closeSettings() { showView(lastNonSettings === 'settings' ? 'inbox' : lastNonSettings); }

  function describe(payload) {
    if (payload === undefined || payload === null) return '';
    if (typeof payload === 'string') return payload;
    try { return JSON.stringify(payload); } catch (e) { return String(payload); }
  }

  function logActivity(label, payload) {
    const list = $('activity');
    const item = document.createElement('li');
    const time = document.createElement('time');
    const now = new Date();
    time.dateTime = now.toISOString();
    time.textContent = now.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit', second: '2-digit' });
    const text = document.createElement('span');
    const detail = describe(payload);
    text.textContent = detail ? label + ': ' + detail : label;
    item.append(time, text);
    list.prepend(item);
    while (list.children.length > MAX_ACTIVITY) list.lastElementChild.remove();
    $('activity-empty').hidden = true;
  }

  function listen(name, handler) {
    try {
      host.listen(name, (payload) => {
        try { handler(payload); } catch (e) { console.error('handler for ' + name + ' failed', e); }
      });
    } catch (e) {
      console.error('could not listen to ' + name, e);
    }
  }

  function attachNative() {
    listen('native-revalidate', (payload) => {
      const count = (parseInt(document.body.dataset.revalidateCount, 10) || 0) + 1;
      document.body.dataset.revalidateCount = String(count);
      logActivity('Refreshed', payload);
      if (current === 'settings') window.ZelkoSettings.load();
      window.ZelkoAccount.refresh();
    });
    listen('native-notifications-refreshed', (payload) => {
      logActivity('Notifications refreshed', payload);
      window.ZelkoAccount.refresh();
    });
    listen('native-settings-requested', () => {
      openSettings();
      logActivity('Settings requested');
    });
    listen('native-intent', (payload) => logActivity('Opened', payload));
    listen('native-preferences-changed', (payload) => {
      if (payload && typeof payload === 'object') window.ZelkoSettings.applyPreferences(payload);
      else if (current === 'settings') window.ZelkoSettings.load();
      logActivity('Preferences changed');
    });
  }

  function init() {
    const status = $('app-status');
    if (host && typeof host.invoke === 'function' && typeof host.listen === 'function') {
      status.dataset.state = 'desktop';
      status.textContent = '';
      attachNative();
      window.ZelkoAccount.start();
    } else {
      status.dataset.state = 'browser';
      status.textContent = 'Not running inside Zelko Desktop';
    }

    $('nav').addEventListener('click', (event) => {
      const item = event.target.closest('.nav-item');
      if (item) showView(item.dataset.view);
    });
    $('settings-close').addEventListener('click', closeSettings);

    const params = new URLSearchParams(location.search);
    if (params.get('desktop-settings') === 'open') openSettings();
    else showView('inbox');

    document.body.dataset.ready = '1';
  }

  init();
})();
