/* ---- Camera view -------------------------------------------------------- */
// Lends the computer this phone's camera and microphone over the media socket, the secure
// WebSocket one port above the secure page's: the code first ("H"), then each picture as
// "V" + JPEG and the microphone as "A" + 16 kHz mono 16-bit PCM in 20 ms chunks.
// Streams go on while other tabs are shown; while the page is hidden (the phone sleeps)
// they pause, and they come back by themselves when it shows again.
var CAM_RATES = [5, 10, 15, 24, 30];
var CAM_QUALITY = { low: 0.45, medium: 0.65, high: 0.85 };
var CAM_MAX_WIDTH = 1280;
var CAM_BACKLOG = 1 << 20;    // bytes still unsent before pictures are skipped
var MIC_CHUNK = 320;          // 20 ms
var MIC_BACKLOG = 32000;      // a second of audio unsent: drop rather than delay
var LINK_RETRY_MS = [1000, 2000, 4000, 5000];

var CAM_ICONS = {
  flip: 'M4 7h11l-3-3M20 17H9l3 3M4 7v3M20 17v-3',
  copy: 'M9 9h10v11H9zM5 15V4h10'
};

// The one socket both streams share: open while either wants it, reconnecting after a drop.
var mediaLink = (function () {
  var ws = null, users = {}, tries = 0, timer = 0;
  var link = { state: 'off' };

  function wanted() { return Object.keys(users).some(function (k) { return users[k]; }); }
  function set(state) { if (link.state !== state) { link.state = state; hub.emit('media-link', state); } }

  function open() {
    clearTimeout(timer);
    if (ws || !wanted() || !pageVisible()) return;
    set(tries ? 'retrying' : 'connecting');
    var port = (location.port ? parseInt(location.port, 10) : 443) + 1;
    var socket;
    try { socket = new WebSocket('wss://' + location.hostname + ':' + port + '/'); } catch (e) { retry(); return; }
    ws = socket;
    socket.binaryType = 'arraybuffer';
    socket.onopen = function () { tries = 0; socket.send('H' + auth.code); set('open'); };
    // The computer's replies (live dictation's words) go to whoever listens.
    socket.onmessage = function (ev) { if (ws === socket && typeof ev.data === 'string') hub.emit('media-message', ev.data); };
    socket.onclose = function () {
      if (ws !== socket) return;
      ws = null;
      retry();
    };
  }

  function retry() {
    if (!wanted() || !pageVisible()) { set('off'); return; }
    set('retrying');
    timer = setTimeout(open, LINK_RETRY_MS[Math.min(tries++, LINK_RETRY_MS.length - 1)]);
  }

  function close() {
    clearTimeout(timer);
    var socket = ws;
    ws = null;
    tries = 0;
    if (socket) socket.close();
    set('off');
  }

  link.use = function (who, on) {
    users[who] = on;
    if (wanted()) open(); else close();
  };
  // Sends one message of `type` unless more than `backlog` bytes wait; true when sent.
  link.send = function (type, payload, backlog) {
    if (!ws || link.state !== 'open' || ws.bufferedAmount > backlog) return false;
    ws.send(new Blob([type, payload]));
    return true;
  };
  link.pause = function () { var was = link.state !== 'off'; close(); return was; };
  link.resume = open;
  return link;
})();

// 16 kHz mono 16-bit chunks (MIC_CHUNK samples) from float samples at `rate`.
function pcmChunker(rate, onChunk) {
  var chunk = new DataView(new ArrayBuffer(MIC_CHUNK * 2)), filled = 0;
  return to16kHz(rate, function (s) {
    chunk.setInt16(2 * filled++, s, true);
    if (filled === MIC_CHUNK) {
      onChunk(chunk.buffer);
      chunk = new DataView(new ArrayBuffer(MIC_CHUNK * 2));
      filled = 0;
    }
  });
}


function cameraView() {
  // The view's elements, as locals (not fields of one object) so the minifier can shorten them.
  var uiCamPill, uiVideo, uiCamStart, uiFlip, uiRate, uiQuality, uiCamInfo, uiMicPill, uiMeter, uiMicStart,
      uiMicInfo, uiMicMeter, uiObs, uiCopy;
  // The camera's and the microphone's state, as locals the minifier can shorten.
  var camOn = false, camStream = null, camFacing = 'environment', camTimer = 0, camBusy = false;
  var camSent = 0, camBytes = 0, camCanvas;
  var micOn = false, micStream = null, micCtx = null, micNode = null, micLevel = 0, micSent = 0;
  var statsTimer = 0, tickedAt = 0;

  function button(id, text, cls) {
    return el('button', { 'class': 'button ' + (cls || ''), id: id }, [text]);
  }

  function select(id, label, options, value) {
    var box = el('select', { id: id, label: label });
    options.forEach(function (o) { append(box, el('option', { value: o[0], text: o[1] })); });
    box.value = String(value);
    return el('label.cam-field', [el('span', { text: label }), box]);
  }

  function card(id, title, pill, children) {
    return el('section.card.cam-card', { id: id, label: title },
      [el('div.card-head', [el('h2', { text: title }), pill])].concat(children));
  }

  function missing(text) { return el('p.cam-missing', { text: text }); }

  function init(body) {
    if (!isSecurePage()) { append(body, securePanel('Camera and mic')); return; }
    var media = navigator.mediaDevices && navigator.mediaDevices.getUserMedia;
    var sockets = typeof WebSocket === 'function';
    var AudioCtx = window.AudioContext || window.webkitAudioContext;

    uiCamPill = el('span.pill', { id: 'cam-state', text: 'Off' });
    uiVideo = el('video', { id: 'cam-preview', muted: '', playsinline: '', autoplay: '' });
    uiVideo.muted = true;
    uiCamStart = button('cam-start', 'Start camera');
    uiFlip = el('button.button.quiet.cam-flip', { id: 'cam-flip', label: 'Switch camera' },
      [pathIcon(CAM_ICONS.flip)]);
    uiRate = select('cam-rate', 'Rate', CAM_RATES.map(function (r) { return [r, r + ' fps']; }), store.get('pallimor.camRate') || 15);
    uiQuality = select('cam-quality', 'Quality', [['low', 'Low'], ['medium', 'Medium'], ['high', 'High']],
      store.get('pallimor.camQuality') || 'medium');
    uiCamInfo = el('p.cam-info', { id: 'cam-info', 'aria-live': 'polite' });
    // The preview's stand-in is the tab's camera without its lens: the outline from the page's icons.
    var camParts = !media ? [missing('This browser cannot share its camera.')] : !sockets ? [missing('This browser has no WebSocket.')] : [
      el('div.cam-preview', [pathIcon(getAttr(query(document, '#i-camera path'), 'd')), uiVideo]),
      el('div.cam-row', [uiCamStart, uiFlip]),
      el('div.cam-row.cam-fields', [uiRate, uiQuality]),
      uiCamInfo
    ];
    uiMicPill = el('span.pill', { id: 'mic-state', text: 'Off' });
    uiMeter = el('span.fill');
    uiMicStart = button('mic-start', 'Start microphone');
    uiMicInfo = el('p.cam-info', { id: 'mic-info', 'aria-live': 'polite' });
    var micParts = !media || !AudioCtx ? [missing('This browser cannot share its microphone.')] : !sockets ? [missing('This browser has no WebSocket.')] : [
      uiMicMeter = el('div.mic-meter', { role: 'meter', label: 'Microphone level',
        'aria-valuemin': '0', 'aria-valuemax': '100', 'aria-valuenow': '0' }, [uiMeter]),
      el('div.cam-row', [uiMicStart]),
      uiMicInfo
    ];
    var port = (location.port ? parseInt(location.port, 10) : 443) - 2;
    uiObs = el('input', { id: 'cam-obs-link', readonly: '', label: 'Camera link for OBS',
      value: 'http://localhost:' + port + '/camera.mjpg?k=' + encodeURIComponent(auth.code) });
    uiCopy = el('button.button.quiet', { id: 'cam-obs-copy' }, [pathIcon(CAM_ICONS.copy), 'Copy']);
    append(body, el('div.cam-grid', [
      card('cam-camera', 'Camera', uiCamPill, camParts),
      card('cam-mic', 'Microphone', uiMicPill, micParts),
      card('cam-obs', 'Show it in OBS', el('span'), [
        el('p.cam-note', { text: 'On the computer, add a Media Source with this link (uncheck \u201cLocal File\u201d):' }),
        el('div.cam-row', [uiObs, uiCopy])
      ])
    ]));

    if (uiCamStart) onClick(uiCamStart, function () { camOn ? stopCamera() : startCamera(); });
    if (uiFlip) onClick(uiFlip, function () {
      camFacing = camFacing === 'environment' ? 'user' : 'environment';
      if (camOn) { releaseCamera(); captureCamera(); }
    });
    listen(query(uiRate, 'select'), 'change', function (ev) {
      store.set('pallimor.camRate', ev.target.value);
      if (camOn) scheduleGrabs();
    });
    listen(query(uiQuality, 'select'), 'change', function (ev) { store.set('pallimor.camQuality', ev.target.value); });
    if (uiMicStart) onClick(uiMicStart, function () { micOn ? stopMic() : startMic(); });
    onClick(uiCopy, copyLink);
    hub.on('media-link', render);
    listen(document, 'visibilitychange', onVisibility);
    render();
  }

  /* Camera: pictures from the preview, drawn and encoded at the chosen rate. */
  function startCamera() {
    camOn = true;
    mediaLink.use('camera', true);
    captureCamera();
    render();
  }

  function captureCamera() {
    navigator.mediaDevices.getUserMedia({ audio: false,
      video: { facingMode: camFacing, width: { ideal: CAM_MAX_WIDTH }, height: { ideal: 720 } } }).then(function (stream) {
      if (!camOn || camStream) { stream.getTracks().forEach(function (t) { t.stop(); }); return; }
      camStream = stream;
      uiVideo.srcObject = stream;
      var played = uiVideo.play();
      if (played && played.catch) played.catch(function () {});
      scheduleGrabs();
      render();
    }, function (err) { fail('camera', err); });
  }

  function scheduleGrabs() {
    clearInterval(camTimer);
    camTimer = setInterval(grab, 1000 / parseInt(query(uiRate, 'select').value, 10));
  }

  function grab() {
    var v = uiVideo;
    if (camBusy || !v.videoWidth || mediaLink.state !== 'open') return;
    var scale = Math.min(1, CAM_MAX_WIDTH / v.videoWidth);
    var canvas = camCanvas || (camCanvas = document.createElement('canvas'));
    canvas.width = Math.round(v.videoWidth * scale);
    canvas.height = Math.round(v.videoHeight * scale);
    canvas.getContext('2d').drawImage(v, 0, 0, canvas.width, canvas.height);
    camBusy = true;
    canvas.toBlob(function (blob) {
      camBusy = false;
      if (blob && camOn && mediaLink.send('V', blob, CAM_BACKLOG)) { camSent++; camBytes = blob.size; }
    }, 'image/jpeg', CAM_QUALITY[query(uiQuality, 'select').value] || CAM_QUALITY.medium);
  }

  function releaseCamera() {
    clearInterval(camTimer);
    if (camStream) camStream.getTracks().forEach(function (t) { t.stop(); });
    camStream = null;
    camBusy = false;
    if (uiVideo) uiVideo.srcObject = null;
  }

  function stopCamera() {
    camOn = false;
    releaseCamera();
    mediaLink.use('camera', false);
    render();
  }

  /* Microphone: a worklet (or, on older browsers, a script processor) taps the samples. */
  function startMic() {
    micOn = true;
    mediaLink.use('mic', true);
    captureMic();
    render();
  }

  function captureMic() {
    navigator.mediaDevices.getUserMedia({ video: false,
      audio: { channelCount: 1, echoCancellation: true, noiseSuppression: true, autoGainControl: true } }).then(function (stream) {
      if (!micOn || micStream) { stream.getTracks().forEach(function (t) { t.stop(); }); return; }
      micStream = stream;
      var AudioCtx = window.AudioContext || window.webkitAudioContext;
      var ctx = micCtx = new AudioCtx();
      var source = ctx.createMediaStreamSource(stream);
      var feed = pcmChunker(ctx.sampleRate, function (chunk) {
        var samples = new Int16Array(chunk), sum = 0;
        for (var i = 0; i < samples.length; i++) sum += samples[i] * samples[i];
        micLevel = Math.sqrt(sum / samples.length) / 32768;
        if (mediaLink.send('A', chunk, MIC_BACKLOG)) micSent++;
      });
      tapSamples(ctx, source, 2048, feed).then(function (node) {
        if (micCtx !== ctx) return;   // stopped meanwhile
        micNode = node;
        if (ctx.resume) ctx.resume();
        render();
      }, function (err) { if (micCtx === ctx) fail('mic', err); });
    }, function (err) { fail('mic', err); });
  }

  function releaseMic() {
    if (micStream) micStream.getTracks().forEach(function (t) { t.stop(); });
    if (micCtx && micCtx.close) micCtx.close().catch(function () {});
    micStream = micCtx = micNode = null;
    micLevel = 0;
  }

  function stopMic() {
    micOn = false;
    releaseMic();
    mediaLink.use('mic', false);
    render();
  }

  // A refused permission or a missing device: said where the finger is, and the stream is off.
  function fail(which, err) {
    var text = err && err.name === 'NotAllowedError' ? 'Permission was refused. Allow it in the browser\u2019s site settings.'
      : err && err.name === 'NotFoundError' ? 'No ' + (which === 'mic' ? 'microphone' : 'camera') + ' was found.'
      : 'Could not start: ' + ((err && err.message) || err);
    if (which === 'mic') { stopMic(); setText(uiMicInfo, text); attr(uiMicInfo, 'data-kind', 'error'); }
    else { stopCamera(); setText(uiCamInfo, text); attr(uiCamInfo, 'data-kind', 'error'); }
  }

  function onVisibility() {
    if (!pageVisible()) {
      if (camStream) releaseCamera();
      if (micStream) releaseMic();
      mediaLink.pause();
    } else {
      if (camOn && !camStream) captureCamera();
      if (micOn && !micStream) captureMic();
      mediaLink.resume();
    }
    render();
  }

  function stateText(on, live) {
    if (!on) return ['off', 'Off'];
    if (mediaLink.state === 'open' && live) return ['live', 'Live'];
    if (mediaLink.state === 'retrying') return ['retrying', 'Reconnecting\u2026'];
    return ['starting', 'Starting\u2026'];
  }

  function render() {
    if (!uiCamPill) return;
    var c = stateText(camOn, !!camStream), m = stateText(micOn, !!micNode);
    attr(uiCamPill, 'data-state', c[0]);
    setText(uiCamPill, c[1]);
    attr(uiMicPill, 'data-state', m[0]);
    setText(uiMicPill, m[1]);
    if (uiCamStart) {
      setText(uiCamStart, camOn ? 'Stop camera' : 'Start camera');
      uiCamStart.className = 'button' + (camOn ? ' quiet' : '');
      // Not shown (nor its preview) in a browser without WebSocket.
      if (uiVideo.parentNode) attr(uiVideo.parentNode, 'data-on', camStream ? 'true' : 'false');
    }
    if (uiMicStart) {
      setText(uiMicStart, micOn ? 'Stop microphone' : 'Start microphone');
      uiMicStart.className = 'button' + (micOn ? ' quiet' : '');
    }
    awake.forStreams(camOn || micOn);
    var parts = [];
    if (camOn) parts.push('Camera');
    if (micOn) parts.push('Mic');
    showLive(parts, function () { if (camOn) stopCamera(); if (micOn) stopMic(); });
    if ((camOn || micOn) && !statsTimer) { tickedAt = Date.now(); statsTimer = setInterval(tick, 1000); }
    if (!camOn && !micOn) { clearInterval(statsTimer); statsTimer = 0; }
  }

  // Once a second: what went out, and the microphone's level.
  function tick() {
    var now = Date.now(), seconds = Math.max(0.5, (now - tickedAt) / 1000);
    tickedAt = now;
    if (camOn && uiCamInfo) {
      uiCamInfo.removeAttribute('data-kind');
      setText(uiCamInfo, camStream ? Math.round(camSent / seconds) + ' fps \u00b7 ' + Math.round(camBytes / 1024) + ' KB a picture' : '');
      camSent = 0;
    }
    if (micOn && uiMicInfo) {
      uiMicInfo.removeAttribute('data-kind');
      setText(uiMicInfo, micNode ? 'Sending 16 kHz mono' + (micSent ? '' : ' (waiting for the computer)') : '');
      fillTo(uiMeter, Math.min(1, micLevel * 4));
      attr(uiMicMeter, 'aria-valuenow', Math.round(Math.min(1, micLevel * 4) * 100));
      micSent = 0;
    }
  }

  function copyLink() {
    var done = function () { toast('Link copied'); };
    if (navigator.clipboard && navigator.clipboard.writeText) {
      navigator.clipboard.writeText(uiObs.value).then(done, fallback);
    } else fallback();
    function fallback() {
      uiObs.select();
      try { if (document.execCommand('copy')) { done(); return; } } catch (e) { /* below */ }
      toast('Select the link and copy it by hand.', 'error');
    }
  }

  return {
    init: init,
    start: function () {},   // streams are independent of the tab shown
    stop: function () {}
  };
}

views.camera = cameraView();
