/* ---- Deck keys: kinds, states, and what became of a tap ----------------- */
// /actions gives each action's kind and state; POST /launch answers before anything
// happens, so a tap's outcome is read from /outcomes.
var deckKeys = (function () {
  var KINDS = [['app', 'Apps'], ['sound', 'Sound'], ['media', 'Media'], ['presentation', 'Presentation'],
    ['session', 'Session'], ['user', 'Your actions']];
  var actions = {}, listeners = [], timer = 0, running = false;

  function stateText(path) {
    var a = actions[path];
    if (!a || a.state == null || a.state === false) return '';
    if (typeof a.state === 'number') return a.state + '%';
    return a.kind === 'media' ? 'Playing' : path.indexOf('pallimor:output:') === 0 ? 'Current' : 'Muted';
  }

  function refresh() {
    return apiJSON('/actions').then(function (answer) {
      actions = answer || {};
      listeners.forEach(function (fn) { fn(); });
    }, function () {});
  }

  // Every 2 s while the deck is shown.
  function tick() {
    clearTimeout(timer);
    if (running) refresh().then(function () { if (running) timer = setTimeout(tick, 2000); });
  }

  function same(a, b) { return a.path === b.path && a.ok === b.ok && a.message === b.message && a.at === b.at; }

  // What stands in `now` ahead of where the start of `before` reappears is new; three
  // records are matched, so a repeated identical outcome is not taken for the old one.
  function newer(now, before) {
    var k = Math.min(3, before.length);
    for (var d = 0; k && d + k <= now.length; d++) {
      for (var i = 0; i < k && same(now[d + i], before[i]); i++);
      if (i === k) return now.slice(0, d);
    }
    return now;
  }

  function outcomes() {
    return apiJSON('/outcomes').then(function (list) { return Array.isArray(list) ? list : []; });
  }

  // Resolves with the tap's outcome {ok, message}, or ok null when none came within 15 s
  // (a command may run for 10); rejects when the tap itself was refused.
  function tap(path) {
    return outcomes().catch(function () { return []; }).then(function (before) {
      return api('/launch', { method: 'POST', form: { path: path } }).then(function () {
        var until = Date.now() + 15000;
        return new Promise(function (resolve) {
          function look(now) {
            var mine = newer(now || [], before).filter(function (o) { return o.path === path; })[0];
            if (mine) {
              if (actions[path]) refresh();
              return resolve({ ok: !!mine.ok, message: String(mine.message || '') });
            }
            if (Date.now() > until) return resolve({ ok: null, message: '' });
            setTimeout(function () { outcomes().then(look, function () { look(); }); }, 300);
          }
          look();
        });
      });
    });
  }

  return {
    KINDS: KINDS,
    kindOf: function (path) { return actions[path] ? actions[path].kind : 'app'; },
    stateText: stateText,
    isAction: function (path) { return !!actions[path]; },
    onChange: function (fn) { listeners.push(fn); },
    tap: tap,
    start: function () { if (!running) { running = true; tick(); } },
    stop: function () { running = false; clearTimeout(timer); }
  };
})();
