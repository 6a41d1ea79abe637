/* The page's core: small helpers, the access code, api(), the connection and its status dot, the
   secure link, what views share, tabs and the page's life cycle. The build inlines this file and
   then each view's script (views/NAME.js) into the one function of the served page, in the order
   the skeleton (web/src/index.html) lists them, so all of them share one scope. */

/* ---- Small helpers ------------------------------------------------------ */
function $(id) { return document.getElementById(id); }

// node.addEventListener(type, fn, options), node.setAttribute(name, value) and the like,
// shorter where the page does each dozens of times. `types` may name several events, apart by
// spaces, for one handler (a press ends on up, cancel or leave alike); unlisten takes them off.
function listen(node, types, fn, options) {
  types.split(' ').forEach(function (type) { node.addEventListener(type, fn, options); });
}
function onClick(node, fn) { node.addEventListener('click', fn); }
function unlisten(node, types, fn) {
  types.split(' ').forEach(function (type) { node.removeEventListener(type, fn); });
}
// A number as value is written as its digits, as the DOM does.
function attr(node, name, value) { node.setAttribute(name, value); }
function getAttr(node, name) { return node.getAttribute(name); }
function unattr(node, name) { node.removeAttribute(name); }
function hide(node, hidden) { node.hidden = hidden; }
// A bar's fill drawn to `part` (0 to 1, or its text) of its width.
function fillTo(node, part) { node.style.transform = 'scaleX(' + part + ')'; }
// The first element under root that matches selector, and each one (fn(node, index)).
function query(root, selector) { return root.querySelector(selector); }
function each(root, selector, fn) { Array.prototype.forEach.call(root.querySelectorAll(selector), fn); }
// The node's words in place of all it held ('' empties it); a child (words become a text node) put last.
function setText(node, words) { node.textContent = words; }
function append(node, child) {
  node.appendChild(typeof child === 'string' ? document.createTextNode(child) : child);
}

// el('button.button.quiet', { id: 'x', text: 'words' }) or el('li.row', [children]): the tag
// may carry its classes after dots, and a button is type="button" unless told otherwise.
// `label` is the spoken name (aria-label), which dozens of controls have.
function el(tag, attrs, children) {
  if (Array.isArray(attrs)) { children = attrs; attrs = null; }
  var names = tag.split('.');
  var node = document.createElement(names.shift());
  if (names.length) node.className = names.join(' ');
  if (node.tagName === 'BUTTON') node.type = 'button';
  if (attrs) {
    Object.keys(attrs).forEach(function (name) {
      if (name === 'text') node.textContent = attrs[name];
      else attr(node, name === 'label' ? 'aria-label' : name, attrs[name]);
    });
  }
  (children || []).forEach(function (child) {
    append(node, child);
  });
  return node;
}

// An SVG element with its attributes and children, as el() makes HTML ones.
function svgEl(tag, attrs, children) {
  var node = document.createElementNS('http://www.w3.org/2000/svg', tag);
  Object.keys(attrs).forEach(function (name) { attr(node, name, attrs[name]); });
  (children || []).forEach(function (child) { append(node, child); });
  return node;
}

function icon(name) {
  var use = svgEl('use', {});
  // Safari before 12.1 knows only the xlink form; newer browsers take either.
  use.setAttributeNS('http://www.w3.org/1999/xlink', 'xlink:href', '#i-' + name);
  attr(use, 'href', '#i-' + name);
  return svgEl('svg', { 'class': 'icon', 'aria-hidden': 'true' }, [use]);
}

// An icon drawn from one SVG path (24 × 24), for the views' own pictures.
function pathIcon(d) {
  return svgEl('svg', { 'class': 'icon', viewBox: '0 0 24 24', 'aria-hidden': 'true' }, [svgEl('path', { d: d })]);
}

// Hands each block of the microphone's samples (mono floats) from source to onBlock, for voice
// notes and the camera view's microphone alike: an audio worklet where there is one (made from
// text, as the page is one file), else the older script processor, which Safari before 14.1
// still has. Resolves with the node, connected to the output so the graph pulls it; it writes
// only silence.
var TAP_WORKLET = 'registerProcessor("pallimor-tap",class extends AudioWorkletProcessor{' +
  'process(i){var c=i[0]&&i[0][0];if(c)this.port.postMessage(c.slice(0));return true}})';

// Mono float blocks at `rate` in, 16 kHz 16-bit samples out, one by one to onSample (as floats
// in the 16-bit range): each is the mean of the input samples it spans, a cheap low-pass that
// keeps speech clear of aliasing.
function to16kHz(rate, onSample) {
  var step = rate / 16000, pos = 0, sum = 0, count = 0;
  return function (block) {
    for (var i = 0; i < block.length; i++) {
      sum += block[i]; count++; pos += 1;
      if (pos >= step) {
        pos -= step;
        var v = Math.max(-1, Math.min(1, sum / count));
        onSample(v < 0 ? v * 32768 : v * 32767);
        sum = 0; count = 0;
      }
    }
  };
}

function tapSamples(ctx, source, blockSize, onBlock) {
  var ready;
  if (ctx.audioWorklet && window.AudioWorkletNode) {
    var url = URL.createObjectURL(new Blob([TAP_WORKLET], { type: 'application/javascript' }));
    ready = ctx.audioWorklet.addModule(url).then(function () {
      URL.revokeObjectURL(url);
      var node = new AudioWorkletNode(ctx, 'pallimor-tap');
      node.port.onmessage = function (ev) { onBlock(ev.data); };
      return node;
    });
  } else {
    var node = ctx.createScriptProcessor(blockSize, 1, 1);
    node.onaudioprocess = function (ev) { onBlock(ev.inputBuffer.getChannelData(0)); };
    ready = Promise.resolve(node);
  }
  return ready.then(function (node) {
    source.connect(node);
    node.connect(ctx.destination);
    return node;
  });
}

// Tiny event hub so views can follow the connection without knowing about polling.
var hub = (function () {
  var handlers = {};
  return {
    on: function (type, fn) { (handlers[type] = handlers[type] || []).push(fn); },
    emit: function (type, data) {
      (handlers[type] || []).slice().forEach(function (fn) {
        try { fn(data); } catch (e) { setTimeout(function () { throw e; }); }
      });
    }
  };
})();

// localStorage throws in some private modes; remembering things is a nicety, never a failure.
var store = {
  get: function (key) { try { return window.localStorage.getItem(key); } catch (e) { return null; } },
  set: function (key, value) { try { window.localStorage.setItem(key, value); } catch (e) { /* ignore */ } },
  remove: function (key) { try { window.localStorage.removeItem(key); } catch (e) { /* ignore */ } }
};

/* ---- Access code -------------------------------------------------------- */
// The code arrives in the fragment (#k=CODE) so it never reaches a server log or a proxy.
function codeFromHash(hash) {
  var parts = (hash || '').replace(/^#/, '').split('&');
  for (var i = 0; i < parts.length; i++) {
    var eq = parts[i].indexOf('=');
    if (eq > 0 && parts[i].slice(0, eq) === 'k') {
      var value;
      try { value = decodeURIComponent(parts[i].slice(eq + 1).replace(/\+/g, ' ')); } catch (e) { value = ''; }
      value = value.trim();
      if (value) return value;
    }
  }
  return '';
}

var auth = { code: codeFromHash(location.hash) };

/* ---- api(path, options) ------------------------------------------------ */
// The one way to talk to the computer. It adds the code, and turns 403 and network failures
// into connection state, so no view has to handle them on its own.
//   options.method   'GET' (default) or 'POST'
//   options.query    object of extra query parameters
//   options.form     object sent as an application/x-www-form-urlencoded body
//   options.body     raw body (Blob, ArrayBuffer, string) when form is not given
//   options.headers  extra request headers
//   options.timeout  milliseconds before giving up (default 10000, 0 = never)
// Resolves with the Response when the status is 2xx; rejects with an ApiError whose kind is
// 'nocode', 'refused', 'network' or 'http' and whose message is meant for the user
// (for 'http' it is the server's own text).
function ApiError(kind, status, message) {
  var err = new Error(message);
  err.name = 'ApiError';
  err.kind = kind;
  err.status = status;
  return err;
}

function encodeForm(obj) {
  return Object.keys(obj || {}).map(function (name) {
    var v = obj[name];
    return encodeURIComponent(name) + '=' + encodeURIComponent(v == null ? '' : String(v));
  }).join('&');
}

function apiUrl(path, query) {
  var q = encodeForm(query);
  return path + (path.indexOf('?') < 0 ? '?' : '&') + 'k=' + encodeURIComponent(auth.code) + (q ? '&' + q : '');
}

function api(path, options) {
  options = options || {};
  if (!auth.code) {
    connSet('nocode');
    return Promise.reject(ApiError('nocode', 0, 'This link has no access code.'));
  }
  var init = { method: options.method || 'GET', cache: 'no-store', credentials: 'same-origin', headers: {} };
  Object.keys(options.headers || {}).forEach(function (h) { init.headers[h] = options.headers[h]; });
  if (options.form) {
    init.body = encodeForm(options.form);
    init.headers['Content-Type'] = 'application/x-www-form-urlencoded';
  } else if (options.body != null) {
    init.body = options.body;
  }
  var timeout = options.timeout == null ? 10000 : options.timeout;
  // Older Safari has no AbortController, or one that does not stop fetch: the time-out races
  // the request, so the page gives up on time either way and aborts where it can.
  var ctrl = typeof AbortController === 'function' ? new AbortController() : null;
  if (ctrl) init.signal = ctrl.signal;
  var timer = 0;
  var timedOut = timeout > 0 ? new Promise(function (resolve, reject) {
    timer = setTimeout(function () {
      if (ctrl) ctrl.abort();
      reject(new Error('timed out'));
    }, timeout);
  }) : null;
  var codeUsed = auth.code;
  var request = earlyAnswer(path, options) || fetch(apiUrl(path, options.query), init);

  return (timedOut ? Promise.race([request, timedOut]) : request).then(function (res) {
    clearTimeout(timer);
    if (res.status === 403) {
      // An answer for an old code must not mark a freshly opened link as refused.
      if (codeUsed === auth.code) connSet('refused');
      return res.text().then(function (text) {
        throw ApiError('refused', 403, text || 'bad token');
      });
    }
    connSet('connected');
    if (!res.ok) {
      return res.text().then(function (text) {
        throw ApiError('http', res.status, text || ('The computer answered ' + res.status + '.'));
      }, function () {
        throw ApiError('http', res.status, 'The computer answered ' + res.status + '.');
      });
    }
    return res;
  }, function () {
    clearTimeout(timer);
    if (connState !== 'refused') connSet('reconnecting');
    throw ApiError('network', 0, 'Can\u2019t reach the computer.');
  });
}

// A plain GET that the page's first small script (first_keys.js) sent before this one had
// arrived, taken once, and only for the code it was sent with.
function earlyAnswer(path, options) {
  var early = window.pallimorFirst;
  if (!early || !early[path] || early.code !== auth.code || options.query || options.method || options.body || options.form) return null;
  var request = early[path];
  early[path] = null;
  return request;
}

function apiJSON(path, options) {
  return api(path, options).then(function (res) { return res.json(); });
}

/* ---- Connection state --------------------------------------------------- */
// States: connecting (first try), connected, reconnecting, refused, nocode.
// Polls /info while the page is visible; stops on a refused code, since retrying the same
// code cannot help; a new link (hashchange), "Try again" or coming back to the page does.
// While the computer cannot be reached the pauses grow, up to RETRY_MAX_MS, so a sleeping
// computer is not hammered and a woken one is found again within seconds.
var POLL_MS = 2500;
var POLL_TIMEOUT_MS = 4000;
var RETRY_MS = [1000, 2000, 3500, 5000];
var RETRY_MAX_MS = 5000;

var LABELS = {
  connecting: 'Connecting\u2026',
  connected: 'Connected',
  reconnecting: 'Reconnecting\u2026',
  refused: 'Code refused',
  nocode: 'No code'
};

// The connection's state and its polling, as plain variables (which the minifier shortens)
// where nothing outside this file needs them as conn's fields.
var connState = 'connecting';
var connInfo = null;       // last answer of /info, e.g. {camera: false}
var connRunning = false, connTimer = 0, connInflight = false;
var connLostAt = 0;        // when the computer stopped answering (ms), 0 while it answers
var connNextAt = 0;        // when the next try goes out, for the banner

// failures: polls failed in a row (also for the tests, through window.pallimor).
var conn = { failures: 0 };

function connSet(state) {
  if (state === connState) return;
  if (state === 'reconnecting' && !connLostAt) connLostAt = Date.now();
  if (state === 'connected') { connLostAt = 0; conn.failures = 0; }
  connState = state;
  renderStatus();
  hub.emit('state', state);
}

function connStart() {
  if (!auth.code) { connSet('nocode'); return; }
  connRunning = true;
  clearTimeout(connTimer);
  connPoll();
}

function connStop() {
  connRunning = false;
  clearTimeout(connTimer);
}

// Poll now (e.g. after the network came back) without waiting for the timer.
function connKick() {
  if (connRunning) { clearTimeout(connTimer); connPoll(); }
}

function connPoll() {
  if (connInflight) return;
  connInflight = true;
  apiJSON('/info', { timeout: POLL_TIMEOUT_MS }).then(function (info) {
    conn.failures = 0;
    connInfo = info;
    hub.emit('info', info);
  }, function (err) {
    // api() has already reflected the failure in the state.
    if (err && err.kind === 'network') conn.failures++;
  }).then(function () {
    connInflight = false;
    connSchedule();
  });
}

function connSchedule() {
  clearTimeout(connTimer);
  if (!connRunning || connState === 'refused' || connState === 'nocode') return;
  var wait = conn.failures ? Math.min(RETRY_MS[Math.min(conn.failures, RETRY_MS.length) - 1], RETRY_MAX_MS) : POLL_MS;
  connNextAt = Date.now() + wait;
  connTimer = setTimeout(connPoll, wait);
  hub.emit('retry', wait);
}

function renderStatus() {
  var box = $('status');
  attr(box, 'data-state', connState);
  setText($('status-label'), LABELS[connState] || connState);
  attr(document.body, 'data-conn', connState);
  renderNotice();
  renderOffline();
  applyReach();
}

/* ---- Controls that need the computer ------------------------------------- */
// A control that acts on the computer is disabled the moment the computer stops answering
// or refuses the code, rather than failing ten seconds after a tap. Views mark such controls
// with needsComputer(node) and switch them off for their own reasons with needsComputer(node, true).
function reachable() { return connState === 'connected' || connState === 'connecting'; }

function needsComputer(node, off) {
  attr(node, 'data-needs-computer', '');
  if (off !== undefined) node.pallimorOff = !!off;
  node.disabled = !!node.pallimorOff || !reachable();
  return node;
}

function applyReach() {
  var ok = reachable();
  each(document, '[data-needs-computer]', function (node) {
    node.disabled = !!node.pallimorOff || !ok;
  });
}

// The banner while the computer does not answer: says so, when it was last seen, and when
// the page tries again (or now, on a tap).
var offlineTicker = 0;
function renderOffline() {
  var banner = $('offline');
  var lost = connState === 'reconnecting';
  hide(banner, !lost);
  clearInterval(offlineTicker);
  if (!lost) return;
  var tick = function () {
    var seconds = Math.max(0, Math.ceil((connNextAt - Date.now()) / 1000));
    setText($('offline-text'), 'Lost ' + ageText(connLostAt) +
      (connInflight ? '. Trying again\u2026' : seconds ? '. Trying again in ' + seconds + ' s.' : '. Trying again\u2026'));
  };
  tick();
  offlineTicker = setInterval(tick, 1000);
}

// "12 s ago", "3 min ago": how old something shown is.
function ageText(atMs) {
  var seconds = Math.max(0, Math.round((Date.now() - atMs) / 1000));
  if (seconds < 5) return 'just now';
  if (seconds < 90) return seconds + ' s ago';
  var minutes = Math.round(seconds / 60);
  if (minutes < 90) return minutes + ' min ago';
  return Math.round(minutes / 60) + ' h ago';
}

onClick($('offline-retry'), function () { connKick(); });
hub.on('retry', function () { if (connState === 'reconnecting') renderOffline(); });

/* ---- Toast ---------------------------------------------------------------- */
// One message above the tab bar, where the eyes already are. Errors stay until dismissed;
// other messages go by themselves.
var toastTimer = 0;
function toast(text, kind) {
  var box = $('toast');
  clearTimeout(toastTimer);
  setText($('toast-text'), text);
  attr(box, 'data-kind', kind || '');
  hide(box, false);
  if (kind !== 'error') toastTimer = setTimeout(hideToast, 2600);
}
function hideToast() { clearTimeout(toastTimer); hide($('toast'), true); }
onClick($('toast-close'), hideToast);

function renderNotice() {
  var notice = $('notice');
  var title = '', text = '';
  if (connState === 'refused') {
    title = 'This link is out of date';
    text = 'The computer has a new access code. Scan the QR code on it again, or open the link it shows.';
  } else if (connState === 'nocode') {
    title = 'No access code in this link';
    text = 'Scan the QR code that Pallimor shows on the computer, or open its whole link, with the part after #.';
  }
  hide(notice, !title);
  attr(notice, 'data-kind', connState);
  setText($('notice-title'), title);
  setText($('notice-text'), text);
  hide($('notice-retry'), connState !== 'refused');
}

onClick($('notice-retry'), function () {
  connSet('connecting');
  connStart();
});

/* ---- Secure link -------------------------------------------------------- */
// Phone browsers give camera, microphone and voice only to secure pages. The service answers
// HTTPS on its port + 2, so the secure link is this one with https, port + 2 and the same fragment.
function isSecurePage() {
  return location.protocol === 'https:';
}

function secureLink() {
  var port = location.port ? parseInt(location.port, 10) : 80;
  return 'https://' + location.hostname + ':' + (port + 2) + '/' + location.hash;
}

// iPadOS presents itself as a Mac; only its touch screen gives it away.
function isAppleMobile() {
  return /iPhone|iPad|iPod/.test(navigator.userAgent) ||
    (navigator.platform === 'MacIntel' && navigator.maxTouchPoints > 1);
}

function isAndroid() { return /Android/i.test(navigator.userAgent); }

// The authority's certificate itself, which Android installs from its settings; it needs the
// code like every other route but the page and the iPhone profile.
function certificateLink() {
  return 'http://' + location.host + '/pallimor-ca.cer?k=' + encodeURIComponent(auth.code);
}

// The profile that installs the computer's own certificate authority; served over plain
// HTTP, since the phone cannot trust the secure page before it has it.
function profileLink() {
  return 'http://' + location.host + '/pallimor.mobileconfig';
}

// The panel shown in place of a secure-only feature on plain HTTP. `what` names the
// feature as the subject of "… need the secure page", e.g. "Voice notes".
function securePanel(what) {
  var link = secureLink();
  var open = el('a.button', { href: link, id: 'secure-link-' + what.toLowerCase().replace(/\W+/g, '-') },
    ['Open secure link']);
  // The code in the fragment may have changed since the panel was drawn.
  onClick(open, function () { open.href = secureLink(); });
  var children = [
    el('div.head', [
      el('span.badge', [icon('lock')]),
      el('h2', { text: 'Use the secure link' })
    ]),
    el('p', { text: what + ' need the secure page: phone browsers allow the camera, microphone and voice ' +
      'only on secure (https) pages.' })
  ];
  // The link itself is not shown: it carries the access code, and the button is enough.
  if (isAppleMobile()) {
    // Without the profile the secure link ends in a certificate error, so the steps come
    // first, the profile is the main button, and the link itself is the last step.
    open.className = 'button quiet';
    children.push(el('ol.steps', { 'data-profile-steps': '' }, [
      el('li', {}, ['Once, install the Pallimor profile (then Settings \u2192 Profile Downloaded \u2192 Install).',
        el('a.button', { href: profileLink(), id: 'secure-profile' }, ['Get the profile'])]),
      el('li', { text: 'Enable it in Settings \u2192 General \u2192 About \u2192 Certificate Trust Settings.' }),
      el('li', {}, ['Then open the secure link.', open])
    ]));
  } else if (isAndroid()) {
    // Android trusts the computer's authority once its certificate is installed by hand.
    open.className = 'button quiet';
    var cert = el('a.button', { href: certificateLink(), id: 'secure-certificate', download: 'pallimor-ca.cer' },
      ['Get the certificate']);
    onClick(cert, function () { cert.href = certificateLink(); });
    children.push(el('ol.steps', { 'data-certificate-steps': '' }, [
      el('li', {}, ['Once, download the Pallimor certificate.', cert]),
      el('li', { text: 'Install it: Settings \u2192 Security \u2192 Encryption & credentials \u2192 Install a certificate ' +
        '\u2192 CA certificate, and pick the downloaded pallimor-ca.cer.' }),
      el('li', {}, ['Then open the secure link.', open])
    ]));
  } else {
    children.push(open);
    children.push(el('p.note', { text: 'The browser may warn that the connection is not private: ' +
      'the certificate is your computer\u2019s own.' }));
  }
  return el('div.secure', { 'data-secure-panel': '' }, children);
}

/* ---- Views -------------------------------------------------------------- */
// Each view owns its section and its timers: start() when shown (and when the page becomes
// visible again), stop() when hidden. Nothing runs for a view nobody looks at.

// The views by name; each view's script (views/NAME.js) adds its own here as
// views[name] = { init(body), start(), stop() }, and start() below sets them up. A view that
// is not ready says `available: false` (or gives a function of the latest /info answer) and
// gets no tab; a view without the field is offered.
var views = {};

function offered(name) {
  var v = views[name];
  if (!v) return false;
  if (typeof v.available === 'function') return !!v.available(connInfo || {});
  return v.available !== false;
}

/* ---- Tabs --------------------------------------------------------------- */
// The tabs in order; each has its button and section in the skeleton.
var ALL_TABS = ['apps', 'now-playing', 'stats', 'voice', 'camera'];
var ORDER = ALL_TABS.slice();   // the tabs offered, in order
var TAB_KEY = 'pallimor.tab';
var current = null;
var live = false;   // page visible and its view and polling started

function pageVisible() { return document.visibilityState !== 'hidden'; }

function show(name, focusTab) {
  if (ORDER.indexOf(name) < 0) name = ORDER[0];
  if (name === current) return;
  if (current) {
    views[current].stop();
    hide($('view-' + current), true);
  }
  current = name;
  ALL_TABS.forEach(function (n) {
    var tab = $('tab-' + n);
    var on = n === name;
    attr(tab, 'aria-selected', on ? 'true' : 'false');
    tab.tabIndex = on ? 0 : -1;
  });
  hide($('view-' + name), false);
  attr(document.body, 'data-view', name);
  store.set(TAB_KEY, name);
  if (focusTab) $('tab-' + name).focus();
  scrollTo(0, 0);
  if (live) views[name].start();
}

// Arrow keys move between tabs, as in any tab list.
listen(query(document, '.tabs'), 'keydown', function (ev) {
  var i = ORDER.indexOf(current);
  var next = null;
  if (ev.key === 'ArrowRight' || ev.key === 'ArrowDown') next = ORDER[(i + 1) % ORDER.length];
  else if (ev.key === 'ArrowLeft' || ev.key === 'ArrowUp') next = ORDER[(i + ORDER.length - 1) % ORDER.length];
  else if (ev.key === 'Home') next = ORDER[0];
  else if (ev.key === 'End') next = ORDER[ORDER.length - 1];
  if (next) { ev.preventDefault(); show(next, true); }
});

/* ---- Life cycle --------------------------------------------------------- */
// Poll only while someone looks; come back at once after sleep, a tab switch or a network change.
function onVisibility() {
  var visible = pageVisible();
  if (visible === live) {
    if (visible) connKick();   // e.g. back from the back-forward cache: check now
    return;
  }
  live = visible;
  if (visible) {
    connStart();
    if (current) views[current].start();
  } else {
    connStop();
    if (current) views[current].stop();
  }
}
listen(document, 'visibilitychange', onVisibility);
listen(window, 'pageshow', function (ev) { if (ev.persisted) onVisibility(); });
listen(window, 'online', function () { connKick(); });
// The phone knows at once when its own network is gone: no need to wait for a poll to fail.
listen(window, 'offline', function () {
  if (connState === 'connected' || connState === 'connecting') connSet('reconnecting');
  connKick();
});

// A new pairing link opened in the same tab brings a new code.
listen(window, 'hashchange', function () {
  var code = codeFromHash(location.hash);
  if (code === auth.code) return;
  auth.code = code;
  connStop();
  connSet(code ? 'connecting' : 'nocode');
  if (live) connStart();
});

/* ---- What streams to the computer ------------------------------------------ */
// Shown in the header on every view while the camera or the microphone streams, with Stop.
var liveStop = null;
function showLive(parts, stop) {
  hide($('live'), !parts.length);
  if (parts.length) attr(document.body, 'data-live', ''); else unattr(document.body, 'data-live');
  setText($('live-label'), parts.join(' \u00b7 '));
  attr($('live-stop'), 'aria-label', 'Stop ' + parts.join(' and ').toLowerCase());
  liveStop = stop;
}
onClick($('live-stop'), function () { if (liveStop) liveStop(); });

/* ---- Start -------------------------------------------------------------- */
// Run by the skeleton after the last view's script, once every view is in `views`: sets each
// view up in its section, wires the tabs and draws the first screen.
// Tabs follow what the service offers; /info may change that, so this runs again on each answer.
function renderTabs() {
  var order = ALL_TABS.filter(offered);
  if (order.join() === ORDER.join()) return;
  ORDER = order;
  ALL_TABS.forEach(function (name) { hide($('tab-' + name), ORDER.indexOf(name) < 0); });
  attr(document.body, 'data-tabs', ORDER.length);
  if (current && ORDER.indexOf(current) < 0) show(ORDER[0]);
}

// iOS Safari shows :active only on pages that listen for touches.
listen(document, 'touchstart', function () {}, { passive: true });

// Sticky bars below the header need its height, which changes with the font size.
function measureTop() {
  document.documentElement.style.setProperty('--top-h', $('topbar').offsetHeight + 'px');
}
listen(window, 'resize', measureTop);

function start() {
  ALL_TABS.forEach(function (name) {
    views[name].init(query($('view-' + name), '.view-body'));
    onClick($('tab-' + name), function () { show(name); });
  });
  ORDER = [];
  renderTabs();
  hub.on('info', renderTabs);
  measureTop();

  // Draw the first screen before any answer arrives. Now playing was the "media" view once.
  var last = store.get(TAB_KEY);
  show(last === 'media' ? 'now-playing' : last);
  renderStatus();
  if (!auth.code) connSet('nocode');
  onVisibility();
  awake.render();
  awake.refresh();
  fullscreen.render();

  // For features added later and for debugging from the console.
  window.pallimor = { api: api, apiJSON: apiJSON, conn: conn, hub: hub, views: views, show: show, toast: toast,
    secureLink: secureLink, securePanel: securePanel, isSecurePage: isSecurePage, profileLink: profileLink,
    awake: awake, needsComputer: needsComputer };
}
