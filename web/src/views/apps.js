/* ---- Apps view ----------------------------------------------------------- */
// The grid of chosen apps (tap to launch on the computer), and the chooser that picks and
// orders them (hold a tile, or "Edit"). The grid itself is stored on the computer.
views.apps = (function () {
  var HOLD_MS = 550;        // a press this long opens the chooser instead of launching
  var MOVE_SLOP_PX = 10;    // a finger that moves this far is scrolling, not pressing
  var FEEDBACK_MS = 1400;

  var root, editButton, gridBox, msgBox;
  var state = { all: [], byPath: {}, selected: [], loaded: false, loading: false };
  var chooser = null;       // { picked: [paths], query: '' } while choosing
  var icons = {};           // path -> object URL, kept for the page's life
  var iconWaiters = {};     // path -> [img] while its icon is on its way
  var observer = null;

  function say(text, kind) {
    msgBox.textContent = text || '';
    msgBox.setAttribute('data-kind', kind || '');
  }

  // Icons load when their tile comes into view, once per path for the page's life.
  function setIcon(art, app) {
    var img = el('img', { alt: '', decoding: 'async' });
    img.hidden = true;
    img.onload = function () { img.hidden = false; letter.hidden = true; art.classList.add('loaded'); };
    var letter = el('span', { 'aria-hidden': 'true', text: (app.name || '?').charAt(0).toUpperCase() });
    art.appendChild(letter);
    art.appendChild(img);
    if (icons[app.path]) { img.src = icons[app.path]; return; }
    img.setAttribute('data-path', app.path);
    // The picture itself stays hidden until it loads, so its frame is what comes into view.
    if (observer) observer.observe(art);
    else fetchIcon(img);
  }

  function fetchIcon(img) {
    var path = img.getAttribute('data-path');
    if (!path) return;
    img.removeAttribute('data-path');
    if (icons[path]) { img.src = icons[path]; return; }
    if (iconWaiters[path]) { iconWaiters[path].push(img); return; }
    iconWaiters[path] = [img];
    api('/icon', { query: { path: path } }).then(function (res) { return res.blob(); }).then(function (blob) {
      var waiting = iconWaiters[path] || [];
      delete iconWaiters[path];
      if (!blob.size) return;   // no icon could be made: the letter stays
      icons[path] = URL.createObjectURL(blob);
      waiting.forEach(function (w) { w.src = icons[path]; });
    }, function () {
      delete iconWaiters[path];  // tried again the next time the grid is drawn
    });
  }

  if (typeof IntersectionObserver === 'function') {
    observer = new IntersectionObserver(function (entries) {
      entries.forEach(function (entry) {
        if (!entry.isIntersecting) return;
        observer.unobserve(entry.target);
        fetchIcon(entry.target.querySelector('img'));
      });
    }, { rootMargin: '120px' });
  }

  function appArt(app) {
    var art = el('span', { 'class': 'app-art' });
    setIcon(art, app);
    return art;
  }

  /* Launching, with the tile showing what happened. */
  function launch(tile, app) {
    if (tile.getAttribute('data-state') === 'launching') return;
    tile.setAttribute('data-state', 'launching');
    say('Opening ' + app.name + '\u2026');
    api('/launch', { method: 'POST', form: { path: app.path } }).then(function () {
      tile.setAttribute('data-state', 'launched');
      say(app.name + ' is opening on the computer.', 'ok');
    }, function (err) {
      tile.setAttribute('data-state', 'failed');
      say('Couldn\u2019t open ' + app.name + ': ' + err.message, 'error');
    }).then(function () {
      setTimeout(function () { tile.removeAttribute('data-state'); }, FEEDBACK_MS);
    });
  }

  // A tap launches; holding opens the chooser; a finger that moves is scrolling.
  function wireTile(tile, app) {
    var timer = 0, startX = 0, startY = 0, held = false;
    function cancel() { clearTimeout(timer); timer = 0; tile.classList.remove('pressed'); }
    tile.addEventListener('pointerdown', function (ev) {
      if (ev.button > 0) return;
      held = false;
      startX = ev.clientX; startY = ev.clientY;
      tile.classList.add('pressed');
      timer = setTimeout(function () {
        timer = 0;
        held = true;
        tile.classList.remove('pressed');
        openChooser();
      }, HOLD_MS);
    });
    tile.addEventListener('pointermove', function (ev) {
      if (timer && (Math.abs(ev.clientX - startX) > MOVE_SLOP_PX || Math.abs(ev.clientY - startY) > MOVE_SLOP_PX)) cancel();
    });
    tile.addEventListener('pointerup', cancel);
    tile.addEventListener('pointercancel', cancel);
    tile.addEventListener('pointerleave', cancel);
    tile.addEventListener('contextmenu', function (ev) { ev.preventDefault(); });
    tile.addEventListener('click', function (ev) {
      if (held) { held = false; ev.preventDefault(); return; }
      launch(tile, app);
    });
  }

  function gridApps() {
    return state.selected.map(function (path) { return state.byPath[path]; })
      .filter(function (app) { return !!app; });
  }

  function renderGrid() {
    gridBox.textContent = '';
    editButton.hidden = !state.loaded || !!chooser;
    if (!state.loaded) return;
    var apps = gridApps();
    if (!apps.length) {
      var choose = el('button', { type: 'button', 'class': 'button', id: 'apps-choose' }, ['Choose apps']);
      choose.addEventListener('click', openChooser);
      gridBox.appendChild(el('div', { 'class': 'empty' }, [
        el('span', { 'class': 'badge' }, [icon('apps')]),
        el('h2', { text: 'No apps here yet' }),
        el('p', { text: 'Choose the apps of the computer that you want on this screen; a tap then opens them there.' }),
        choose
      ]));
      return;
    }
    var list = el('ul', { 'class': 'apps-grid', id: 'apps-grid' });
    apps.forEach(function (app) {
      var tile = el('button', { type: 'button', 'class': 'app-tile', 'data-path': app.path,
        'aria-label': 'Open ' + app.name }, [appArt(app), el('span', { 'class': 'app-name', text: app.name })]);
      wireTile(tile, app);
      list.appendChild(el('li', null, [tile]));
    });
    gridBox.appendChild(list);
    gridBox.appendChild(el('p', { 'class': 'apps-hint', text: 'Hold an app to change this grid.' }));
  }

  /* The chooser: every app of the computer, searchable; picked ones in grid order. */
  function openChooser() {
    if (!state.loaded || chooser) return;
    chooser = { picked: gridApps().map(function (app) { return app.path; }), query: '' };
    say('');
    render();
    // On a touch screen focusing the search would pop the keyboard over the list.
    var search = $('apps-search');
    if (search && !('ontouchstart' in window)) search.focus();
  }

  function closeChooser() {
    chooser = null;
    render();
  }

  function move(index, by) {
    var to = index + by;
    if (to < 0 || to >= chooser.picked.length) return;
    var path = chooser.picked.splice(index, 1)[0];
    chooser.picked.splice(to, 0, path);
    renderChooserLists();
  }

  function toggle(path) {
    var at = chooser.picked.indexOf(path);
    if (at >= 0) chooser.picked.splice(at, 1);
    else chooser.picked.push(path);
    renderChooserLists();
  }

  function smallButton(label, text, onClick, cls) {
    var b = el('button', { type: 'button', 'class': 'button quiet' + (cls ? ' ' + cls : ''), 'aria-label': label }, [text]);
    b.addEventListener('click', onClick);
    return b;
  }

  function renderChooserLists() {
    var pickedList = $('apps-picked'), allList = $('apps-all'), none = $('apps-none');
    pickedList.textContent = '';
    allList.textContent = '';
    chooser.picked.forEach(function (path, i) {
      var app = state.byPath[path];
      pickedList.appendChild(el('li', { 'class': 'chooser-row' }, [
        appArt(app), el('span', { 'class': 'label', text: app.name }),
        smallButton('Move ' + app.name + ' up', '\u2191', function () { move(i, -1); }),
        smallButton('Move ' + app.name + ' down', '\u2193', function () { move(i, 1); }),
        smallButton('Remove ' + app.name, 'Remove', function () { toggle(path); })
      ]));
    });
    $('apps-picked-head').hidden = !chooser.picked.length;
    var q = chooser.query.trim().toLowerCase();
    var shown = 0;
    state.all.forEach(function (app) {
      if (q && app.name.toLowerCase().indexOf(q) < 0) return;
      var picked = chooser.picked.indexOf(app.path) >= 0;
      shown++;
      allList.appendChild(el('li', { 'class': 'chooser-row', 'data-picked': picked ? 'true' : 'false' }, [
        appArt(app), el('span', { 'class': 'label', text: app.name }),
        smallButton((picked ? 'Remove ' : 'Add ') + app.name, picked ? 'Added' : 'Add',
          function () { toggle(app.path); }, 'pick')
      ]));
    });
    none.hidden = shown > 0;
    none.textContent = state.all.length ? 'No app matches \u201c' + chooser.query.trim() + '\u201d.' :
      'The computer lists no apps.';
  }

  function save(button) {
    var paths = chooser.picked.slice();
    button.disabled = true;
    say('Saving\u2026');
    apiJSON('/launcher', { method: 'POST', form: { paths: paths.join('\n') } }).then(function (answer) {
      var kept = answer && typeof answer.saved === 'number' ? answer.saved : 0;
      state.selected = paths;
      closeChooser();
      say(kept === paths.length ? 'Saved ' + kept + (kept === 1 ? ' app.' : ' apps.') :
        'Saved ' + kept + ' of ' + paths.length + ' apps; the others are no longer on the computer.', 'ok');
      load();  // the computer's own view of the grid
    }, function (err) {
      button.disabled = false;
      say('Couldn\u2019t save: ' + err.message, 'error');
    });
  }

  function renderChooser() {
    var saveButton = el('button', { type: 'button', 'class': 'button', id: 'apps-save' }, ['Save']);
    saveButton.addEventListener('click', function () { save(saveButton); });
    var cancel = smallButton('Cancel', 'Cancel', closeChooser);
    var search = el('input', { type: 'search', 'class': 'chooser-search', id: 'apps-search',
      placeholder: 'Search apps', 'aria-label': 'Search apps', autocomplete: 'off' });
    search.value = chooser.query;
    search.addEventListener('input', function () { chooser.query = search.value; renderChooserLists(); });
    gridBox.appendChild(el('div', { 'class': 'chooser', id: 'apps-chooser' }, [
      el('div', { 'class': 'chooser-bar' }, [el('span', { 'class': 'spacer' }), cancel, saveButton]),
      search,
      el('h2', { id: 'apps-picked-head', text: 'On your grid, in order' }),
      el('ul', { 'class': 'chooser-list', id: 'apps-picked' }),
      el('h2', { text: 'All apps' }),
      el('ul', { 'class': 'chooser-list', id: 'apps-all' }),
      el('p', { 'class': 'chooser-none', id: 'apps-none' })
    ]));
    renderChooserLists();
  }

  function render() {
    if (chooser) {
      gridBox.textContent = '';
      editButton.hidden = true;
      renderChooser();
    } else {
      renderGrid();
    }
  }

  function load() {
    if (state.loading) return;
    state.loading = true;
    if (!state.loaded) say('Loading apps\u2026');
    apiJSON('/launcher').then(function (answer) {
      state.all = Array.isArray(answer.all) ? answer.all : [];
      state.byPath = {};
      state.all.forEach(function (app) { state.byPath[app.path] = app; });
      state.selected = Array.isArray(answer.selected) ? answer.selected : [];
      var first = !state.loaded;
      state.loaded = true;
      if (first) say('');
      if (!chooser) render();
    }, function (err) {
      if (!state.loaded) say('Couldn\u2019t load the apps: ' + err.message, 'error');
    }).then(function () { state.loading = false; });
  }

  return {
    init: function (body) {
      root = body;
      editButton = el('button', { type: 'button', 'class': 'button quiet apps-edit', id: 'apps-edit' }, ['Edit']);
      editButton.hidden = true;
      editButton.addEventListener('click', openChooser);
      body.parentNode.querySelector('.view-head').appendChild(editButton);
      gridBox = el('div');
      msgBox = el('p', { 'class': 'apps-msg', id: 'apps-msg', role: 'status', 'aria-live': 'polite' });
      root.appendChild(gridBox);
      root.appendChild(msgBox);
      // The grid loads once the connection is up (the shell's first /info says so), and
      // again after a refused code or a lost network comes right.
      hub.on('state', function (s) { if (s === 'connected' && !state.loaded && current === 'apps' && live) load(); });
    },
    start: function () { if (conn.state === 'connected') load(); },
    stop: function () {}
  };
})();
