/* ---- Stats view --------------------------------------------------------- */
// Network rates with a one-minute chart, the speed test, and batteries. Polls /stats about
// once a second while shown; the computer keeps the history, so nothing is lost while hidden.
var STATS_POLL_MS = 1000;

// Icons drawn here rather than in the shared sprite: only this view uses them.
var STATS_ICONS = {
  down: 'M12 4v15M6 13l6 6 6-6',
  up: 'M12 20V5M6 11l6-6 6 6',
  laptop: 'M5 6.5A1.5 1.5 0 0 1 6.5 5h11A1.5 1.5 0 0 1 19 6.5V15H5zM2.5 18.5h19',
  headphones: 'M4 15v-3a8 8 0 0 1 16 0v3M4 15a2 2 0 0 1 2-2h1v7H6a2 2 0 0 1-2-2zM20 15a2 2 0 0 0-2-2h-1v7h1a2 2 0 0 0 2-2z',
  mouse: 'M12 3a6 6 0 0 1 6 6v6a6 6 0 0 1-12 0V9a6 6 0 0 1 6-6zM12 7v3',
  trackpad: 'M4.5 5.5h15v13h-15zM12 14.5v4',
  keyboard: 'M3 7h18v10H3zM7 10.5h.01M10.5 10.5h.01M14 10.5h.01M17.5 10.5h.01M8 14h8',
  bolt: 'M13 2.5 5.5 13.5H12l-1 8 7.5-11H12z'
};

function statsIcon(name) { return pathIcon(STATS_ICONS[name] || STATS_ICONS.keyboard); }

function isNumber(v) { return typeof v === 'number' && isFinite(v); }

// Megabits per second, shown with as many digits as make sense; small rates in kbit/s.
function formatRate(mbps) {
  if (!isNumber(mbps) || mbps < 0) mbps = 0;
  if (mbps > 0 && mbps < 0.1) return { value: String(Math.round(mbps * 1000)), unit: 'kbit/s' };
  var digits = mbps >= 100 ? 0 : mbps >= 10 ? 1 : 2;
  return { value: mbps.toFixed(digits), unit: 'Mbit/s' };
}

function formatAge(atMs) {
  var seconds = Math.max(0, Math.round((Date.now() - atMs) / 1000));
  if (seconds < 45) return 'just now';
  var minutes = Math.round(seconds / 60);
  if (minutes < 60) return minutes + ' min ago';
  var hours = Math.round(minutes / 60);
  if (hours < 48) return hours + (hours === 1 ? ' hour ago' : ' hours ago');
  return Math.round(hours / 24) + ' days ago';
}

function statsView() {
  // The view's elements, as locals (not fields of one object) so the minifier can shorten them.
  var uiDown, uiUp, uiMac, uiStale, uiChart, uiPeak, uiChartSvg, uiArea, uiLine, uiChartLabels, uiSDown,
      uiSUp, uiSPing, uiSpeedButton, uiSpeedNote, uiBatteries, uiNoBatteries;
  var timer = 0;
  var running = false;     // view started
  var inflight = false;
  var requested = false;   // a speed test was asked for and the computer has not answered yet
  var watch = null;        // {at, fromPoll}: the test asked for from here, until a snapshot shows its end
  var polls = 0;
  var last = null;
  var lastAt = 0;          // when the figures shown arrived
  var ageTimer = 0;

  function figure(cls, label, iconName) {
    var value = el('span.value', { text: '\u2013' });
    var unit = el('span.unit', { text: 'Mbit/s' });
    var box = el('div', { 'class': 'rate ' + cls }, [
      el('span.label', [statsIcon(iconName), label]),
      el('div', {}, [value, unit])
    ]);
    return { box: box, value: value, unit: unit };
  }

  function speedFigure(label) {
    var value = el('span.value', { text: '\u2013' });
    var unit = el('span.unit');
    return { box: el('div.figure', [el('div.label', { text: label }), el('div', {}, [value, unit])]),
      value: value, unit: unit };
  }

  function init(body) {
    uiDown = figure('down', 'Download', 'down');
    uiUp = figure('up', 'Upload', 'up');
    uiDown.box.id = 'stats-down';
    uiUp.box.id = 'stats-up';
    uiMac = el('span.pill', { id: 'stats-mac', text: '' });
    hide(uiMac, true);
    uiStale = el('span.stale', { id: 'stats-stale', role: 'status' });
    hide(uiStale, true);
    uiChart = el('div.chart', { id: 'stats-chart', role: 'img', label: 'Download rate over the last minute' });
    uiPeak = el('span.peak');
    uiArea = svgEl('polygon', { 'class': 'area' });
    uiLine = svgEl('polyline', { 'class': 'line' });
    uiChartSvg = svgEl('svg', { viewBox: '0 0 59 100', preserveAspectRatio: 'none' }, [uiArea, uiLine]);
    append(uiChart, uiChartSvg);
    // The labels sit above the chart, where the line cannot run through them.
    uiChartLabels = el('div.chart-labels', { 'aria-hidden': 'true' }, [uiPeak, el('span', { text: 'last minute' })]);

    uiSDown = speedFigure('Download');
    uiSUp = speedFigure('Upload');
    uiSPing = speedFigure('Ping');
    uiSpeedButton = el('button.button', { id: 'stats-speedtest' }, ['Run speed test']);
    uiSpeedNote = el('span.speed-note', { id: 'stats-speed-note', 'aria-live': 'polite', text: 'No speed test yet.' });
    onClick(uiSpeedButton, startSpeedTest);
    hub.on('state', function (st) {
      if (!running) return;
      renderStale();
      if (st === 'connected' && !inflight) { clearTimeout(timer); poll(); }
    });

    uiBatteries = el('ul.battery-list', { id: 'stats-batteries', label: 'Batteries' });
    uiNoBatteries = el('p.battery-empty', { text: 'Looking for batteries\u2026' });

    append(body, el('div.stats-grid', [
      el('section.card.wide', { label: 'Network' }, [
        el('div.card-head', [el('h2', { text: 'Network' }), uiMac, uiStale]),
        el('div.rates', [uiDown.box, uiUp.box]),
        uiChartLabels,
        uiChart
      ]),
      el('section.card', { label: 'Speed test', id: 'stats-speed' }, [
        el('div.card-head', [el('h2', { text: 'Speed test' })]),
        el('div.speed-figures', [uiSDown.box, uiSUp.box, uiSPing.box]),
        el('div.speed-row', [uiSpeedButton, uiSpeedNote])
      ]),
      el('section.card', { label: 'Batteries' }, [
        el('div.card-head', [el('h2', { text: 'Batteries' })]),
        uiBatteries, uiNoBatteries
      ])
    ]));
  }

  function showRate(fig, mbps) {
    var f = formatRate(mbps);
    setText(fig.value, f.value);
    setText(fig.unit, f.unit);
  }

  function renderChart(history) {
    var points = (history || []).filter(isNumber);
    var peak = points.reduce(function (m, v) { return Math.max(m, v); }, 0);
    var top = peak > 0 ? peak * 1.15 : 1;
    // The newest sample sits at the right edge; a short history grows from there.
    var offset = 59 - (points.length - 1);
    var coords = points.map(function (v, i) {
      return (offset + i) + ',' + (100 - Math.max(0, v) / top * 100).toFixed(2);
    });
    attr(uiLine, 'points', coords.join(' '));
    attr(uiArea, 'points', coords.length ? (offset + ',100 ' + coords.join(' ') + ' 59,100') : '');
    attr(uiChart, 'data-points', points.length);
    var f = formatRate(peak);
    setText(uiPeak, points.length ? 'peak ' + f.value + ' ' + f.unit : 'collecting\u2026');
  }

  function renderSpeed(speed) {
    speed = speed || {};
    var busy = speed.running === true || requested;
    needsComputer(uiSpeedButton, busy);
    attr(uiSpeedButton, 'aria-busy', busy ? 'true' : 'false');
    setText(uiSpeedButton, '');
    if (busy) append(uiSpeedButton, el('span.spinner', { 'aria-hidden': 'true' }));
    append(uiSpeedButton, busy ? 'Testing\u2026' : 'Run speed test');
    attr($('stats-speed'), 'data-running', busy ? 'true' : 'false');

    var hasResult = isNumber(speed.at);
    [[uiSDown, speed.down], [uiSUp, speed.up]].forEach(function (pair) {
      if (isNumber(pair[1])) showRate(pair[0], pair[1]);
      else { setText(pair[0].value, '\u2013'); setText(pair[0].unit, ''); }
    });
    setText(uiSPing.value, isNumber(speed.ping) ? String(Math.round(speed.ping)) : '\u2013');
    setText(uiSPing.unit, isNumber(speed.ping) ? 'ms' : '');
    if (uiSpeedNote.hasAttribute('data-error') && !busy) return;  // keep the error until the next try
    unattr(uiSpeedNote, 'data-error');
    if (busy) setText(uiSpeedNote, hasResult ? 'Testing\u2026 last result ' + formatAge(speed.at) + '.' : 'Testing\u2026 this takes about half a minute.');
    else setText(uiSpeedNote, hasResult ? 'Tested ' + formatAge(speed.at) + '.' : 'No speed test yet.');
  }

  function batteryRow(b) {
    var level = isNumber(b.level) ? Math.max(0, Math.min(100, Math.round(b.level))) : 0;
    var levelBox = el('span.level', [level + '%']);
    if (b.charging === true) {
      var bolt = statsIcon('bolt');
      levelBox.insertBefore(bolt, levelBox.firstChild);
      attr(levelBox, 'title', 'Charging');
      append(levelBox, el('span.sr-only', { text: ', charging' }));
    }
    var bar = el('div.bar', { role: 'progressbar', label: String(b.name || 'Battery') + ' charge',
      'aria-valuemin': '0', 'aria-valuemax': '100', 'aria-valuenow': level }, [el('span')]);
    bar.firstChild.style.width = level + '%';
    var info = el('div.info', [el('div.name', { text: String(b.name || 'Battery') }), bar]);
    if (isNumber(b['case'])) append(info, el('div.case', { text: 'Case ' + Math.round(b['case']) + '%' }));
    var row = el('li.battery', { 'data-kind': String(b.kind || '') }, [
      el('span.kind', { title: String(b.kind || '') }, [statsIcon(b.kind)]), info, levelBox
    ]);
    if (level <= 15 && b.charging !== true) attr(row, 'data-low', '');
    return row;
  }

  function renderBatteries(list) {
    list = Array.isArray(list) ? list : [];
    setText(uiBatteries, '');
    list.forEach(function (b) { if (b && typeof b === 'object') append(uiBatteries, batteryRow(b)); });
    hide(uiNoBatteries, list.length > 0);
    setText(uiNoBatteries, 'No batteries found.');
  }

  function render(stats, poll) {
    last = stats;
    var speed = stats.speed || {};
    // A test that ended without a new result failed on the computer; it kept the old one.
    if (watch && poll >= watch.fromPoll && speed.running === false) {
      var failed = speed.at === watch.at;
      watch = null;
      if (failed) {
        attr(uiSpeedNote, 'data-error', '');
        setText(uiSpeedNote, 'The speed test did not finish. Is the computer online?');
      }
    }
    var net = stats.net || {};
    showRate(uiDown, net.rx);
    showRate(uiUp, net.tx);
    renderChart(net.history);
    renderSpeed(speed);
    renderBatteries(stats.batteries);
    // The name alone ("vm") says nothing; it is the computer whose traffic this is.
    setText(uiMac, typeof stats.mac === 'string' && stats.mac ? 'Computer: ' + stats.mac : '');
    uiMac.title = uiMac.textContent;
    hide(uiMac, !uiMac.textContent);
  }

  // Figures that stopped coming say how old they are; without any, the batteries say why.
  function renderStale() {
    var lost = connState === 'reconnecting';
    var old = lastAt && Date.now() - lastAt > 4000;
    hide(uiStale, !(lost || old));
    setText(uiStale, lastAt ? 'Figures from ' + ageText(lastAt) : 'No figures yet');
    if (!last) setText(uiNoBatteries, lost ? 'Can\u2019t reach the computer.' : 'Looking for batteries\u2026');
    needsComputer(uiSpeedButton, requested || !!(last && last.speed && last.speed.running === true));
  }

  function poll() {
    if (!running || inflight) return;
    inflight = true;
    var seq = ++polls;
    apiJSON('/stats', { timeout: 4000 }).then(function (stats) { lastAt = Date.now(); render(stats, seq); renderStale(); }, function () {
      // api() shows connection trouble in the status; the last figures stay on screen.
    }).then(function () {
      inflight = false;
      clearTimeout(timer);
      // While the computer is lost, follow the connection's growing pauses instead.
      // A refused code stops here; the connection's own polling says when it is back.
      if (running && connState !== 'refused' && connState !== 'nocode')
        timer = setTimeout(poll, connState === 'reconnecting' ? RETRY_MAX_MS : STATS_POLL_MS);
    });
  }

  function startSpeedTest() {
    requested = true;
    var before = last && last.speed ? last.speed.at : undefined;
    unattr(uiSpeedNote, 'data-error');
    renderSpeed(last && last.speed);
    api('/speedtest', { method: 'POST' }).then(function () {
      // Only snapshots asked for from now on know about this test.
      requested = false;
      watch = { at: before, fromPoll: polls + 1 };
      if (!inflight) { clearTimeout(timer); poll(); }
    }, function (err) {
      requested = false;
      attr(uiSpeedNote, 'data-error', '');
      setText(uiSpeedNote, err.message);
      renderSpeed(last && last.speed);
    });
  }

  return {
    init: init,
    start: function () {
      if (running) return;
      running = true;
      poll();
      renderStale();
      ageTimer = setInterval(renderStale, 1000);
    },
    stop: function () {
      running = false;
      clearTimeout(timer);
      clearInterval(ageTimer);
    }
  };
}

views.stats = statsView();
