/* ---- Keeping the screen on ----------------------------------------------- */
// A deck on a stand is useless once its screen goes dark. While the page is shown it asks
// for a screen wake lock; the browser drops the lock whenever the page is hidden, so it is
// asked for again each time the page comes back. Where there is no Wake Lock API (plain
// HTTP, older iOS) a silent looping video does the same, started by the first tap, since
// browsers play nothing before one. The switch in the header turns it off; the choice is
// kept on this device. Streaming the camera or microphone keeps the screen on regardless.
var AWAKE_KEY = 'pallimor.awake';

var awake = {
  wanted: store.get(AWAKE_KEY) !== 'off',
  streaming: false,
  lock: null,
  asking: false,
  video: null,
  how: 'off',        // 'lock', 'video', 'waiting' (for a tap), 'off': for the switch and tests

  needed: function () { return (awake.wanted || awake.streaming) && pageVisible(); },

  refresh: function () {
    if (!awake.needed()) { awake.release(); return; }
    if (navigator.wakeLock && window.isSecureContext !== false) awake.askLock();
    else awake.playVideo();
  },

  askLock: function () {
    if (awake.lock || awake.asking) return;
    awake.asking = true;
    navigator.wakeLock.request('screen').then(function (lock) {
      awake.asking = false;
      if (!awake.needed()) { lock.release().catch(function () {}); return; }
      awake.lock = lock;
      awake.stopVideo();
      awake.mark('lock');
      listen(lock, 'release', function () {
        if (awake.lock !== lock) return;
        awake.lock = null;
        // Released by the browser while still shown (battery saver, say): the video takes over.
        if (awake.needed()) awake.playVideo(); else awake.mark('off');
      });
    }, function () {
      // Refused (no user gesture yet on some browsers, or a power-saving mode): the video.
      awake.asking = false;
      if (awake.needed()) awake.playVideo();
    });
  },

  playVideo: function () {
    if (!awake.video) {
      var video = el('video.awake-video', { muted: '', playsinline: '', 'webkit-playsinline': '', loop: '',
        'aria-hidden': 'true', tabindex: '-1', src: WAKE_VIDEO });
      video.muted = true;
      append(document.body, video);
      awake.video = video;
    }
    if (!awake.video.paused) { awake.mark('video'); return; }
    var played;
    try { played = awake.video.play(); } catch (e) { played = null; }
    if (played && played.then) {
      played.then(function () {
        if (awake.needed() && !awake.lock) awake.mark('video'); else awake.stopVideo();
      }, function () { awake.mark('waiting'); });
    } else {
      awake.mark(awake.video.paused ? 'waiting' : 'video');
    }
  },

  stopVideo: function () { if (awake.video && !awake.video.paused) awake.video.pause(); },

  release: function () {
    var lock = awake.lock;
    awake.lock = null;
    if (lock) lock.release().catch(function () {});
    awake.stopVideo();
    awake.mark('off');
  },

  mark: function (how) {
    awake.how = how;
    attr(document.body, 'data-awake', how);
  },

  // The header's switch.
  toggle: function () {
    awake.wanted = !awake.wanted;
    store.set(AWAKE_KEY, awake.wanted ? 'on' : 'off');
    awake.render();
    awake.refresh();
  },

  render: function () {
    var button = $('awake-toggle');
    attr(button, 'aria-pressed', awake.wanted ? 'true' : 'false');
    button.title = awake.wanted ? 'Screen stays on (tap to let it sleep)' : 'Screen may sleep (tap to keep it on)';
  },

  // Streams keep the screen on even when the switch is off.
  forStreams: function (on) {
    if (on === awake.streaming) return;
    awake.streaming = on;
    awake.refresh();
  }
};

onClick($('awake-toggle'), awake.toggle);
listen(document, 'visibilitychange', awake.refresh);
// The first tap anywhere may start what could not start on its own.
['click', 'touchend'].forEach(function (type) {
  listen(document, type, function () {
    if (awake.needed() && (awake.how === 'waiting' || awake.how === 'off')) awake.refresh();
  }, true);
});
