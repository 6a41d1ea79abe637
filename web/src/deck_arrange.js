/* ---- Arranging the deck on this device ------------------------------------ */
// The deck's keys as a list under their pages, made for fingers: each key moves earlier or
// later (across a page break too) or starts a new page; a page may be named, or joined to the
// one before; "Reset to the computer's layout" puts back the shared order. Nothing goes to the
// computer: "Done" keeps the arrangement on this device.
//   box      where the editor is drawn
//   pages    this device's pages now, [{name, keys: [path]}]
//   shared   the computer's grid, [path]
//   look     path -> {name, art()} for a key's row
//   done     called with the pages to keep, or null for Cancel
function deckArranger(box, pages, shared, look, done) {
  // One flat list: a page starts at each {page} item; keys are {path}. Ids keep focus on the
  // moved key across redraws.
  var items = [], nextId = 0;
  function fill(list) {
    items = [];
    list.forEach(function (page) {
      items.push({ page: true, name: page.name, id: nextId++ });
      page.keys.forEach(function (path) { items.push({ path: path, id: nextId++ }); });
    });
  }
  fill(pages);

  function result() {
    var list = [];
    items.forEach(function (item) {
      if (item.page) list.push({ name: item.name.trim(), keys: [] });
      else list[list.length - 1].keys.push(item.path);
    });
    return list.filter(function (page, i) { return i === 0 || page.keys.length; });
  }

  function button(text, label, act, item, off) {
    var b = el('button.button.quiet', { 'data-act': act, 'data-id': item.id }, [text]);
    if (label) attr(b, 'aria-label', label);
    b.disabled = !!off;
    return b;
  }

  // Moving past the first page's start is the only move that is not possible.
  function act(name, at) {
    var item = items[at];
    if (name === 'earlier' && at > 1) items.splice(at - 1, 0, items.splice(at, 1)[0]);
    else if (name === 'later' && at < items.length - 1) items.splice(at + 1, 0, items.splice(at, 1)[0]);
    else if (name === 'break') items.splice(at, 0, { page: true, name: '', id: nextId++ });
    else if (name === 'join') items.splice(at, 1);
    draw();
    var again = query(box, '[data-id="' + item.id + '"][data-act="' + name + '"]:not(:disabled)') ||
      query(box, '[data-id="' + item.id + '"]:not(:disabled)') || query(box, '.arrange-done');
    again.focus();
  }

  function draw() {
    var list = el('div.arrange-pages');
    var number = 0, rows = null;
    items.forEach(function (item, at) {
      if (item.page) {
        number++;
        var name = el('input.chooser-search', { type: 'text', label: 'Name of page ' + number,
          placeholder: 'Page ' + number, maxlength: '40', value: item.name, autocomplete: 'off' });
        listen(name, 'input', function () { item.name = name.value; });
        rows = el('ul.chooser-list');
        var head = el('div.arrange-head', [name]);
        if (number > 1) append(head, button('Join above', 'Join above: page ' + number + ' into page ' + (number - 1), 'join', item));
        append(list, el('section.arrange-page', { label: 'Page ' + number }, [head, rows]));
        return;
      }
      var key = look(item.path);
      var first = items[at - 1].page;
      append(rows, el('li.chooser-row', [
        key.art(), el('span.label', { text: key.name }),
        button('\u2191', 'Move ' + key.name + ' earlier', 'earlier', item, at === 1),
        button('\u2193', 'Move ' + key.name + ' later', 'later', item, at === items.length - 1),
        button('\u21b5', 'New page from ' + key.name, 'break', item, first)
      ]));
    });
    onClick(list, function (ev) {
      var b = ev.target.closest && ev.target.closest('button[data-act]');
      if (!b) return;
      var id = Number(getAttr(b, 'data-id'));
      for (var at = 0; at < items.length && items[at].id !== id; at++);
      act(getAttr(b, 'data-act'), at);
    });
    var cancel = el('button.button.quiet', ['Cancel']);
    onClick(cancel, function () { done(null); });
    var finish = el('button.button.arrange-done', ['Done']);
    onClick(finish, function () { done(result()); });
    var reset = el('button.button.quiet.arrange-reset', ['Reset to the computer\u2019s layout']);
    onClick(reset, function () {
      fill([{ name: '', keys: shared }]);
      draw();
      query(box, '.arrange-reset').focus();
    });
    setText(box, '');
    append(box, el('div.chooser', { id: 'apps-arrange' }, [
      el('div.chooser-bar', [cancel, el('h2.chooser-count', { text: 'Arrange' }), finish]),
      el('p.chooser-none', { text: 'Only on this device; the computer\u2019s grid stays as it is.' }),
      list,
      reset
    ]));
  }
  draw();
}
