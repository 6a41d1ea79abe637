/* ---- Media view --------------------------------------------------------- */
// What the computer is playing, with its cover, a progress bar and the transport buttons.
// The computer looks at its player every two seconds; the page asks as often while shown and
// moves the progress bar on by itself in between.
var MEDIA_POLL_MS = 2000;
var MEDIA_TICK_MS = 250;
var MEDIA_AFTER_COMMAND_MS = 450;   // the computer polls the player 0.25 s after a command
var MEDIA_KEY = 'pallimor.music';   // the last track seen, shown with its age while the computer is away

var MEDIA_ICONS = {
  play: 'M8 5.5v13l10.5-6.5z',
  pause: 'M8 5v14M16 5v14',
  next: 'M5.5 6v12l8.5-6zM18 6v12',
  previous: 'M18.5 6v12L10 12zM6 6v12',
  open: 'M14 4h6v6M20 4l-9 9M18 14v4.5A1.5 1.5 0 0 1 16.5 20h-11A1.5 1.5 0 0 1 4 18.5v-11A1.5 1.5 0 0 1 5.5 6H10',
  note: 'M9 18V5l11-2v13M9 18a3 3 0 1 1-6 0 3 3 0 0 1 6 0zM20 16a3 3 0 1 1-6 0 3 3 0 0 1 6 0z'
};

function mediaIcon(name) { return pathIcon(MEDIA_ICONS[name]); }

// 3:07, or 1:02:03 for long tracks.
function formatTime(seconds) {
  seconds = Math.max(0, Math.floor(typeof seconds === 'number' && isFinite(seconds) ? seconds : 0));
  var h = Math.floor(seconds / 3600), m = Math.floor(seconds / 60) % 60, s = seconds % 60;
  var mm = h ? (m < 10 ? '0' : '') + m : String(m);
  return (h ? h + ':' : '') + mm + ':' + (s < 10 ? '0' : '') + s;
}

function nowPlayingView() {
  // The view's elements, as locals (not fields of one object) so the minifier can shorten them.
  var uiImg, uiArt, uiApp, uiTitle, uiArtist, uiAlbum, uiFill, uiProgress, uiElapsed, uiDuration,
      uiPrevious, uiPlaypause, uiNext, uiOpen, uiAge, uiMessage, uiEmpty, uiNow, uiCard;
  var running = false;
  var pollTimer = 0, tickTimer = 0;
  var inflight = false;
  var track = null;        // the last snapshot with a track, or null when nothing plays
  var receivedAt = 0;      // when that snapshot arrived (performance.now())
  var playingShown = false; // what the play/pause button shows, ahead of the computer after a tap
  var artFor = null;       // the track id whose cover the image shows or is loading

  function controlButton(id, name, label, cls) {
    return needsComputer(el('button', { 'class': 'media-btn ' + (cls || ''), id: 'now-playing-' + id, label: label },
      [mediaIcon(name)]));
  }

  function init(body) {
    uiImg = el('img', { id: 'now-playing-art', alt: '' });
    hide(uiImg, true);
    listen(uiImg, 'load', function () { attr(uiArt, 'data-loaded', 'true'); hide(uiImg, false); });
    listen(uiImg, 'error', function () { attr(uiArt, 'data-loaded', 'false'); hide(uiImg, true); });
    uiArt = el('div.media-art', { 'data-loaded': 'false' }, [mediaIcon('note'), uiImg]);
    uiApp = el('span.pill.media-app', { id: 'now-playing-app' });
    uiTitle = el('h2.media-title', { id: 'now-playing-title' });
    uiArtist = el('p.media-artist', { id: 'now-playing-artist' });
    uiAlbum = el('p.media-album', { id: 'now-playing-album' });
    uiFill = el('span.fill');
    uiProgress = el('div.media-progress', { id: 'now-playing-progress', role: 'progressbar',
      label: 'Position in the track', 'aria-valuemin': '0', 'aria-valuemax': '0', 'aria-valuenow': '0' }, [uiFill]);
    uiElapsed = el('span', { id: 'now-playing-elapsed', text: '0:00' });
    uiDuration = el('span', { id: 'now-playing-duration', text: '0:00' });

    uiPrevious = controlButton('previous', 'previous', 'Previous track');
    uiPlaypause = controlButton('playpause', 'play', 'Play', 'main');
    uiNext = controlButton('next', 'next', 'Next track');
    uiOpen = needsComputer(el('button.button.quiet.media-open', { id: 'now-playing-open' }, [mediaIcon('open'), 'Open player']));
    uiAge = el('p.media-age', { id: 'now-playing-age' });
    hide(uiAge, true);
    uiMessage = el('p.media-msg', { id: 'now-playing-message', 'aria-live': 'polite' });

    onClick(uiPrevious, function () { send('previous', uiPrevious); });
    onClick(uiNext, function () { send('next', uiNext); });
    onClick(uiPlaypause, function () {
      if (track) { playingShown = !playingShown; renderButton(); }  // answer the finger at once
      send('playpause', uiPlaypause);
    });
    onClick(uiOpen, function () { send('open', uiOpen); });

    uiEmpty = el('div.media-empty', { id: 'now-playing-empty' }, [
      el('span.badge', [icon('media')]),
      el('h2', { text: 'Nothing playing' }),
      el('p', { text: 'Start some music on the computer and it shows up here.' })
    ]);
    uiNow = el('div.media-now', [
      uiArt,
      el('div.media-info', [
        el('div.media-meta', [uiTitle, uiArtist, uiAlbum, uiAge]),
        el('div.media-time', [uiProgress, el('div.media-times', [uiElapsed, uiDuration])]),
        el('div.media-controls', [uiPrevious, uiPlaypause, uiNext])
      ])
    ]);
    uiCard = el('section.card.media-card', { id: 'now-playing-card', 'data-state': 'loading', label: 'Now playing' }, [
      el('div.card-head', [el('h2', { text: 'Now playing' }), uiApp]),
      uiEmpty, uiNow,
      el('div.media-foot', [uiOpen, uiMessage])
    ]);
    append(body, uiCard);
    render(null);
    attr(uiCard, 'data-state', 'loading');
    hub.on('state', onState);
  }

  // While the computer is away the card keeps the last track it saw, saying how old it is;
  // a page opened while it is away shows the one kept from before.
  function onState(st) {
    if (!running) return;
    if (st === 'reconnecting') {
      var kept = track ? null : keep.json(MEDIA_KEY);
      if (kept && kept.music) { render(kept.music); seenAt = kept.at; }
      renderAge();
    } else if (st === 'connected') {
      renderAge();
      if (!inflight) poll();
    } else {
      renderAge();
    }
  }

  var seenAt = 0;   // when the track shown was last confirmed by the computer (ms)
  function renderAge() {
    var old = connState === 'reconnecting' && track && seenAt;
    hide(uiAge, !old);
    setText(uiAge, old ? 'Last seen ' + ageText(seenAt) + '; the computer can\u2019t be reached.' : '');
  }

  function position() {
    if (!track) return 0;
    var at = typeof track.position === 'number' ? track.position : 0;
    if (playingShown && track.playing) at += (performance.now() - receivedAt) / 1000;
    var total = typeof track.duration === 'number' ? track.duration : 0;
    return total > 0 ? Math.min(at, total) : at;
  }

  function renderProgress() {
    var total = track && typeof track.duration === 'number' && track.duration > 0 ? track.duration : 0;
    var at = position();
    fillTo(uiFill, total ? Math.min(1, at / total) : 0);
    attr(uiProgress, 'aria-valuemax', Math.round(total));
    attr(uiProgress, 'aria-valuenow', Math.round(at));
    attr(uiProgress, 'aria-valuetext', formatTime(at) + ' of ' + formatTime(total));
    setText(uiElapsed, formatTime(at));
    setText(uiDuration, total ? formatTime(total) : '\u2013:\u2013\u2013');
  }

  function renderButton() {
    setText(uiPlaypause, '');
    append(uiPlaypause, mediaIcon(playingShown ? 'pause' : 'play'));
    attr(uiPlaypause, 'aria-label', playingShown ? 'Pause' : 'Play');
    attr(uiCard, 'data-state', track ? (playingShown ? 'playing' : 'paused') : 'empty');
  }

  function renderArt() {
    var id = track && track.hasArt === true ? String(track.id) : null;
    if (id === artFor) return;
    artFor = id;
    attr(uiArt, 'data-loaded', 'false');
    hide(uiImg, true);
    if (id === null) { unattr(uiImg, 'src'); return; }
    // The id in the address makes a new track's cover a new image for the browser's cache.
    uiImg.src = apiUrl('/artwork', { t: id });
  }

  function render(music) {
    var has = !!(music && typeof music === 'object' && typeof music.title === 'string');
    track = has ? music : null;
    receivedAt = performance.now();
    playingShown = has && music.playing === true;
    hide(uiEmpty, has);
    hide(uiNow, !has);
    needsComputer(uiPrevious, !has);
    needsComputer(uiNext, !has);
    needsComputer(uiPlaypause, !has);
    hide(uiApp, !has || !music.app);
    setText(uiApp, has && music.app ? String(music.app) : '');
    setText(uiTitle, has ? (music.title || 'Unknown title') : '');
    setText(uiArtist, has ? String(music.artist || '') : '');
    setText(uiAlbum, has ? String(music.album || '') : '');
    hide(uiArtist, !uiArtist.textContent);
    hide(uiAlbum, !uiAlbum.textContent);
    renderArt();
    renderButton();
    renderProgress();
  }

  function send(cmd, button) {
    attr(button, 'data-busy', 'true');
    unattr(uiMessage, 'data-kind');
    setText(uiMessage, '');
    api('/media', { method: 'POST', form: { cmd: cmd } }).then(function () {
      if (cmd === 'open') { attr(uiMessage, 'data-kind', 'ok'); setText(uiMessage, 'Opening the player\u2026'); }
      setTimeout(function () { unattr(button, 'data-busy'); poll(); }, MEDIA_AFTER_COMMAND_MS);
    }, function (err) {
      unattr(button, 'data-busy');
      attr(uiMessage, 'data-kind', 'error');
      setText(uiMessage, err.message);
      if (track) { playingShown = track.playing === true; renderButton(); }
    });
  }

  function poll() {
    if (!running || inflight) return;
    inflight = true;
    clearTimeout(pollTimer);
    apiJSON('/stats', { timeout: 4000 }).then(function (stats) {
      if (!running) return;
      render(stats && stats.music);
      seenAt = Date.now();
      keep.setJSON(MEDIA_KEY, track ? { music: track, at: seenAt } : {});
      renderAge();
    }, function () {
      // api() shows connection trouble in the status; the card keeps what it showed.
    }).then(function () {
      inflight = false;
      clearTimeout(pollTimer);
      // A refused code stops here; the connection's own polling says when it is back.
      if (running && reachable()) pollTimer = setTimeout(poll, MEDIA_POLL_MS);
      else if (running && connState === 'reconnecting') pollTimer = setTimeout(poll, RETRY_MAX_MS);
    });
  }

  return {
    init: init,
    start: function () {
      if (running) return;
      running = true;
      poll();
      tickTimer = setInterval(function () {
        if (track && playingShown && connState !== 'reconnecting') renderProgress();
      }, MEDIA_TICK_MS);
      if (connState === 'reconnecting') onState('reconnecting'); else renderAge();
    },
    stop: function () {
      running = false;
      clearTimeout(pollTimer);
      clearInterval(tickTimer);
    }
  };
}

views['now-playing'] = nowPlayingView();
