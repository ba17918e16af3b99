'use strict';
// Product page: navigation, native event wiring, the account flow's hooks and a small activity log.
//
// Element ids that tests drive (keep them stable):
//   account     #signin-form #signin-email #signin-password #signin-submit #signin-error
//               #signed-in-as #signout #unread-count
//   passkey     #passkey-signin #passkey-add #passkey-panel #passkey-status #passkey-cancel
//               #passkey-added #passkey-added-name #passkey-recovery; body[data-passkey]
//   intents     #place (shown place, "Place: name / reference") #open-path (opened path)
//               #find-bar #find-input #report-incident #native-intent-log (one <li> per
//               intent, its JSON, newest first); body[data-last-delivery] (last acknowledged)
//   views       body[data-view] (inbox, rooms, messages, notifications, settings) #view-messages
//               #view-notifications; an opened path /messages or /notifications shows its view
//   notifications #notifications-list (one li.notification-item per feed item: data-id,
//               data-seen "true"/"false", .notification-title, .notification-body)
//               #notifications-refreshes (text: "native-notifications-refreshed" events heard)
//               #notifications-empty #notifications-error #notifications-more
//   session     #api-unreachable (shown while Zelko cannot be reached); body[data-reachable]
//               ("true"/"false", once the shell said); an ended session shows the sign-in view
//   settings    #notification-test #notification-settings #notification-tools-status
//               #notification-tools-error
//   preferences #prefs (the form, aria-busy "true" while a change is on its way) #pref-zoom
//               (select, values "80".."150") #pref-close-to-tray #pref-reduce-motion
//               #pref-launch-at-login #pref-automatic-updates (checkboxes) #prefs-error
//               #prefs-unavailable; html.reduce-motion while reduceMotion is on
(function () {
  const host = window.zelko;
  const TITLES = {
    inbox: 'Inbox', rooms: 'Rooms', messages: 'Messages', notifications: 'Notifications', settings: 'Settings'
  };
  // Opened paths that have a view of their own: the first segment names it.
  const PATH_VIEWS = { inbox: 'inbox', rooms: 'rooms', messages: 'messages', notifications: 'notifications' };
  const MAX_ACTIVITY = 20;
  // One formatter for every entry: toLocaleTimeString builds a new one at each call, and the
  // web process kept about 60 kB of each, so every logged event grew it.
  const ACTIVITY_TIME = new Intl.DateTimeFormat([], { hour: '2-digit', minute: '2-digit', second: '2-digit' });
  let current = 'inbox';
  let lastNonSettings = 'inbox';
  // The newest navigation delivery acted on: the event and the pending fetch may bring the same one.
  let handledDelivery = 0;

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
    if (name === 'notifications' && previous !== 'notifications' && host) window.ZelkoAccount.refresh();
  }

  function viewOfPath(path) {
    const segment = /^\/([^/?#]*)/.exec(path);
    const name = segment && segment[1];
    return name && Object.prototype.hasOwnProperty.call(PATH_VIEWS, name) ? PATH_VIEWS[name] : null;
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
    time.textContent = ACTIVITY_TIME.format(now);
    const text = document.createElement('span');
    const detail = describe(payload);
    text.textContent = detail ? label + ': ' + detail : label;
    item.append(time, text);
    list.prepend(item);
    while (list.children.length > MAX_ACTIVITY) list.lastElementChild.remove();
    $('activity-empty').hidden = true;
  }

  function logIntent(payload) {
    const list = $('native-intent-log');
    const item = document.createElement('li');
    item.textContent = describe(payload);
    list.prepend(item);
    while (list.children.length > MAX_ACTIVITY) list.lastElementChild.remove();
  }

  function showDestination(heading, path) {
    const place = $('place');
    const open = $('open-path');
    place.textContent = heading || '';
    place.hidden = !heading;
    open.textContent = path ? 'Open: ' + path : '';
    open.hidden = !path;
    $('destination').hidden = false;
  }

  // Where the keyboard was before a bar or panel took it, given back when it closes.
  const returnFocus = new Map();

  function openPanel(panel, field) {
    const from = document.activeElement;
    if (panel.hidden && from && from !== document.body && !panel.contains(from)) returnFocus.set(panel, from);
    panel.hidden = false;
    field.focus();
  }

  function closePanel(panel) {
    const hadFocus = panel.contains(document.activeElement);
    panel.hidden = true;
    const back = returnFocus.get(panel);
    returnFocus.delete(panel);
    if (!hadFocus) return;
    if (back && back.isConnected && back.getClientRects().length) back.focus();
    else $('main').focus();
  }

  function showFind() {
    openPanel($('find-bar'), $('find-input'));
    $('find-input').select();
  }

  function hideFind() { closePanel($('find-bar')); }

  function showReport() { openPanel($('report-incident'), $('report-text')); }

  function hideReport() { closePanel($('report-incident')); }

  // The text fields of a navigation intent, or null when the payload is not one.
  function navigationOf(intent) {
    if (intent.kind === 'place' && typeof intent.name === 'string' &&
        (intent.reference === null || intent.reference === undefined || typeof intent.reference === 'string')) {
      return { heading: 'Place: ' + intent.name + (intent.reference ? ' / ' + intent.reference : '') };
    }
    if (intent.kind === 'open' && typeof intent.path === 'string') return { path: intent.path };
    return null;
  }

  function acknowledge(deliveryId) {
    Promise.resolve()
      .then(() => host.invoke('acknowledge_native_navigation', { deliveryId }))
      .then(() => { document.body.dataset.lastDelivery = String(deliveryId); })
      .catch((e) => console.warn('navigation not acknowledged', e));
  }

  // Acts on a navigation delivery once, then confirms it so the shell stops keeping it.
  function navigate(delivery) {
    const id = delivery.deliveryId;
    const target = navigationOf(delivery);
    if (!Number.isSafeInteger(id) || id < 1 || !target) return false;
    if (id > handledDelivery) {
      handledDelivery = id;
      showDestination(target.heading, target.path);
      const view = target.path && viewOfPath(target.path);
      if (view) showView(view);
    }
    acknowledge(id);
    return true;
  }

  function onIntent(intent) {
    if (!intent || typeof intent !== 'object' || typeof intent.kind !== 'string') return;
    logIntent(intent);
    logActivity('Opened', intent);
    switch (intent.kind) {
      case 'back': history.back(); break;
      case 'find': showFind(); break;
      case 'reportIncident': showReport(); break;
      case 'place':
      case 'open':
        if (!navigate(intent)) console.warn('navigation intent not understood');
        break;
      default: console.warn('unknown native intent ' + intent.kind);
    }
  }

  // A navigation may have arrived before this page listened (a link that started the app).
  function takePendingNavigation() {
    if (!host) return;
    Promise.resolve()
      .then(() => host.invoke('pending_native_navigation'))
      .then((delivery) => {
        if (delivery && typeof delivery === 'object') {
          logIntent(delivery);
          if (!navigate(delivery)) console.warn('pending navigation not understood');
        }
      })
      .catch((e) => console.warn('pending navigation not read', e));
  }

  const listen = window.ZelkoEvents.listen;

  function attachNative() {
    listen('native-revalidate', (payload) => {
      const count = (parseInt(document.body.dataset.revalidateCount, 10) || 0) + 1;
      document.body.dataset.revalidateCount = String(count);
      logActivity('Refreshed', payload);
      if (current === 'settings') window.ZelkoSettings.load();
      window.ZelkoAccount.refresh();
    });
    listen('native-notifications-refreshed', (payload) => {
      window.ZelkoNotifications.refreshed();
      logActivity('Notifications refreshed', payload);
      window.ZelkoAccount.refresh();
    });
    listen('native-settings-requested', () => {
      openSettings();
      logActivity('Settings requested');
    });
    listen('native-intent', onIntent);
    listen('native-reachability', (reachable) => {
      if (typeof reachable !== 'boolean') return;
      $('api-unreachable').hidden = reachable;
      document.body.dataset.reachable = String(reachable);
      logActivity(reachable ? 'Zelko can be reached again' : 'Zelko cannot be reached');
    });
    listen('native-session-ended', () => {
      window.ZelkoAccount.ended();
      logActivity('Session ended');
    });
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
      document.addEventListener('zelko:signed-in', takePendingNavigation);
      window.ZelkoSettings.start();
      window.ZelkoAccount.start();
      window.ZelkoPasskey.start();
      takePendingNavigation();
    } else {
      status.dataset.state = 'browser';
      status.textContent = 'Not running inside Zelko Desktop';
    }

    $('nav').addEventListener('click', (event) => {
      const item = event.target.closest('.nav-item');
      if (item) showView(item.dataset.view);
    });
    $('settings-close').addEventListener('click', closeSettings);
    $('find-bar').addEventListener('submit', (event) => {
      event.preventDefault();
      const text = $('find-input').value;
      // WebKit's own in-page search; the bar stays usable where it is missing.
      if (text && typeof window.find === 'function') window.find(text);
    });
    $('find-close').addEventListener('click', hideFind);
    $('find-bar').addEventListener('keydown', (event) => { if (event.key === 'Escape') hideFind(); });
    $('report-close').addEventListener('click', hideReport);
    $('report-incident').addEventListener('keydown', (event) => { if (event.key === 'Escape') hideReport(); });

    const params = new URLSearchParams(location.search);
    if (params.get('desktop-settings') === 'open') openSettings();
    else showView('inbox');

    document.body.dataset.ready = '1';
  }

  init();
})();
