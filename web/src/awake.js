/* ---- Keeping the screen on ----------------------------------------------- */
// A deck on a stand is useless once its screen goes dark. While the page is shown it asks
// for a screen wake lock; the browser drops the lock whenever the page is hidden, so it is
// asked for again each time the page comes back. Where there is no Wake Lock API (plain
// HTTP, older iOS) a silent looping video does the same, started by the first tap, since
// browsers play nothing before one. The switch in the header turns it off; the choice is
// kept on this device. Streaming the camera or microphone keeps the screen on regardless.
var AWAKE_KEY = 'pallimor.awake';

var awake = (function () {
  var wanted = store.get(AWAKE_KEY) !== 'off';
  var streaming = false, lock = null, asking = false, video = null;
  var how = 'off';       // 'lock', 'video', 'waiting' (for a tap), 'off'; also the body's data-awake

  function needed() { return (wanted || streaming) && pageVisible(); }

  function refresh() {
    if (!needed()) { release(); return; }
    if (navigator.wakeLock && window.isSecureContext !== false) askLock();
    else playVideo();
  }

  function askLock() {
    if (lock || asking) return;
    asking = true;
    navigator.wakeLock.request('screen').then(function (got) {
      asking = false;
      if (!needed()) { got.release().catch(function () {}); return; }
      lock = got;
      stopVideo();
      mark('lock');
      listen(got, 'release', function () {
        if (lock !== got) return;
        lock = null;
        // Released by the browser while still shown (battery saver, say): the video takes over.
        if (needed()) playVideo(); else mark('off');
      });
    }, function () {
      // Refused (no user gesture yet on some browsers, or a power-saving mode): the video.
      asking = false;
      if (needed()) playVideo();
    });
  }

  function playVideo() {
    if (!video) {
      video = el('video.awake-video', { muted: '', playsinline: '', 'webkit-playsinline': '', loop: '',
        'aria-hidden': 'true', tabindex: '-1', src: WAKE_VIDEO });
      video.muted = true;
      append(document.body, video);
    }
    if (!video.paused) { mark('video'); return; }
    var played;
    try { played = video.play(); } catch (e) { played = null; }
    if (played && played.then) {
      played.then(function () {
        if (needed() && !lock) mark('video'); else stopVideo();
      }, function () { mark('waiting'); });
    } else {
      mark(video.paused ? 'waiting' : 'video');
    }
  }

  function stopVideo() { if (video && !video.paused) video.pause(); }

  function release() {
    var held = lock;
    lock = null;
    if (held) held.release().catch(function () {});
    stopVideo();
    mark('off');
  }

  function mark(now) {
    how = now;
    attr(document.body, 'data-awake', now);
  }

  // The header's switch.
  function toggle() {
    wanted = !wanted;
    store.set(AWAKE_KEY, wanted ? 'on' : 'off');
    render();
    refresh();
  }

  function render() {
    var button = $('awake-toggle');
    attr(button, 'aria-pressed', wanted ? 'true' : 'false');
    button.title = wanted ? 'Screen stays on (tap to let it sleep)' : 'Screen may sleep (tap to keep it on)';
  }

  // Streams keep the screen on even when the switch is off.
  function forStreams(on) {
    if (on === streaming) return;
    streaming = on;
    refresh();
  }

  return {
    refresh: refresh, toggle: toggle, render: render, forStreams: forStreams,
    needsTap: function () { return needed() && (how === 'waiting' || how === 'off'); }
  };
})();

onClick($('awake-toggle'), awake.toggle);
listen(document, 'visibilitychange', awake.refresh);
// The first tap anywhere may start what could not start on its own.
['click', 'touchend'].forEach(function (type) {
  listen(document, type, function () {
    if (awake.needsTap()) awake.refresh();
  }, true);
});
