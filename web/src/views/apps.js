/* ---- Apps view ----------------------------------------------------------- */
// The deck of chosen apps (tap a key to launch it on the computer), and the chooser that
// picks and orders them (hold a key, or "Edit"). The grid itself is stored on the computer;
// the page keeps the last one it saw so the next open shows it at once.
views.apps = (function () {
  var HOLD_MS = 550;        // a press this long opens the chooser instead of launching
  var MOVE_SLOP_PX = 10;    // a finger that moves this far is scrolling, not pressing
  var MARK_MS = 1600;       // how long a key shows that its app opened
  var GRID_KEY = 'pallimor.grid';
  var PICTURE_KEY = 'pallimor.deckPicture';   // read by first_keys.js before this script arrives
  var ICON_FRESH_MS = 24 * 3600 * 1000;
  var KEY_GAP = 8;
  var LABEL_PX = 52;        // room beside a key's picture: its padding, the gap and two lines of name

  var root, deckBox, footer, dotsBox, pageName, editButton, arrangeButton, chooserBox;
  // The computer's apps (all, and by path), the grid's paths in order, and how far loading got:
  // locals, not one object's fields, so the minifier can shorten them.
  var allApps = [], appsByPath = {}, gridPaths = [];
  var appsLoaded = false, appsLoading = false, appsCached = false;
  var layout = { cols: 4, rows: 1, icon: 64, size: 128 };
  // While choosing: the picked paths in grid order, each app's row, and the sections' heads and lists.
  var choosing = false, pickedPaths = [], chooserRows = {}, chooserSections = {};
  var arranging = false;    // this device's own arrangement is being edited
  var icons = {};           // path@size -> { data, symbolic } for the page's life
  var anySize = {};         // path -> the last picture of any size, shown until the right one comes
  var iconWaiters = {};     // path@size -> [art] while its icon is on its way
  var observer = null;
  var hasPointer = typeof window.PointerEvent === 'function';

  /* ---- Icons: memory, then the browser's storage, then the computer ---- */
  function iconKey(path) { return path + '@' + layout.size; }

  function showIcon(art, entry) {
    var img = query(art, 'img');
    img.onload = function () {
      hide(img, false);
      hide(query(art, '.letter'), true);
      art.classList.add('loaded');
    };
    // Symbolic icons are one dark shape meant to be tinted: drawn as a mask in the text colour.
    art.classList.toggle('symbolic', !!entry.symbolic);
    art.style.webkitMaskImage = art.style.maskImage = '';
    if (entry.symbolic) {
      art.style.webkitMaskImage = art.style.maskImage = 'url("' + entry.data + '")';
      art.classList.add('loaded');
      hide(query(art, '.letter'), true);
      return;
    }
    img.src = entry.data;
  }

  // Monochrome with nothing but greys: a symbolic icon. Looked at once, when it arrives.
  function looksSymbolic(dataUrl) {
    return new Promise(function (resolve) {
      var probe = new Image();
      probe.onload = function () {
        try {
          var c = document.createElement('canvas');
          c.width = c.height = 24;
          var g = c.getContext('2d');
          g.drawImage(probe, 0, 0, 24, 24);
          var px = g.getImageData(0, 0, 24, 24).data, seen = 0;
          for (var i = 0; i < px.length; i += 4) {
            if (px[i + 3] < 40) continue;
            seen++;
            var hi = Math.max(px[i], px[i + 1], px[i + 2]), lo = Math.min(px[i], px[i + 1], px[i + 2]);
            if (hi - lo > 24 || hi > 150) { resolve(false); return; }
          }
          resolve(seen > 0);
        } catch (e) { resolve(false); }
      };
      probe.onerror = function () { resolve(false); };
      probe.src = dataUrl;
    });
  }

  function blobToDataUrl(blob) {
    return new Promise(function (resolve, reject) {
      var reader = new FileReader();
      reader.onload = function () { resolve(reader.result); };
      reader.onerror = reject;
      reader.readAsDataURL(blob);
    });
  }

  function deliver(key, entry) {
    var waiting = iconWaiters[key] || [];
    delete iconWaiters[key];
    if (!entry) return;
    icons[key] = entry;
    anySize[key.slice(0, key.lastIndexOf('@'))] = entry;
    waiting.forEach(function (art) { showIcon(art, entry); });
  }

  // A few pictures at a time: without IntersectionObserver (Safari before 12.2) a long list
  // asks for all of them at once, and the computer draws them one by one anyway.
  var ICON_PARALLEL = 4;
  var iconQueue = [], iconsInFlight = 0;
  function fetchIcon(path, key, stale) {
    iconQueue.push([path, key, stale, layout.size]);
    pumpIcons();
  }
  function pumpIcons() {
    while (iconsInFlight < ICON_PARALLEL && iconQueue.length) {
      var next = iconQueue.shift();
      iconsInFlight++;
      requestIcon(next[0], next[1], next[2], next[3]).then(function () { iconsInFlight--; pumpIcons(); });
    }
  }

  function requestIcon(path, key, stale, size) {
    return api('/icon', { query: { path: path, size: String(size) } }).then(function (res) {
      return res.blob();
    }).then(function (blob) {
      if (!blob.size) return null;   // no icon could be made: the letter stays
      return blobToDataUrl(blob).then(function (data) {
        return looksSymbolic(data).then(function (symbolic) {
          var entry = { data: data, at: Date.now(), symbolic: symbolic };
          iconStore.put(key, entry);
          return entry;
        });
      });
    }).then(function (entry) {
      if (!stale || (entry && entry.data !== stale.data)) deliver(key, entry);
      else delete iconWaiters[key];
    }, function () {
      delete iconWaiters[key];  // tried again the next time the key is drawn
    });
  }

  function loadIcon(art) {
    var path = getAttr(art, 'data-path');
    if (!path) return;
    unattr(art, 'data-path');
    var key = iconKey(path);
    if (icons[key]) { showIcon(art, icons[key]); return; }
    // The keys changed size (a turned screen, a banner): the old picture stands in meanwhile.
    if (anySize[path]) showIcon(art, anySize[path]);
    if (iconWaiters[key]) { iconWaiters[key].push(art); return; }
    iconWaiters[key] = [art];
    iconStore.get(key).then(function (kept) {
      if (kept && kept.data) {
        iconWaiters[key] = iconWaiters[key] || [];
        var waiting = iconWaiters[key].slice();
        icons[key] = kept;
        anySize[path] = kept;
        waiting.forEach(function (a) { showIcon(a, kept); });
        if (Date.now() - kept.at < ICON_FRESH_MS) { delete iconWaiters[key]; return; }
        iconWaiters[key] = waiting;   // shown already; a changed picture replaces it
      }
      fetchIcon(path, key, kept);
    });
  }

  if (typeof IntersectionObserver === 'function') {
    observer = new IntersectionObserver(function (entries) {
      entries.forEach(function (entry) {
        if (!entry.isIntersecting) return;
        observer.unobserve(entry.target);
        loadIcon(entry.target);
      });
    }, { rootMargin: '160px' });
  }

  function appArt(app) {
    var art = el('span.app-art', { 'data-path': app.path }, [
      // The initial is drawn by the style sheet, so it is no part of the key's text: the
      // visible words stay the app's name alone, as its spoken name says.
      el('span.letter', { 'aria-hidden': 'true', 'data-letter': (app.name || '?').charAt(0).toUpperCase() }),
      el('img', { alt: '', decoding: 'async' })
    ]);
    hide(query(art, 'img'), true);
    if (observer) observer.observe(art);
    else setTimeout(function () { loadIcon(art); });
    return art;
  }

  /* ---- Launching, with the key showing what happened ---- */
  // ✓ only once the computer says the launch or action worked; "!" and its message on the
  // key when it did not. Action keys take every tap (volume up, three slides on); an app key
  // waits for its launch.
  function launch(tile, app) {
    var action = deckKeys.isAction(app.path);
    if (!action && getAttr(tile, 'data-state') === 'launching') return;
    var seq = (tile.tapSeq || 0) + 1;
    tile.tapSeq = seq;
    attr(tile, 'data-state', 'launching');
    setNote(tile, '');
    deckKeys.tap(app.path).then(function (outcome) {
      if (tile.tapSeq !== seq) return;  // a later tap speaks for the key now
      if (outcome.ok === true) {
        attr(tile, 'data-state', 'launched');
        if (!action) toast(app.name + ' is opening on the computer.', 'ok');
        setTimeout(function () {
          if (tile.tapSeq === seq && getAttr(tile, 'data-state') === 'launched') unattr(tile, 'data-state');
        }, MARK_MS);
      } else if (outcome.ok === false) {
        failed(tile, app, action, outcome.message);
      } else {
        unattr(tile, 'data-state');  // no word from the computer: no claim either way
      }
    }, function (err) {
      if (tile.tapSeq === seq) failed(tile, app, action, err.message);
    });
  }

  // Stays marked until the next tap, and the message stays until read.
  function failed(tile, app, action, message) {
    attr(tile, 'data-state', 'failed');
    setNote(tile, message);
    toast('Couldn\u2019t ' + (action ? 'do ' : 'open ') + app.name + ': ' + message, 'error');
  }

  function setNote(tile, message) {
    var note = query(tile, '.key-note');
    if (!note) return;
    setText(note, message);
    hide(note, !message);
  }

  // The keys' states (volume, muted, current output, playing) as the computer last told.
  function showStates() {
    if (choosing || arranging || !deckBox) return;
    each(deckBox, '.app-tile[data-path]', function (tile) {
      var path = getAttr(tile, 'data-path'), text = deckKeys.stateText(path);
      var badge = query(tile, '.key-state');
      if (!badge) return;
      setText(badge, text);
      hide(badge, !text);
      var app = appsByPath[path];
      if (app) attr(tile, 'aria-label', keyLabel(app) + (text ? ', ' + text : ''));
    });
  }

  function keyLabel(app) { return (deckKeys.isAction(app.path) ? '' : 'Open ') + app.name; }

  // A press: instant pressed look; a tap launches, a hold opens the chooser, a finger that
  // moves is scrolling or swiping pages. Pointer Events where there are any, else touch and
  // mouse events (iOS 12).
  function pressable(node, onTap, onHold) {
    var timer = 0, startX = 0, startY = 0, held = false, down = false;
    function begin(x, y) {
      held = false; down = true;
      startX = x; startY = y;
      node.classList.add('pressed');
      clearTimeout(timer);
      timer = setTimeout(function () {
        timer = 0; held = true; down = false;
        node.classList.remove('pressed');
        onHold();
      }, HOLD_MS);
    }
    function moved(x, y) {
      if (down && (Math.abs(x - startX) > MOVE_SLOP_PX || Math.abs(y - startY) > MOVE_SLOP_PX)) cancel();
    }
    function cancel() { clearTimeout(timer); timer = 0; down = false; node.classList.remove('pressed'); }
    if (hasPointer) {
      listen(node, 'pointerdown', function (ev) { if (ev.button <= 0) begin(ev.clientX, ev.clientY); });
      listen(node, 'pointermove', function (ev) { moved(ev.clientX, ev.clientY); });
      listen(node, 'pointerup pointercancel pointerleave', cancel);
    } else {
      listen(node, 'touchstart', function (ev) { begin(ev.touches[0].clientX, ev.touches[0].clientY); }, { passive: true });
      listen(node, 'touchmove', function (ev) { moved(ev.touches[0].clientX, ev.touches[0].clientY); }, { passive: true });
      listen(node, 'touchend', function (ev) {
        // After a hold the browser's own click must not launch the app too.
        if (held) ev.preventDefault();
        cancel();
      });
      listen(node, 'mousedown', function (ev) { if (ev.button === 0) begin(ev.clientX, ev.clientY); });
      listen(node, 'touchcancel mouseup mouseleave', cancel);
    }
    listen(node, 'contextmenu', function (ev) { ev.preventDefault(); });
    onClick(node, function (ev) {
      if (held) { held = false; ev.preventDefault(); return; }
      onTap();
    });
  }

  /* ---- The deck: as many keys as fit, in pages ---- */
  function gridApps() {
    return gridPaths.map(function (path) { return appsByPath[path]; })
      .filter(function (app) { return !!app; });
  }

  // Columns from the width (at least 4), rows from the height left between the header and the
  // tab bar; keys then share out the space, so they are as large as the screen allows. Keys
  // aim at about 150 px across, less on a short screen (a phone on its side) so two rows fit.
  function measure() {
    var width = deckBox.clientWidth || root.clientWidth || innerWidth;
    var top = deckBox.getBoundingClientRect().top;
    var nav = query(document, '.tabs').getBoundingClientRect();
    var bottom = nav.width >= innerWidth - 1 ? nav.top : innerHeight;
    var height = bottom - top - footer.offsetHeight - 8;
    var target = Math.max(110, Math.min(150, height / 2.3));
    var cols = Math.max(4, Math.round(width / target));
    var cellW = (width - (cols - 1) * KEY_GAP) / cols;
    var wantH = cellW * 0.6 + LABEL_PX;
    var rows = Math.max(1, Math.floor((height + KEY_GAP) / (wantH + KEY_GAP)));
    var cellH = Math.max(wantH, (height - (rows - 1) * KEY_GAP) / rows);
    var art = Math.floor(Math.max(40, Math.min(cellW - 12, cellH - LABEL_PX, 132)));
    var dpr = devicePixelRatio || 1;
    // The computer draws these sizes only; asking for one of them keeps the kept pictures
    // valid while the key size wobbles a little.
    var want = Math.ceil(art * dpr), size = 512;
    [32, 48, 64, 96, 128, 192, 256, 384, 512].some(function (step) { size = step; return step >= want; });
    return { cols: cols, rows: rows, cellH: Math.floor(cellH), icon: art, size: size };
  }

  // Every kind of key the deck can hold, and the one place a key is drawn. A kind gives the
  // key's spoken name, its picture and what a tap does; the deck does the rest (pressing,
  // holding for the chooser, the label, the state badge, being disabled while the computer
  // is away). Actions are keys of the app kind: their name, icon and outcome come the same way.
  var KEY_KINDS = {
    app: {
      name: keyLabel,
      art: appArt,
      tap: launch
    }
  };

  function keyFor(item) {
    var kind = KEY_KINDS[item.kind || 'app'];
    var text = deckKeys.stateText(item.path);
    var badge = el('span.key-state', { text: text });
    hide(badge, !text);
    var note = el('span.key-note');
    hide(note, true);
    var tile = el('button.app-tile', { 'data-path': item.path,
      label: kind.name(item) + (text ? ', ' + text : ''), title: item.name },
      [kind.art(item), el('span.app-name', { text: item.name }), badge, note]);
    needsComputer(tile);
    pressable(tile, function () { kind.tap(tile, item); }, openChooser);
    return el('li', null, [tile]);
  }

  // A name with a word wider than its key is cut at the end of one line instead of broken
  // inside the word; read after layout, so only the names that need it change.
  function markLongNames() {
    each(deckBox, '.app-name', function (label) {
      label.classList.remove('long');
      if (label.scrollWidth > label.clientWidth + 1) label.classList.add('long');
    });
  }

  function placeholderKeys(count) {
    var page = el('ul.deck-page', { 'aria-hidden': 'true' });
    for (var i = 0; i < count; i++) {
      append(page, el('li', null, [el('span.app-tile.placeholder', [
        el('span.app-art'), el('span.app-name')])]));
    }
    return page;
  }

  function renderDeck() {
    if (choosing || arranging) return;
    layout = measure();
    var css = root.style;
    css.setProperty('--cols', layout.cols);
    css.setProperty('--rows', layout.rows);
    css.setProperty('--key-h', layout.cellH + 'px');
    css.setProperty('--art', layout.icon + 'px');
    css.setProperty('--key-font', (layout.icon < 60 ? 12 : 13) + 'px');
    setText(deckBox, '');
    setText(dotsBox, '');
    setText(pageName, '');
    var apps = gridApps();
    hide(editButton, !appsLoaded); hide(arrangeButton, !appsLoaded);
    if (!appsLoaded && !appsCached) {
      append(deckBox, el('div.deck-pages', [placeholderKeys(Math.min(8, layout.cols * layout.rows))]));
      return;
    }
    if (!apps.length) {
      var choose = el('button.button', { id: 'apps-choose' }, ['Choose apps']);
      onClick(choose, openChooser);
      append(deckBox, el('div.empty', [
        el('span.badge', [icon('apps')]),
        el('h2', { text: 'No apps here yet' }),
        el('p', { text: 'Choose the computer\u2019s apps to show here; a tap opens them there.' }),
        choose
      ]));
      hide(editButton, true); hide(arrangeButton, true);
      return;
    }
    // This device's pages; one too long for the screen goes on over as many as it needs.
    var perPage = layout.cols * layout.rows;
    var pages = el('div.deck-pages', { id: 'apps-grid' });
    deckLayout.pages(gridPaths).forEach(function (mine) {
      var keys = mine.keys.map(function (path) { return appsByPath[path]; }).filter(Boolean);
      for (var at = 0; at < keys.length; at += perPage) {
        var page = el('ul.deck-page.apps-grid', { 'data-name': mine.name });
        if (mine.name) attr(page, 'aria-label', mine.name);
        keys.slice(at, at + perPage).forEach(function (app) { append(page, keyFor(app)); });
        append(pages, page);
      }
    });
    append(deckBox, pages);
    var count = pages.children.length;
    listen(pages, 'scroll', function () { markPage(pages, count); }, { passive: true });
    if (count > 1) {
      for (var i = 0; i < count; i++) {
        var named = getAttr(pages.children[i], 'data-name');
        append(dotsBox, el('button.dot', { 'data-page': i,
          label: 'Page ' + (i + 1) + ' of ' + count + (named ? ': ' + named : '') }));
      }
    }
    markPage(pages, count);
    markLongNames();
    keepPicture();
  }

  // The deck as drawn, for the next open to show before this script has arrived. Icons
  // are not in it: they are still on their way now, and the main script brings them.
  function keepPicture() {
    store.set(PICTURE_KEY, JSON.stringify({ w: innerWidth, h: innerHeight,
      cls: root.className, style: getAttr(root, 'style') || '', html: root.innerHTML }));
  }

  function markPage(pages, count) {
    var index = Math.round(pages.scrollLeft / Math.max(1, pages.clientWidth));
    attr(dotsBox, 'data-page', index);
    var shown = pages.children[index];
    setText(pageName, shown ? getAttr(shown, 'data-name') : '');
    Array.prototype.forEach.call(dotsBox.children, function (dot, i) {
      dot.classList.toggle('on', i === index);
      if (i === index) attr(dot, 'aria-current', 'page'); else unattr(dot, 'aria-current');
    });
  }

  // A tap on the dots turns to that page (swiping is the main way).
  function onDots(ev) {
    var dot = ev.target.getAttribute && getAttr(ev.target, 'data-page');
    var pages = $('apps-grid');
    if (dot == null || !pages) return;
    pages.scrollLeft = Number(dot) * pages.clientWidth;
  }

  /* ---- This device's own order, pages and page names ---- */
  function openArrange() {
    if (!appsLoaded || choosing || arranging) return;
    hideToast();
    arranging = true;
    attr(root, 'data-mode', 'arrange');
    var look = function (path) {
      var app = appsByPath[path];
      return { name: app.name, art: function () { return appArt(app); } };
    };
    var shared = gridApps().map(function (app) { return app.path; });
    deckArranger(chooserBox, deckLayout.pages(shared), shared, look, function (pages) {
      if (pages) deckLayout.save(pages, shared);
      arranging = false;
      setText(chooserBox, '');
      unattr(root, 'data-mode');
      renderDeck();
      if (pages) toast('Arranged on this device.', 'ok');
    });
    scrollTo(0, 0);
  }

  /* ---- The chooser: every app, searchable; picked ones in grid order ---- */
  function openChooser() {
    if (!appsLoaded || choosing || arranging) return;
    hideToast();
    choosing = true;
    pickedPaths = gridApps().map(function (app) { return app.path; });
    chooserRows = {};
    attr(root, 'data-mode', 'choose');
    buildChooser();
    scrollTo(0, 0);
    // On a touch screen focusing the search would pop the keyboard over the list.
    if (!('ontouchstart' in window)) $('apps-search').focus();
  }

  function closeChooser() {
    choosing = false;
    setText(chooserBox, '');
    unattr(root, 'data-mode');
    renderDeck();
  }

  function smallButton(label, text, onPress, cls) {
    var attrs = { type: 'button', 'class': 'button quiet' + (cls ? ' ' + cls : '') };
    if (label && label !== text) attrs.label = label;
    var b = el('button', attrs, [text]);
    onClick(b, onPress);
    return b;
  }

  function renderCount() {
    var n = pickedPaths.length;
    setText($('apps-count'), n ? n + ' picked' : 'None picked');
    hide($('apps-picked-head'), !n);
  }

  function pickedRow(path) {
    var app = appsByPath[path];
    var handle = el('button.button.quiet.handle', { label: 'Move ' + app.name,
      title: 'Drag to move; arrow keys move it too' }, [el('span.grip', { 'aria-hidden': 'true' })]);
    var row = el('li.chooser-row', { 'data-path': path }, [
      handle, appArt(app), el('span.label', { text: app.name }),
      smallButton('Remove ' + app.name, '\u2715', function () { toggle(path); }, 'remove')
    ]);
    draggable(row, handle);
    listen(handle, 'keydown', function (ev) {
      var by = ev.key === 'ArrowUp' ? -1 : ev.key === 'ArrowDown' ? 1 : 0;
      if (!by) return;
      ev.preventDefault();
      var sibling = by < 0 ? row.previousSibling : row.nextSibling;
      if (!sibling) return;
      row.parentNode.insertBefore(row, by < 0 ? sibling : sibling.nextSibling);
      readOrder();
      handle.focus();
    });
    return row;
  }

  function readOrder() {
    pickedPaths = Array.prototype.map.call($('apps-picked').children, function (r) { return getAttr(r, 'data-path'); });
  }

  // Dragging a picked row by its handle: the row follows the finger (or mouse) and swaps
  // places with a neighbour once past that neighbour's middle.
  function draggable(row, handle) {
    var dragging = false, lastY = 0, scrollTimer = 0;
    function startDrag(y) { dragging = true; lastY = y; row.classList.add('dragging'); }
    function moveTo(y) {
      if (!dragging) return;
      lastY = y;
      var prev = row.previousSibling, next = row.nextSibling;
      var swapped = true;
      if (prev && y < prev.getBoundingClientRect().top + prev.offsetHeight / 2) row.parentNode.insertBefore(row, prev);
      else if (next && y > next.getBoundingClientRect().top + next.offsetHeight / 2) row.parentNode.insertBefore(next, row);
      else swapped = false;
      if (swapped) readOrder();
      // Near the screen's edges the page scrolls along.
      clearInterval(scrollTimer);
      var edge = y < 90 ? -8 : y > innerHeight - 120 ? 8 : 0;
      if (edge) scrollTimer = setInterval(function () { scrollBy(0, edge); if (dragging) moveTo(lastY); }, 30);
    }
    function endDrag() {
      if (!dragging) return;
      dragging = false;
      clearInterval(scrollTimer);
      row.classList.remove('dragging');
      readOrder();
    }
    // Pointer Events where there are any, else the mouse, followed on the document: moving the
    // row in the list ends the handle's pointer capture. Touch stays on the handle (iOS 12).
    var kind = hasPointer ? 'pointer' : 'mouse';
    listen(handle, kind + 'down', function (ev) {
      if (ev.button > 0) return;
      ev.preventDefault();
      startDrag(ev.clientY);
      var ends = kind + 'up' + (hasPointer ? ' pointercancel' : '');
      var move = function (e) { moveTo(e.clientY); };
      var up = function () {
        endDrag();
        unlisten(document, kind + 'move', move);
        unlisten(document, ends, up);
      };
      listen(document, kind + 'move', move);
      listen(document, ends, up);
    });
    if (!hasPointer) {
      listen(handle, 'touchstart', function (ev) { startDrag(ev.touches[0].clientY); }, { passive: true });
      listen(handle, 'touchmove', function (ev) { ev.preventDefault(); moveTo(ev.touches[0].clientY); }, { passive: false });
      listen(handle, 'touchend touchcancel', endDrag);
    }
  }

  function markRow(path) {
    var row = chooserRows[path];
    if (!row) return;
    var picked = pickedPaths.indexOf(path) >= 0;
    var name = appsByPath[path].name;
    attr(row, 'data-picked', picked ? 'true' : 'false');
    var button = query(row, '.pick');
    // The spoken name starts with the word on the button, then says which app.
    attr(button, 'aria-pressed', picked ? 'true' : 'false');
    setText(button, '');
    if (picked) append(button, el('span', { 'aria-hidden': 'true', text: '\u2713 ' }));
    append(button, picked ? 'Added' : 'Add');
    append(button, el('span.sr-only', { text: ' ' + name }));
  }

  // Only what changed is touched: the row tapped and the picked list's one row.
  function toggle(path) {
    var at = pickedPaths.indexOf(path);
    var list = $('apps-picked');
    if (at >= 0) {
      pickedPaths.splice(at, 1);
      var gone = query(list, '[data-path="' + cssEscape(path) + '"]');
      if (gone) list.removeChild(gone);
    } else {
      pickedPaths.push(path);
      append(list, pickedRow(path));
    }
    markRow(path);
    renderCount();
  }

  function cssEscape(text) {
    return window.CSS && CSS.escape ? CSS.escape(text) : text.replace(/["\\]/g, '\\$&');
  }

  function filter(query) {
    var q = query.trim().toLowerCase();
    var shown = 0;
    allApps.forEach(function (app) {
      var hit = !q || app.name.toLowerCase().indexOf(q) >= 0;
      hide(chooserRows[app.path], !hit);
      if (hit) shown++;
    });
    Object.keys(chooserSections).forEach(function (kind) {
      var section = chooserSections[kind];
      var any = Array.prototype.some.call(section.list.children, function (row) { return !row.hidden; });
      hide(section.head, !any); hide(section.list, !any);
    });
    var none = $('apps-none');
    hide(none, shown > 0);
    setText(none, allApps.length ? 'Nothing matches \u201c' + query.trim() + '\u201d.' : 'The computer lists no apps.');
  }

  function buildChooser() {
    var saveButton = needsComputer(el('button.button', { id: 'apps-save' }, ['Save']));
    onClick(saveButton, function () { save(saveButton); });
    var search = el('input.chooser-search', { type: 'search', id: 'apps-search',
      placeholder: 'Search apps and actions', label: 'Search apps and actions', autocomplete: 'off' });
    listen(search, 'input', function () { filter(search.value); });
    var picked = el('ul.chooser-list', { id: 'apps-picked' });
    pickedPaths.forEach(function (path) { append(picked, pickedRow(path)); });
    // A section per kind (Apps, Sound, Media, …), searched together.
    var all = el('div', { id: 'apps-all' });
    chooserSections = {};
    deckKeys.KINDS.forEach(function (kind) {
      var list = el('ul.chooser-list', { 'data-kind': kind[0] });
      var head = el('h2', { text: kind[1] });
      chooserSections[kind[0]] = { head: head, list: list };
      append(all, head);
      append(all, list);
    });
    allApps.forEach(function (app) {
      var row = el('li.chooser-row', [
        appArt(app), el('span.label', { text: app.name }),
        smallButton(null, 'Add', function () { toggle(app.path); }, 'pick')
      ]);
      chooserRows[app.path] = row;
      append((chooserSections[deckKeys.kindOf(app.path)] || chooserSections.app).list, row);
    });
    append(chooserBox, el('div.chooser', { id: 'apps-chooser' }, [
      el('div.chooser-bar', [
        smallButton('Cancel', 'Cancel', closeChooser),
        el('span.chooser-count', { id: 'apps-count', 'aria-live': 'polite' }),
        saveButton
      ]),
      search,
      el('h2', { id: 'apps-picked-head', text: 'On your grid, in order' }),
      // The order here is every device's default; this one shows its own.
      el('p.chooser-none', { id: 'apps-own-order', text: 'This device keeps its own order (Arrange); ' +
        'apps added here join its last page.' }),
      picked,
      all,
      el('p.chooser-none', { id: 'apps-none' })
    ]));
    allApps.forEach(function (app) { markRow(app.path); });
    hide($('apps-own-order'), !deckLayout.own());
    renderCount();
    filter('');
  }

  function save(button) {
    var paths = pickedPaths.slice();
    needsComputer(button, true);
    apiJSON('/launcher', { method: 'POST', form: { paths: paths.join('\n') } }).then(function (answer) {
      var kept = answer && typeof answer.saved === 'number' ? answer.saved : 0;
      gridPaths = paths;
      remember();
      closeChooser();
      toast(kept === paths.length ? 'Saved ' + kept + (kept === 1 ? ' app.' : ' apps.') :
        'Saved ' + kept + ' of ' + paths.length + ' apps; the others are no longer on the computer.', 'ok');
      load();  // the computer's own view of the grid
    }, function (err) {
      needsComputer(button, false);
      toast('Couldn\u2019t save: ' + err.message, 'error');
    });
  }

  /* ---- Loading, and the copy kept for the next open ---- */
  function remember() {
    var names = {};
    gridApps().forEach(function (app) { names[app.path] = app.name; });
    keep.setJSON(GRID_KEY, { selected: gridPaths, names: names });
  }

  function deckSignature() {
    return JSON.stringify(gridApps().map(function (app) { return [app.path, app.name]; }));
  }

  function fromKept() {
    var kept = keep.json(GRID_KEY);
    if (!kept || !Array.isArray(kept.selected) || !kept.names) return;
    gridPaths = kept.selected.filter(function (p) { return typeof kept.names[p] === 'string'; });
    gridPaths.forEach(function (p) { appsByPath[p] = { path: p, name: kept.names[p] }; });
    appsCached = true;
  }

  function load() {
    if (appsLoading || !auth.code) return;
    appsLoading = true;
    apiJSON('/launcher').then(function (answer) {
      var all = Array.isArray(answer.all) ? answer.all : [];
      var shownBefore = appsLoaded || appsCached ? deckSignature() : null;
      allApps = all;
      appsByPath = {};
      all.forEach(function (app) { appsByPath[app.path] = app; });
      gridPaths = Array.isArray(answer.selected) ? answer.selected : [];
      appsLoaded = true;
      attr(root, 'data-loaded', 'true');
      remember();
      // Redrawing an unchanged deck would only restart its icons and lose the page shown.
      if (choosing || arranging || current !== 'apps') return;
      if (deckSignature() !== shownBefore) renderDeck();
      else { hide(editButton, false); hide(arrangeButton, false); }
    }, function (err) {
      // A refused code has its own notice; the computer being away, its banner.
      if (!appsLoaded && !appsCached && err.kind === 'http') toast('Couldn\u2019t load the apps: ' + err.message, 'error');
    }).then(function () { appsLoading = false; });
  }

  var resizeTimer = 0;
  function onResize() {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(function () {
      if (choosing || arranging || current !== 'apps') return;
      var next = measure();
      if (next.cols !== layout.cols || next.rows !== layout.rows || next.icon !== layout.icon) renderDeck();
    }, 120);
  }

  return {
    init: function (body) {
      root = body;
      // The kept picture of the deck (first_keys.js) gives way to the live one.
      setText(root, '');
      unattr(root, 'style');
      root.classList.add('apps');
      deckBox = el('div.deck', { id: 'apps-deck' });
      dotsBox = el('div.deck-dots', { id: 'apps-dots', role: 'group' });
      onClick(dotsBox, onDots);
      editButton = el('button.button.quiet.apps-edit', { id: 'apps-edit' }, ['Edit']);
      onClick(editButton, openChooser);
      // On a narrow phone the word goes to screen readers only, so the dots keep one row.
      arrangeButton = el('button.button.quiet.apps-edit', { id: 'apps-arrange-open' },
        [pathIcon('M4 6h9M4 12h9M4 18h9M18 4v16M15 7l3-3 3 3M15 17l3 3 3-3'), el('span', { text: 'Arrange' })]);
      onClick(arrangeButton, openArrange);
      hide(editButton, true); hide(arrangeButton, true);
      pageName = el('span.spacer.deck-name', { id: 'apps-page-name' });
      footer = el('div.deck-foot', [pageName, dotsBox, arrangeButton, editButton]);
      chooserBox = el('div.chooser-box');
      append(root, deckBox);
      append(root, footer);
      append(root, chooserBox);
      fromKept();
      listen(window, 'resize', onResize);
      // A grid that could not load comes as soon as the computer answers again.
      hub.on('state', function (s) { if (s === 'connected' && !appsLoaded && live) load(); });
      deckKeys.onChange(showStates);
    },
    start: function () {
      if (!choosing && !arranging) renderDeck();
      // Asked for at once, alongside the first /info, not after it.
      load();
      deckKeys.start();
    },
    stop: function () { deckKeys.stop(); }
  };
})();
