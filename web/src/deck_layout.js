/* ---- This device's own arrangement of the deck --------------------------- */
// The grid saved on the computer is shared by every device and is the default. A device may
// keep its own order, page breaks and page names, in its own storage only. It is laid over the
// computer's grid as that grid is now: keys added there come at the end of the last page, keys
// removed there are gone, and nothing here ever changes the computer's grid.
var deckLayout = (function () {
  var KEY = 'pallimor.layout';

  // [{name, keys: [path]}], or null while this device follows the computer's order.
  function mine() {
    var kept = keep.json(KEY);
    if (!kept || !Array.isArray(kept.pages) || !kept.pages.length) return null;
    return kept.pages.map(function (page) {
      return { name: typeof page.name === 'string' ? page.name : '',
        keys: Array.isArray(page.keys) ? page.keys.filter(function (p) { return typeof p === 'string'; }) : [] };
    });
  }

  // The computer's grid (paths in its order, repeats allowed) as this device's pages; a page
  // left without keys is not shown.
  function pages(selected) {
    var own = mine();
    if (!own) return [{ name: '', keys: selected.slice() }];
    var left = {};
    selected.forEach(function (p) { left[p] = (left[p] || 0) + 1; });
    function take(p) { return left[p] > 0 && left[p]-- > 0; }
    var result = own.map(function (page) { return { name: page.name, keys: page.keys.filter(take) }; });
    var last = result[result.length - 1].keys;
    selected.forEach(function (p) { if (take(p)) last.push(p); });
    result = result.filter(function (page) { return page.keys.length; });
    return result.length ? result : [{ name: '', keys: [] }];
  }

  // One unnamed page in the computer's order is no arrangement of its own: the device goes
  // on following the computer, reorders there included.
  function save(list, selected) {
    var plain = list.length === 1 && !list[0].name && list[0].keys.join('\n') === selected.join('\n');
    if (plain) store.remove(KEY);
    else keep.setJSON(KEY, { pages: list });
  }

  return { pages: pages, save: save, own: function () { return !!mine(); } };
})();
