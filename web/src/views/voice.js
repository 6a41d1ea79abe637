/* ---- Voice view --------------------------------------------------------- */
// Record a note; the computer turns it into text, which can be edited and saved as a note.
// The page records 16 kHz mono WAV itself (an AudioWorklet where there is one), so every
// browser sends the computer the same format. While recording, the same samples stream over
// the media socket ("S" chunks, "E" at the end) and the computer's words come back as they
// are heard; the recording is then uploaded as ever, and the computer, having just heard
// it, answers at once. Without the socket the upload alone does it.
var VOICE_RATE = 16000;
var VOICE_MAX_MS = 5 * 60 * 1000;   // a note, not a lecture: the upload stays small
var VOICE_HOLD_MS = 350;            // pressed longer than this: recording ends on release
var VOICE_UPLOAD_MS = 60000;        // the upload's wait: this, plus VOICE_UPLOAD_PER_S for
var VOICE_UPLOAD_PER_S = 2000;      // each second recorded, as recognising takes its time
var VOICE_LIVE_CHUNK = 1600;        // samples per "S" message: 100 ms
var VOICE_LIVE_BACKLOG = 1 << 22;   // a stalled socket drops the live words, not the note
var VOICE_FINAL_MS = 4000;          // the live text's last words are waited for this long


// A recording's samples at VOICE_RATE (16 kHz), kept as they come.
function voiceDownsampler(rate) {
  var out = [];
  return { push: to16kHz(rate, function (s) { out.push(s); }), samples: function () { return out; } };
}

// Joins texts heard one after another, each a sentence of its own.
function voiceJoin(before, text) {
  before = before.replace(/\s+$/, '');
  if (!text) return before;
  return before ? before + (/[.!?]$/.test(before) ? ' ' : '. ') + text : text;
}

// Live dictation over the media socket, one recording at a time. Each run of "S" chunks on
// one connection is a dictation of its own; a dropped connection keeps the words it brought,
// and the chunks once the link is back (those that waited for it first) start the next run,
// whose words follow them.
function voiceLive(onWords) {
  var listening = false, active = false, heard = [], words = '', running = false, ending = null;
  var waiting = [], waitingSamples = 0;  // chunks not sent yet
  // Ends whose answer was given up waiting for: what comes before it on this connection is
  // an old recording's, not this one's.
  var late = 0;

  function flush() {
    while (waiting.length && mediaLink.state === 'open') {
      if (!mediaLink.send('S', new Int16Array(waiting[0]).buffer, VOICE_LIVE_BACKLOG)) return;
      running = true;
      waitingSamples -= waiting.shift().length;
    }
  }

  function text() { return heard.concat(words ? [words] : []).reduce(voiceJoin, ''); }
  // The run on the computer is over (done, failed or dropped): its words are kept.
  function closeRun() {
    if (words) heard.push(words);
    words = '';
    running = false;
  }
  function finish() {
    var end = ending;
    ending = null;
    if (end) { clearTimeout(end.timer); end.resolve(text()); }
  }
  // Once, when first needed: the media link is made after this view.
  function listen() {
    if (listening) return;
    listening = true;
    hub.on('media-message', function (data) {
      var reply;
      try { reply = JSON.parse(data); } catch (e) { return; }
      if (late) { if (typeof reply.partial !== 'string') late--; return; }
      if (!active || !running) return;
      if (typeof reply.partial === 'string') { words = reply.partial; onWords(text()); return; }
      if (typeof reply.final === 'string') words = reply.final;
      closeRun();  // the final text, or an error: nothing more comes of this run
      onWords(text());
      finish();
    });
    hub.on('media-link', function (state) {
      if (state !== 'open') late = 0;  // a new connection owes nothing
      if (!active) return;
      if (state === 'open') return flush();
      if (!running) return;
      closeRun();
      finish();
    });
  }

  return {
    begin: function () {
      if (typeof WebSocket !== 'function' || typeof mediaLink !== 'object') return;
      listen();
      active = true; heard = []; words = ''; running = false; waiting = []; waitingSamples = 0;
      mediaLink.use('voice', true);
    },
    // 16 kHz samples, rounded as the WAV file has them. While the link is not open they
    // wait (the last minute of them at most).
    send: function (samples) {
      if (!active) return;
      waiting.push(samples);
      waitingSamples += samples.length;
      while (waitingSamples > 60 * VOICE_RATE) waitingSamples -= waiting.shift().length;
      flush();
    },
    // Ends the dictation; resolves with all the words heard live ('' for none).
    end: function () {
      return new Promise(function (resolve) {
        if (!active) return resolve('');
        flush();
        if (!running || !mediaLink.send('E', navigator.language || '', VOICE_LIVE_BACKLOG)) { closeRun(); return resolve(text()); }
        ending = { resolve: resolve, timer: setTimeout(function () { late++; closeRun(); finish(); }, VOICE_FINAL_MS) };
      });
    },
    release: function () {
      if (!active) return;
      active = false;
      mediaLink.use('voice', false);
    }
  };
}

function wavBlob(samples) {
  var data = new DataView(new ArrayBuffer(44 + samples.length * 2));
  function text(at, s) { for (var i = 0; i < s.length; i++) data.setUint8(at + i, s.charCodeAt(i)); }
  text(0, 'RIFF'); data.setUint32(4, 36 + samples.length * 2, true); text(8, 'WAVE');
  text(12, 'fmt '); data.setUint32(16, 16, true); data.setUint16(20, 1, true); data.setUint16(22, 1, true);
  data.setUint32(24, VOICE_RATE, true); data.setUint32(28, VOICE_RATE * 2, true);
  data.setUint16(32, 2, true); data.setUint16(34, 16, true);
  text(36, 'data'); data.setUint32(40, samples.length * 2, true);
  for (var i = 0; i < samples.length; i++) data.setInt16(44 + i * 2, Math.round(samples[i]), true);
  return new Blob([data.buffer], { type: 'audio/wav' });
}

// One recording: microphone → (worklet or script processor) → downsampler, with the level;
// `onChunk` gets the samples as they come, rounded as the WAV file has them, the last ones
// when the recording ends.
function voiceRecorder(onLevel, onChunk) {
  var stream = null, ctx = null, source = null, tap = null, down = null, stopped = false, sent = 0;

  function hand(all) {
    var chunk = new Array(all.length - sent);
    for (var i = sent; i < all.length; i++) chunk[i - sent] = Math.round(all[i]);
    sent = all.length;
    onChunk(chunk);
  }

  function take(block) {
    if (stopped) return;
    down.push(block);
    if (down.samples().length - sent >= VOICE_LIVE_CHUNK) hand(down.samples());
    var peak = 0;
    for (var i = 0; i < block.length; i++) { var a = Math.abs(block[i]); if (a > peak) peak = a; }
    onLevel(peak);
  }

  function begin() {
    var Ctx = window.AudioContext || window.webkitAudioContext;
    if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia || !Ctx)
      return Promise.reject(new Error('This browser cannot record here.'));
    // The browser's own clean-up (echo cancelling, noise suppression, gain) cost the recogniser
    // words in measurements on noisy and clean speech: it gets the microphone as it is.
    return navigator.mediaDevices.getUserMedia({ audio: { channelCount: 1, echoCancellation: false, noiseSuppression: false,
      autoGainControl: false } })
      .then(function (s) {
        stream = s;
        ctx = new Ctx();
        down = voiceDownsampler(ctx.sampleRate);
        source = ctx.createMediaStreamSource(stream);
        return tapSamples(ctx, source, 4096, take).then(function (node) { tap = node; });
      })
      .then(function () { return ctx.resume && ctx.resume(); })
      .catch(function (err) { finish(); throw err; });
  }

  // Ends the recording and gives its samples (16 kHz).
  function finish() {
    stopped = true;
    if (tap) { try { tap.disconnect(); } catch (e) {} if (tap.port) tap.port.onmessage = null; }
    if (source) { try { source.disconnect(); } catch (e) {} }
    if (stream) stream.getTracks().forEach(function (t) { t.stop(); });
    if (ctx && ctx.close) ctx.close().catch(function () {});
    if (!down) return [];
    if (down.samples().length > sent) hand(down.samples());
    return down.samples();
  }

  return { begin: begin, finish: finish };
}

function voiceView() {
  // The view's elements, as locals (not fields of one object) so the minifier can shorten them.
  var uiText, uiMessage, uiBox, uiRecord, uiHint, uiSave, uiTime, uiLevel, uiMeter, uiProgress, uiFill,
      uiOpen;
  var recorder = null, recording = false, startedAt = 0, pressedAt = 0;
  var clock = 0, limit = 0, uploading = null;
  var before = '';  // the text there was when the recording started; what is heard follows it
  var live = voiceLive(function (heard) { uiText.value = voiceJoin(before, heard); });

  function say(text, kind) {
    setText(uiMessage, text || '');
    attr(uiMessage, 'data-kind', kind || '');
  }

  function setState(state) {
    attr(uiBox, 'data-state', state);
    attr(uiRecord, 'aria-pressed', state === 'recording' ? 'true' : 'false');
    attr(uiRecord, 'aria-label', state === 'recording' ? 'Stop recording' : 'Record a voice note');
    uiRecord.disabled = state === 'uploading' || state === 'starting';
    uiHint.textContent = {
      idle: 'Tap to record, or hold while you talk',
      starting: 'Starting the microphone\u2026',
      recording: 'Recording \u2014 tap again to stop',
      uploading: 'Writing it down\u2026'
    }[state];
    renderButtons();
  }

  function renderButtons() {
    var busy = uiBox.getAttribute('data-state') !== 'idle';
    needsComputer(uiSave, busy || !uiText.value.trim());
  }

  function tick() {
    var s = Math.floor((Date.now() - startedAt) / 1000);
    setText(uiTime, Math.floor(s / 60) + ':' + (s % 60 < 10 ? '0' : '') + (s % 60));
  }

  function startRecording() {
    if (recording || uploading) return;
    say('');
    setState('starting');
    before = uiText.value;
    uiText.readOnly = true;  // the words appear here as they are heard
    live.begin();
    recorder = voiceRecorder(function (peak) {
      fillTo(uiLevel, Math.min(1, Math.sqrt(peak) * 1.2).toFixed(3));
      attr(uiMeter, 'aria-valuenow', Math.round(peak * 100));
    }, live.send);
    recorder.begin().then(function () {
      recording = true;
      startedAt = Date.now();
      tick();
      clock = setInterval(tick, 500);
      limit = setTimeout(function () { say('Five minutes is the most one note takes.'); stopRecording(); }, VOICE_MAX_MS);
      setState('recording');
    }, function (err) {
      recorder = null;
      live.release();
      uiText.readOnly = false;
      setState('idle');
      var denied = err && (err.name === 'NotAllowedError' || err.name === 'SecurityError');
      say(denied ? 'The browser did not allow the microphone. Allow it for this page and try again.'
        : (err && err.message) || 'The microphone could not start.', 'error');
    });
  }

  function stopRecording() {
    if (!recording) return;
    recording = false;
    clearInterval(clock); clearTimeout(limit);
    fillTo(uiLevel, 0);
    var samples = recorder.finish();
    recorder = null;
    var ended = live.end();
    if (samples.length < VOICE_RATE / 4) {
      ended.then(live.release);
      uiText.value = before;
      uiText.readOnly = false;
      setState('idle');
      say('That was too short to hear anything. Hold the button while you talk.', 'error');
      return;
    }
    setState('uploading');
    ended.then(function (heard) {
      live.release();
      if (heard) uiText.value = voiceJoin(before, heard);
      upload(wavBlob(samples), samples.length / VOICE_RATE, heard);
    });
  }

  // The recording goes to the computer as ever; having just heard it live, it answers at
  // once. When it cannot, what was heard live stays.
  function upload(blob, seconds, heard) {
    hide(uiProgress, false);
    fillTo(uiFill, 0);
    var xhr = new XMLHttpRequest();
    uploading = xhr;
    xhr.open('POST', apiUrl('/transcribe', { lang: navigator.language || 'en-IN' }));
    xhr.timeout = VOICE_UPLOAD_MS + VOICE_UPLOAD_PER_S * Math.ceil(seconds);
    xhr.upload.onprogress = function (ev) {
      if (ev.lengthComputable) fillTo(uiFill, (ev.loaded / ev.total).toFixed(3));
    };
    xhr.upload.onload = function () { fillTo(uiFill, 1); setText(uiHint, 'Listening to it on the computer\u2026'); };
    function done(text, error) {
      uploading = null;
      hide(uiProgress, true);
      uiText.readOnly = false;
      setState('idle');
      if (error && heard) {
        say('The computer heard this as you spoke; the recording itself did not get through (' + error + ')', 'error');
        return renderButtons();
      }
      if (error) return say(error, 'error');
      uiText.value = voiceJoin(before, text);
      say('Edit the text if you like, then save it as a note.');
      renderButtons();
    }
    xhr.onload = function () {
      if (xhr.status === 200) {
        var text = '';
        try { text = JSON.parse(xhr.responseText).text || ''; } catch (e) {}
        return done(text);
      }
      if (xhr.status === 403) connSet('refused');
      else connSet('connected');
      done(null, xhr.responseText || 'The computer answered ' + xhr.status + '.');
    };
    xhr.onerror = xhr.ontimeout = function () {
      connKick();
      done(null, 'The recording did not reach the computer. Check the connection and try again.');
    };
    xhr.send(blob);
  }

  function saveNote() {
    var text = uiText.value.trim();
    if (!text) return;
    needsComputer(uiSave, true);
    api('/note', { method: 'POST', form: { text: text } }).then(function () {
      uiText.value = '';
      say('');
      toast('Saved as a note');
    }, function (err) {
      say(err.message, 'error');
    }).then(renderButtons);
  }

  function openNotes() {
    api('/note', { method: 'POST', form: { open: '1' } }).then(function () {
      toast('Opening the notes on the computer');
    }, function (err) { say(err.message, 'error'); });
  }

  function init(body) {
    if (!isSecurePage()) { append(body, securePanel('Voice notes')); return; }
    uiRecord = el('button', { type: 'button', 'class': 'voice-record', id: 'voice-record' }, [icon('voice')]);
    uiLevel = el('span', { 'class': 'fill' });
    uiMeter = el('div', { 'class': 'voice-meter', id: 'voice-meter', role: 'meter', label: 'Microphone level',
      'aria-valuemin': '0', 'aria-valuemax': '100', 'aria-valuenow': '0' }, [uiLevel]);
    uiTime = el('span', { 'class': 'voice-time', id: 'voice-time', text: '0:00' });
    uiHint = el('p', { 'class': 'voice-hint', id: 'voice-hint' });
    uiFill = el('span', { 'class': 'fill' });
    uiProgress = el('div', { 'class': 'voice-progress', id: 'voice-progress', role: 'progressbar',
      label: 'Uploading the recording' }, [uiFill]);
    hide(uiProgress, true);
    uiMessage = el('p', { 'class': 'voice-msg', id: 'voice-message', 'aria-live': 'polite' });
    uiText = el('textarea', { id: 'voice-text', 'class': 'voice-text', rows: '5',
      placeholder: 'What you say appears here. You can also type.', label: 'Note text' });
    uiSave = el('button', { type: 'button', 'class': 'button', id: 'voice-save' }, ['Save note']);
    uiOpen = el('button', { type: 'button', 'class': 'button quiet', id: 'voice-open' }, ['Open notes']);
    uiBox = el('div', { 'class': 'voice', 'data-state': 'idle' }, [
      el('div', { 'class': 'voice-rec' }, [uiRecord, el('div', { 'class': 'voice-live' }, [uiTime, uiMeter]), uiHint, uiProgress]),
      uiMessage,
      uiText,
      el('div', { 'class': 'voice-actions' }, [uiSave, uiOpen])
    ]);
    append(body, uiBox);

    // A tap toggles; a press held past a moment records until it is let go.
    listen(uiRecord, 'pointerdown', function (ev) {
      if (ev.button) return;
      pressedAt = Date.now();
      if (!recording) startRecording();
    });
    listen(uiRecord, 'pointerup', function () {
      if (recording && pressedAt && Date.now() - startedAt > VOICE_HOLD_MS && Date.now() - pressedAt > VOICE_HOLD_MS) stopRecording();
      else if (recording && pressedAt && startedAt < pressedAt) stopRecording();
      pressedAt = 0;
    });
    listen(uiRecord, 'keydown', function (ev) {
      if (ev.key !== 'Enter' && ev.key !== ' ') return;
      ev.preventDefault();
      if (ev.repeat) return;
      if (recording) stopRecording(); else startRecording();
    });
    listen(uiText, 'input', renderButtons);
    onClick(uiSave, saveNote);
    onClick(uiOpen, openNotes);
    setState('idle');
  }

  return {
    init: init,
    // The computer loads its speech engine while the person gets ready to speak.
    start: function () {
      if (isSecurePage()) api('/transcribe', { method: 'POST', query: { prepare: '1' } }).catch(function () {});
    },
    // Leaving the view ends a recording; what was said is still written down.
    stop: function () { if (recording) stopRecording(); }
  };
}

views.voice = voiceView();
