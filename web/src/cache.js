/* ---- Kept between visits ------------------------------------------------- */
// Every answer of the computer is no-store, so the page keeps what it needs itself: the last
// grid in localStorage (small), the icons in IndexedDB (too big for localStorage with many
// apps). Both are only a head start: fresh answers always replace them, and any failure of
// the browser's storage just means starting empty.
var keep = {
  json: function (key) {
    var text = store.get(key);
    if (!text) return null;
    try { return JSON.parse(text); } catch (e) { return null; }
  },
  setJSON: function (key, value) { store.set(key, JSON.stringify(value)); }
};

var iconStore = (function () {
  var DB = 'pallimor', STORE = 'icons';
  var opening = null;

  function db() {
    if (!opening) {
      opening = new Promise(function (resolve) {
        var req;
        try { req = window.indexedDB && window.indexedDB.open(DB, 1); } catch (e) { req = null; }
        if (!req) { resolve(null); return; }
        req.onupgradeneeded = function () { req.result.createObjectStore(STORE); };
        req.onsuccess = function () { resolve(req.result); };
        req.onerror = function () { resolve(null); };
        req.onblocked = function () { resolve(null); };
      });
    }
    return opening;
  }

  function run(mode, work) {
    return db().then(function (d) {
      if (!d) return null;
      return new Promise(function (resolve) {
        var tx, req;
        try { tx = d.transaction(STORE, mode); req = work(tx.objectStore(STORE)); } catch (e) { resolve(null); return; }
        req.onsuccess = function () { resolve(req.result == null ? null : req.result); };
        req.onerror = function () { resolve(null); };
      });
    });
  }

  return {
    // Entries are { data: data URL, at: ms, symbolic: bool }, keyed by app path and pixel size.
    get: function (key) { return run('readonly', function (s) { return s.get(key); }); },
    put: function (key, entry) { return run('readwrite', function (s) { return s.put(entry, key); }); }
  };
})();
